#pragma once
// The hub's wall clock as its system reply describes it (a standard offset and a
// daylight-saving region), and the calendar periods cut on it: days of 23 or 25
// hours where the clocks change, weeks from Monday, months and years.

#include <cstdint>
#include <string>
#include <vector>

namespace temps {

struct WallClock {
  int OffsetMinutes = 0;  // standard time's offset from UTC
  std::string Dst;        // "UK", "EU", "NZ"; empty: no daylight saving

  // The offset in force at a Unix ms time, in ms.
  int64_t OffsetAt(int64_t utcMs) const;
  int64_t ToLocal(int64_t utcMs) const { return utcMs + OffsetAt(utcMs); }
  // The instant a local time names; in the hour skipped in spring, the instant an
  // hour later, and in the hour repeated in autumn, the first of the two.
  int64_t FromLocal(int64_t localMs) const;
};

enum class Period { Day, Week, Month, Year };

// The start of the period holding utcMs, and the start of the one after.
int64_t PeriodStart(const WallClock& c, Period p, int64_t utcMs);
int64_t NextPeriod(const WallClock& c, Period p, int64_t startMs);
// The starts of the periods that meet [from, to), then the start of the one after
// the last: n periods give n + 1 bounds.
std::vector<int64_t> PeriodBounds(const WallClock& c, Period p, int64_t from, int64_t to);

}  // namespace temps
