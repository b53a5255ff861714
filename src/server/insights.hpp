#pragma once
// Where the heat goes: GET /api/insights, each zone's heating hours over days,
// weeks or months of the hub's calendar, with comparisons, warm-up speed, comfort
// kept and, when the household gave its boiler's power and a price, an estimate of
// energy and cost; and the counter of heating seconds per zone for /metrics.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/json.hpp"
#include "server/route.hpp"
#include "server/status.hpp"
#include "temps/heating.hpp"
#include "temps/wallclock.hpp"

namespace temps {
class Store;
}

namespace server {

class HubStatus;

struct InsightSettings {
  std::chrono::milliseconds Poll{60000};  // the history poll: one heating sample stands for this long
  double BoilerKw = 0;                    // 0: not given, no estimate
  double PricePerKwh = 0;                 // 0: not given, no cost
};

// The hub's wall clock from its system reply (TIME_ZONE in hours, DST_AUTO,
// DST_REGION); UTC when it has none.
temps::WallClock HubClock(const jsonc::Json& system);

// What the answer is made of, for insightsJson.
struct InsightFigures {
  temps::Period By = temps::Period::Day;
  std::vector<int64_t> Bounds;
  std::vector<temps::ZoneHeating> Zones;
  // This week so far and last week to the same moment; this month so far and the
  // same month a year ago to the same day and time: seconds per zone, [0] current.
  struct Pair {
    int64_t From = 0, To = 0, PrevFrom = 0, PrevTo = 0;
    double Current = 0, Previous = 0;  // house seconds
  } Week, Month;
  int64_t Now = 0;
  int UtcOffsetMinutes = 0;
};

// The body of GET /api/insights (README.md, "Insights").
jsonc::Json insightsJson(const InsightFigures& f, const InsightSettings& s);

class Insights {
 public:
  // store may be null: /api/insights is 404.
  Insights(std::shared_ptr<temps::Store> store, std::shared_ptr<HubStatus> status, InsightSettings s);

  // GET /api/insights?range=week|month|year&by=day|week|month|year, or from=T&to=T
  // (Unix ms) for the range. Reads temps.db: a worker.
  void serve(const httpd::Request& r, httpd::Response& w) const;

 private:
  const std::shared_ptr<temps::Store> store_;
  const std::shared_ptr<HubStatus> status_;
  const InsightSettings settings_;
};

// The route of GET /api/insights; it keeps the part alive.
Routes InsightRoutes(std::shared_ptr<const Insights> part);

// Adds each online zone that calls for heat in this poll one poll period to its
// heating counter.
void CountHeating(const LiveData& live, std::chrono::milliseconds poll);

}  // namespace server
