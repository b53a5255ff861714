#pragma once
// Warm-up speed and comfort as the samples come in, in a form that adds up: the
// sums over a stretch of time with its first and last sample, so that a day's part
// can be kept and joined to what comes before and after it with the same result as
// one pass over every sample. Internal to the package.

#include <cstdint>
#include <optional>

#include "temps/sql.hpp"

namespace temps {

// Two heating samples further apart than this (three polls, at least a quarter of
// an hour) were not one stretch of heating.
int64_t StretchGap(int64_t pollMs);

// A sample that counts: of an online zone, with a temperature.
inline bool Usable(const RawRow& r) { return (r.Flags & FlagOnline) && r.Temp; }

struct Warmth {
  struct Edge {
    int64_t T = 0;
    int Temp = 0;  // tenths
    bool Heating = false;
  };
  int64_t TargetN = 0;  // samples with a target, outside standby
  int64_t Kept = 0;     // of them within 0.5° of it
  // Tenths over the heating stretches: whole numbers added up, so that the order
  // of adding cannot change the total.
  double Rise = 0;
  int64_t WarmMs = 0;
  std::optional<Edge> First, Last;

  // A usable sample, later than every one added.
  void Add(const RawRow& r, int64_t gap);
  // What came after everything added so far: a later day's sums.
  void Append(const Warmth& later, int64_t gap);

 private:
  void stretchTo(const Edge& e, int64_t gap);
};

}  // namespace temps
