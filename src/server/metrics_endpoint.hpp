#pragma once
// GET /metrics: the program's counters and the hub's state in Prometheus's text
// format. Answered from memory, from the latest status collection: a scrape never
// talks to the hub, so scraping often neither loads the hub nor waits on it.
// The zones' figures are shown only while that collection is fresh: during an
// outage they are left out, so that Prometheus marks them stale instead of drawing
// the last values on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/hub_status.hpp"

namespace metrics {
class Writer;
}
#include "server/route.hpp"

namespace server {

class MetricsEndpoint {
 public:
  // Counts every collection of status. A successful collection older than
  // staleAfter is no longer fresh (the hub thread may hang in an exchange).
  // mqttConnected, when set, tells whether the MQTT bridge is connected (nullopt:
  // there is no bridge); asked at each scrape, it must not wait.
  static std::shared_ptr<MetricsEndpoint> New(std::shared_ptr<HubStatus> status,
                                              std::chrono::milliseconds staleAfter,
                                              std::function<std::optional<bool>()> mqttConnected = {},
                                              std::function<void(metrics::Writer&)> more = {});
  MetricsEndpoint(std::shared_ptr<HubStatus> status, std::chrono::milliseconds staleAfter,
                  std::function<std::optional<bool>()> mqttConnected,
                  std::function<void(metrics::Writer&)> more = {})
      : status_(std::move(status)),
        staleAfter_(staleAfter),
        mqttConnected_(std::move(mqttConnected)),
        more_(std::move(more)) {}

  Routes routes();

  void serveMetrics(const httpd::Request& r, httpd::Response& w) const;

 private:
  // Notes a collection's outcome.
  void count(const HubStatus::Answer& a);

  // The zones' latest readings, in Unix seconds, as one family.
  void writeLastUpdates(metrics::Writer& w) const;

  const std::shared_ptr<HubStatus> status_;
  const std::chrono::milliseconds staleAfter_;
  const std::function<std::optional<bool>()> mqttConnected_;
  const std::function<void(metrics::Writer&)> more_;  // further families (the alerts'); must not wait
  std::atomic<bool> hubUp_{false};                    // whether the latest collection succeeded
  // Guards lastRead_: written on the hub thread by count, read by scrapes.
  mutable std::mutex readMu_;
  // When each zone of the latest successful collection was read, by zone name;
  // a zone the hub no longer lists is dropped at the next success.
  struct ZoneRead {
    int64_t DeviceID;
    std::chrono::system_clock::time_point At;
  };
  std::map<std::string, ZoneRead> lastRead_;
};

}  // namespace server
