#pragma once
// Each zone's warm-up and comfort sums per past UTC day, so that a year's insights
// read the samples of a day once rather than at every request. Internal to the
// package.
//
// What a day's sums stand on: the day's samples. A reader takes a day from here only
// when the day is wholly rolled up and wholly after the purge as its own read sees
// them, so the roll-up (which leaves samples as they are) and the purge (which
// moves purgedUntil past what it removes) need nothing more. Two things change such
// a day behind that: a poll recorded into a rolled-up day (the clock went back),
// and a new file (a damaged one moved aside: zone numbers start again). Both call
// Forget.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "temps/warmth.hpp"

namespace temps {

class DayCache {
 public:
  // The moment a reader starts from: taken before its read transaction's first
  // query, handed back to Get and Put.
  uint64_t Version();
  // The zone's days [from, to) as kept for this stretch gap; nullopt for those not
  // kept, every one after a Forget since `version`.
  std::vector<std::optional<Warmth>> Get(uint64_t version, int64_t zone, int64_t gap, int64_t from,
                                         int64_t to);
  // Keeps fresh days of a zone, unless a Forget came since `version`; the zone's
  // days before keepFrom (purged since) are let go.
  void Put(uint64_t version, int64_t zone, int64_t gap, int64_t keepFrom,
           const std::vector<std::pair<int64_t, Warmth>>& fresh);
  // Drops every day: a day's samples changed, or the file did.
  void Forget();

 private:
  // Guards everything below; a leaf, held for a copy.
  std::mutex mu_;
  uint64_t version_ = 0;
  int64_t gap_ = 0;                                     // the stretch gap the days were summed with
  std::map<int64_t, std::map<int64_t, Warmth>> zones_;  // zone -> day -> sums
};

}  // namespace temps
