#include "temps/wallclock.hpp"

#include "common/civil.hpp"
#include "temps/quarters.hpp"

namespace temps {

namespace {

constexpr int64_t kHourMs = 3600000;

using common::CivilFromDays;
using common::DaysFromCivil;
using common::Weekday;

int64_t lastSunday(int y, int m) {
  const int64_t end = m == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, m + 1, 1);
  return end - 1 - (Weekday(end - 1) + 1) % 7;
}

int64_t firstSunday(int y, int m) {
  const int64_t first = DaysFromCivil(y, m, 1);
  return first + (6 - Weekday(first)) % 7;
}

}  // namespace

int64_t WallClock::OffsetAt(int64_t utcMs) const {
  const int64_t standard = int64_t{OffsetMinutes} * 60000;
  if (Dst.empty()) return standard;
  int y, m, d;
  CivilFromDays(FloorDiv(utcMs, DayMs), y, m, d);
  bool summer;
  if (Dst == "NZ") {
    // From the last Sunday of September to the first Sunday of April, 02:00
    // standard time both ways.
    const int64_t start = lastSunday(y, 9) * DayMs + 2 * kHourMs - standard;
    const int64_t end = firstSunday(y, 4) * DayMs + 2 * kHourMs - standard;
    summer = utcMs >= start || utcMs < end;
  } else {
    // The last Sundays of March and October at 01:00 UTC.
    summer = utcMs >= lastSunday(y, 3) * DayMs + kHourMs && utcMs < lastSunday(y, 10) * DayMs + kHourMs;
  }
  return standard + (summer ? kHourMs : 0);
}

int64_t WallClock::FromLocal(int64_t localMs) const {
  // Offsets differ by an hour at most: one of the two readings fits.
  const int64_t standard = localMs - int64_t{OffsetMinutes} * 60000;
  const int64_t early = standard - kHourMs;
  if (ToLocal(early) == localMs) return early;
  if (ToLocal(standard) == localMs) return standard;
  return standard;  // skipped: the same wall time in standard time, an hour on
}

int64_t PeriodStart(const WallClock& c, Period p, int64_t utcMs) {
  const int64_t day = FloorDiv(c.ToLocal(utcMs), DayMs);
  int y, m, d;
  CivilFromDays(day, y, m, d);
  int64_t start = day;
  switch (p) {
    case Period::Day:
      break;
    case Period::Week:
      start = day - Weekday(day);
      break;
    case Period::Month:
      start = DaysFromCivil(y, m, 1);
      break;
    case Period::Year:
      start = DaysFromCivil(y, 1, 1);
      break;
  }
  return c.FromLocal(start * DayMs);
}

int64_t NextPeriod(const WallClock& c, Period p, int64_t startMs) {
  // Local midnight lies within the day: the middle of the period finds the next.
  const int64_t day = FloorDiv(c.ToLocal(startMs) + DayMs / 2, DayMs);
  int y, m, d;
  CivilFromDays(day, y, m, d);
  int64_t next = day + 1;
  switch (p) {
    case Period::Day:
      break;
    case Period::Week:
      next = day + 7;
      break;
    case Period::Month:
      next = m == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, m + 1, 1);
      break;
    case Period::Year:
      next = DaysFromCivil(y + 1, 1, 1);
      break;
  }
  return c.FromLocal(next * DayMs);
}

std::vector<int64_t> PeriodBounds(const WallClock& c, Period p, int64_t from, int64_t to) {
  std::vector<int64_t> out{PeriodStart(c, p, from)};
  while (out.back() < to) out.push_back(NextPeriod(c, p, out.back()));
  if (out.size() == 1) out.push_back(NextPeriod(c, p, out.back()));
  return out;
}

}  // namespace temps
