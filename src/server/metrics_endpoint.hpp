#pragma once
// GET /metrics: the program's counters and the hub's state in Prometheus's text
// format. Answered from memory, from the latest status collection: a scrape never
// talks to the hub, so scraping often neither loads the hub nor waits on it.

#include <atomic>
#include <memory>

#include "server/hub_status.hpp"
#include "server/route.hpp"

namespace server {

class MetricsEndpoint {
 public:
  // Counts every collection of status.
  static std::shared_ptr<MetricsEndpoint> New(std::shared_ptr<HubStatus> status);
  explicit MetricsEndpoint(std::shared_ptr<HubStatus> status) : status_(std::move(status)) {}

  Routes routes();

  void serveMetrics(const httpd::Request& r, httpd::Response& w) const;

 private:
  // Notes a collection's outcome.
  void count(const HubStatus::Answer& a);

  const std::shared_ptr<HubStatus> status_;
  std::atomic<bool> hubUp_{false};  // whether the latest collection succeeded
};

}  // namespace server
