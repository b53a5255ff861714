#include "temps/wallclock.hpp"

#include "temps/quarters.hpp"

namespace temps {

namespace {

constexpr int64_t kHourMs = 3600000;

// 0 for Monday.
int weekday(int64_t days) {
  const int64_t w = (days + 3) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int64_t lastSunday(int y, int m) {
  const int64_t end = m == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, m + 1, 1);
  return end - 1 - (weekday(end - 1) + 1) % 7;
}

int64_t firstSunday(int y, int m) {
  const int64_t first = DaysFromCivil(y, m, 1);
  return first + (6 - weekday(first)) % 7;
}

}  // namespace

int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<int64_t>(y - era * 400);
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t WallClock::OffsetAt(int64_t utcMs) const {
  const int64_t standard = int64_t{OffsetMinutes} * 60000;
  if (Dst.empty()) return standard;
  int y, m, d;
  CivilFromDays(floorDiv(utcMs, DayMs), y, m, d);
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
  const int64_t day = floorDiv(c.ToLocal(utcMs), DayMs);
  int y, m, d;
  CivilFromDays(day, y, m, d);
  int64_t start = day;
  switch (p) {
    case Period::Day:
      break;
    case Period::Week:
      start = day - weekday(day);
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
  const int64_t day = floorDiv(c.ToLocal(startMs) + DayMs / 2, DayMs);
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
