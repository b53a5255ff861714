// The hub's clock: real time plus the offset left by SET_DATE/SET_TIME, its time
// zone (and the whole minutes --clock moves its wall clock by) and the daylight-saving rules of the three
// regions it knows.

#include <cmath>
#include <cstdlib>

#include "house.hpp"

namespace sim {

// Civil calendar conversions (proleptic Gregorian), valid for any year we meet.
int64_t DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

bool ValidDate(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  int yy;
  unsigned mm, dd;
  CivilFromDays(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), yy, mm, dd);
  return yy == y && static_cast<int>(mm) == m && static_cast<int>(dd) == d;
}

int Weekday(int64_t days) {
  const int64_t w = (days + 3) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(w < 0 ? w + 7 : w);
}

namespace {

int64_t lastSunday(int y, unsigned m) {
  const int64_t first = DaysFromCivil(y, m, 1);
  const int64_t nextFirst = m == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, m + 1, 1);
  int64_t d = nextFirst - 1;
  while (Weekday(d) != 6 && d > first) --d;
  return d;
}

int64_t firstSunday(int y, unsigned m) {
  int64_t d = DaysFromCivil(y, m, 1);
  while (Weekday(d) != 6) ++d;
  return d;
}

}  // namespace

double HubUtc(const House& h) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() + h.clockOffset;
}

int64_t ShiftToWallClock(const House& h, int weekday, int second) {
  const int64_t local = HubLocal(h, static_cast<int64_t>(std::floor(HubUtc(h))));
  const int64_t today = local / 86400;
  int64_t best = 0;
  bool found = false;
  for (int64_t day = today - 3; day <= today + 3; ++day) {
    if (weekday >= 0 ? Weekday(day) != weekday : (day < today - 1 || day > today + 1)) continue;
    const int64_t shift = day * 86400 + second - local;
    if (!found || std::llabs(shift) < std::llabs(best)) best = shift, found = true;
  }
  // Whole minutes, as a time zone moves a clock: the hub's UTC and seconds stay.
  return (best + (best >= 0 ? 30 : -30)) / 60 * 60;
}

bool DstInEffect(const House& h, int64_t t) {
  if (!h.dstAuto) return false;
  int y;
  unsigned m, d;
  CivilFromDays(t / 86400, y, m, d);
  if (h.dstRegion == "NZ") {
    // From the last Sunday of September 02:00 to the first Sunday of April 03:00,
    // local time; the hub's own zone stands for New Zealand standard time.
    const int64_t zone = static_cast<int64_t>(std::lround(h.timeZone * 3600));
    const int64_t start = lastSunday(y, 9) * 86400 + 2 * 3600 - zone;
    const int64_t end = firstSunday(y, 4) * 86400 + 2 * 3600 - zone;
    return t >= start || t < end;
  }
  // UK and EU: the last Sundays of March and October at 01:00 UTC.
  const int64_t start = lastSunday(y, 3) * 86400 + 3600;
  const int64_t end = lastSunday(y, 10) * 86400 + 3600;
  return t >= start && t < end;
}

int64_t HubLocal(const House& h, int64_t utc) {
  const int64_t zone = static_cast<int64_t>(std::lround(h.timeZone * 3600));
  return utc + zone + (DstInEffect(h, utc) ? 3600 : 0) + h.wallShift;
}

int64_t UtcFromLocal(const House& h, int64_t local) {
  const int64_t zone = static_cast<int64_t>(std::lround(h.timeZone * 3600));
  const int64_t standard = local - h.wallShift - zone;
  return DstInEffect(h, standard - 3600) ? standard - 3600 : standard;
}

}  // namespace sim
