#pragma once
// How long each zone heated over given periods, and how well it kept its target:
// from the quarters where the roll-up has made them and from the samples after.
// A quarter's heating time is its heating samples times the poll interval, but no
// more than its heating share of the quarter (polls made more often than the
// interval); samples not yet rolled up are counted the same way, quarter by
// quarter, so a figure does not change when the roll-up reaches it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace temps {

struct HeatingQuery {
  std::vector<int64_t> Bounds;  // ascending Unix ms: n periods [Bounds[i], Bounds[i+1])
  int64_t PollMs = 0;           // the poll interval; 0: the heating share alone
  // Warm-up speed and comfort, from the samples still kept in the range (a pass over
  // the samples, except for the past days whose sums the store keeps from an earlier
  // request: day_cache.hpp).
  bool Detail = true;
};

struct ZoneHeating {
  int64_t DeviceID = 0;
  std::string Zone;             // its latest name
  std::vector<double> Seconds;  // heating time per period
  int64_t Samples = 0;          // samples with a temperature in the range, rolled up or not
  std::optional<double> Mean;   // °, over the range
  // °/h over the stretches between two samples that both had the heating on, at
  // most three polls or a quarter of an hour apart.
  std::optional<double> WarmUp;
  // Share of the samples with a target (outside standby) within 0.5° of it.
  std::optional<double> Comfort;
};

}  // namespace temps
