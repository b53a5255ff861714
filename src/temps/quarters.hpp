#pragma once
// Summaries of samples: what a stored quarter holds, what a bucket of a query adds
// up, and the format of a day's quarters in the database. Internal to the package.
//
// A day (UTC) is stored as up to 96 entries of 12 bytes, one per quarter from
// midnight, little-endian; entries after the last non-empty one are left out:
//   n u16 | min i16 | max i16 | mean i16 | target i16 | heating u16
// n counts the samples of an online zone with a temperature; min and max are in
// tenths of a degree, mean and target in hundredths (target -32768: none);
// heating counts the samples among n with the heating on.

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/civil.hpp"
#include "temps/sql.hpp"
#include "temps/temps.hpp"

namespace temps {

inline constexpr int64_t DayMs = 86400000;
inline constexpr int QuartersPerDay = 96;
inline constexpr std::size_t EntryBytes = 12;
// A time that no sample or quarter has: "none" where a time is looked up.
inline constexpr int64_t NoTime = std::numeric_limits<int64_t>::min();

// Floor division, for times before 1970 as well.
using common::FloorDiv;

struct Summary {
  int64_t N = 0;         // samples with a temperature, of an online zone
  int Min = 0, Max = 0;  // tenths
  double Sum = 0;        // of the temperatures, in tenths
  int64_t TargetN = 0;
  double TargetSum = 0;  // tenths
  int64_t HeatN = 0;

  // Adds a stored sample; one of an offline zone or without temperature is left out.
  void Add(const RawRow& r);
  void Merge(const Summary& o);
  bool Empty() const { return N == 0; }
  // The summary as a bucket point at time t.
  Point ToPoint(int64_t t) const;
};

using Day = std::array<Summary, QuartersPerDay>;

// A stored day; bytes beyond whole entries, or a blob of another size, are ignored.
Day DecodeDay(std::string_view data);
std::string EncodeDay(const Day& day);

}  // namespace temps
