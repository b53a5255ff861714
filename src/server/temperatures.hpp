#pragma once
// The temperature history as the web service offers it: GET /api/temps, and the
// recording of each poll's zones in temps.db.

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/log.hpp"
#include "server/route.hpp"
#include "server/status.hpp"

namespace temps {
class Store;
}

namespace server {

class Temperatures {
 public:
  // store may be null: nothing is recorded and /api/temps is 404.
  // poll: the poller's period, counted as heating time per poll that finds a zone heating.
  Temperatures(std::shared_ptr<temps::Store> store, common::Logger log, std::chrono::milliseconds poll = {});

  Routes routes();

  // GET /api/temps?zone=NAME&from=T&to=T&points=N[&format=csv]: a zone's history.
  // Reads temps.db, so it runs on a worker.
  void serveTemps(const httpd::Request& r, httpd::Response& w) const;
  // Hands one poll's zones, taken at Unix ms t, to the store; never throws (the
  // store logs its own faults). The store keeps °C: a hub that words its
  // temperatures in °F (fahrenheit) has them converted, so that a change of the
  // hub's unit never mixes two units in one history.
  void Record(int64_t t, const LiveData& live, bool fahrenheit = false);

 private:
  const std::shared_ptr<temps::Store> store_;
  common::Logger log_;
  const std::chrono::milliseconds poll_;
};

}  // namespace server
