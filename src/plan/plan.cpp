// The plan of one zone: which of standby, holiday, away, hold, the schedule or the
// zone's own set point rules it, and the words for it.

#include "plan/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/civil.hpp"

namespace plan {

namespace {

// Keys of the comfort object, Monday at index 0 to match Week.
constexpr const char* dayNames[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                     "friday", "saturday", "sunday"};
constexpr const char* dayShort[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr const char* monthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Minutes since midnight of "HH:MM" below 24:00; -1 otherwise.
int minutesOf(const jsonc::Json& t) {
  if (!t.is_string()) return -1;
  const std::string s = t.get<std::string>();
  if (s.size() != 5 || s[2] != ':') return -1;
  for (int i : {0, 1, 3, 4})
    if (s[i] < '0' || s[i] > '9') return -1;
  const int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  // This also turns away "24:00", the hub's mark for a level that is off, so dayLevels drops such
  // a level.
  if (h > 23 || m > 59) return -1;
  return h * 60 + m;
}

// Collects the usable levels of one day. An entry that is malformed or switched off is skipped
// without failing the rest, and a day that is not an object gives no levels.
std::vector<Level> dayLevels(const jsonc::Json& day) {
  std::vector<Level> out;
  if (!day.is_object()) return out;
  for (const auto& [name, l] : day.items()) {
    if (!l.is_array() || l.size() < 2 || !l[1].is_number()) continue;
    const int m = minutesOf(l[0]);
    if (m >= 0) out.push_back({m, l[1].get<double>(), name});
  }
  // slotAt relies on this order: it takes the last level that has begun and the first one still to
  // come.
  std::stable_sort(out.begin(), out.end(),
                   [](const Level& a, const Level& b) { return a.Minute < b.Minute; });
  return out;
}

using common::FloorDiv;
using common::Weekday;

std::string degrees(double t) {
  char buf[32];
  const double r = std::round(t * 10) / 10;
  if (r == std::round(r))
    std::snprintf(buf, sizeof buf, "%.0f°", r);
  else
    std::snprintf(buf, sizeof buf, "%.1f°", r);
  return buf;
}

std::string capital(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// "16:27" on the hub's wall clock, with the weekday in front when it is not today.
std::string clockTime(const Hub& hub, int64_t utc) {
  // Shifts utc by the hub's present offset. With an offset of 3600, utc 82800 becomes 86400, which
  // is 00:00 of day 1.
  const int64_t local = utc + (hub.Local - hub.Utc);
  const int64_t day = FloorDiv(local, 86400), minute = (local - day * 86400) / 60;
  char buf[32];
  if (day == FloorDiv(hub.Local, 86400))
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(minute / 60), static_cast<int>(minute % 60));
  else
    std::snprintf(buf, sizeof buf, "%s %02d:%02d", dayShort[Weekday(day)], static_cast<int>(minute / 60),
                  static_cast<int>(minute % 60));
  return buf;
}

// "Sun 3 Jan" on the hub's wall clock.
std::string date(const Hub& hub, int64_t utc) {
  const int64_t day = FloorDiv(utc + (hub.Local - hub.Utc), 86400);
  int y, m, d;
  common::CivilFromDays(day, y, m, d);
  return std::string(dayShort[Weekday(day)]) + " " + std::to_string(d) + " " + monthShort[m - 1];
}

// Both pointers lead into the Week given to slotAt, so a Slot must not outlive that Week or a
// change to it.
struct Slot {
  const Level* Now = nullptr;     // the level in force
  std::optional<int64_t> NextAt;  // Unix seconds of the next level
  const Level* Next = nullptr;
};

// The level in force at utc and the next one after it; none without levels.
Slot slotAt(const Hub& hub, const Week& week, int64_t utc) {
  Slot s;
  const int64_t offset = hub.Local - hub.Utc, local = utc + offset;
  const int64_t day = FloorDiv(local, 86400);
  const int minute = static_cast<int>((local - day * 86400) / 60);
  // Walks back from today until a day has a level that has begun. The inner loop does not stop at
  // a match, so the latest one stays. Seven days back is needed when the week's only level is
  // Monday 07:00 and it is Monday 06:00: last Monday's level still rules.
  for (int back = 0; back <= 7 && !s.Now; ++back) {
    const auto& levels = week[Weekday(day - back)];
    for (const auto& l : levels)
      if (back > 0 || l.Minute <= minute) s.Now = &l;
  }
  // The mirror search forward: with that single Monday level and the time at 08:00, the next
  // change is seven days ahead. A level starting in the current minute is already in force and is
  // passed over.
  for (int ahead = 0; ahead <= 7 && !s.Next; ++ahead) {
    for (const auto& l : week[Weekday(day + ahead)]) {
      if (ahead == 0 && l.Minute <= minute) continue;
      s.Next = &l;
      // Back from wall clock to Unix seconds: day 1 at minute 420 with an offset of 3600 gives
      // 86400 + 25200 - 3600 = 108000.
      s.NextAt = (day + ahead) * 86400 + l.Minute * 60 - offset;
      break;
    }
  }
  return s;
}

// When this is true, slotAt finds a level for any instant, because its searches cover all seven
// weekdays. workOut dereferences Now on that ground, so it must ask here first.
bool programmable(const Hub& hub, const Zone& z) {
  return hub.Schedule != Format::NonProgrammable &&
         std::any_of(z.Levels.begin(), z.Levels.end(), [](const auto& d) { return !d.empty(); });
}

}  // namespace

Week decodeWeek(const jsonc::Json& comfort, Format f) {
  Week w;
  if (f == Format::NonProgrammable || !comfort.is_object()) return w;
  auto day = [&](const char* name) {
    return comfort.contains(name) ? dayLevels(comfort[name]) : std::vector<Level>{};
  };
  for (int d = 0; d < 7; ++d) {
    switch (f) {
      case Format::SevenDay:
        w[d] = day(dayNames[d]);
        break;
      case Format::FiveDayTwoDay:
        // Monday to Friday share the "monday" entry, Saturday and Sunday the "sunday" one.
        w[d] = day(d < 5 ? "monday" : "sunday");
        break;
      default:
        w[d] = day("monday");
    }
  }
  return w;
}

// The order of the checks is the precedence: each state returns at once, so a zone in standby
// during a holiday reports standby. Until and Next stay empty where no end is known, as in standby
// and away.
ZonePlan workOut(const Hub& hub, const Zone& z) {
  ZonePlan p;
  p.Zone = z.Name;
  // The start belongs to the holiday and the end does not, so at HolidayEnd itself the zone is
  // already back to its other rules.
  const bool holiday = hub.HolidayStart != 0 && hub.Utc >= hub.HolidayStart && hub.Utc < hub.HolidayEnd;
  const std::string frost = degrees(z.FrostTemp);
  if (z.Standby) {
    p.Reason = "standby";
    p.Target = z.FrostTemp;
    p.Words = "Off (frost protection at " + frost + ")";
    return p;
  }
  if (holiday) {
    p.Reason = "holiday";
    p.Target = z.FrostTemp;
    p.Until = hub.HolidayEnd * 1000;
    // The temperature to return to is the level in force when the holiday ends, not the one in
    // force now; without a program it is the set point.
    const double after = programmable(hub, z) ? slotAt(hub, z.Levels, hub.HolidayEnd).Now->Temp : z.SetTemp;
    p.Next = Change{hub.HolidayEnd * 1000, after};
    p.Words = "Holiday until " + date(hub, hub.HolidayEnd) + " — keeping " + frost;
    return p;
  }
  if (hub.Away) {
    p.Reason = "away";
    p.Target = z.FrostTemp;
    p.Words = "Away — keeping " + frost;
    return p;
  }
  const bool sched = programmable(hub, z);
  if (z.Hold) {
    // The minutes are widened to 64 bits before multiplying; 90 minutes left puts the end at Utc +
    // 5400.
    const int64_t end = z.HoldEnd != 0 ? z.HoldEnd : hub.Utc + int64_t{z.HoldMinutes} * 60;
    p.Reason = "hold";
    p.Target = z.HoldTemp;
    p.Until = end * 1000;
    const double after = sched ? slotAt(hub, z.Levels, end).Now->Temp : z.SetTemp;
    p.Next = Change{end * 1000, after};
    p.Words = "Held at " + degrees(z.HoldTemp) + " until " + clockTime(hub, end) + ", then " +
              degrees(after) + (sched ? " (schedule)" : "");
    return p;
  }
  const std::string lead = z.HeatOn ? "Heating to " + degrees(z.SetTemp) : "Keeping " + degrees(z.SetTemp);
  // The target is what the hub reports even under a schedule; the level found below supplies only
  // its name and the next change.
  p.Target = z.SetTemp;
  if (!sched) {
    p.Reason = "manual";
    p.Words = lead;
    return p;
  }
  p.Reason = "schedule";
  const Slot s = slotAt(hub, z.Levels, hub.Utc);
  p.Words = lead + " · " + capital(s.Now->Name);
  // NextAt and Next are set together, so this one test covers both. The words then read like
  // "Heating to 21° · Wake until 09:00, then 17°".
  if (s.NextAt) {
    p.Until = *s.NextAt * 1000;
    p.Next = Change{*s.NextAt * 1000, s.Next->Temp};
    p.Words += " until " + clockTime(hub, *s.NextAt) + ", then " + degrees(s.Next->Temp);
  }
  return p;
}

jsonc::Json holidayJson(const Hub& hub) {
  // A holiday still to come is reported here, although workOut ignores it until it starts.
  if (hub.HolidayStart == 0 || hub.HolidayEnd <= hub.Utc) return nullptr;
  const bool underWay = hub.Utc >= hub.HolidayStart;
  jsonc::Json h = jsonc::Json::object();
  h["start"] = hub.HolidayStart * 1000;
  h["end"] = hub.HolidayEnd * 1000;
  h["underWay"] = underWay;
  h["words"] = underWay ? "Holiday until " + date(hub, hub.HolidayEnd)
                        : "Holiday from " + date(hub, hub.HolidayStart) + " to " + date(hub, hub.HolidayEnd);
  return h;
}

jsonc::Json toJson(const Hub& hub, const std::vector<ZonePlan>& plans) {
  jsonc::Json zones = jsonc::Json::array();
  for (const auto& p : plans) {
    jsonc::Json z = jsonc::Json::object();
    z["zone"] = p.Zone;
    z["reason"] = p.Reason;
    z["target"] = p.Target;
    // "until" and "next" are written as null when empty, so every zone object has the same keys.
    z["until"] = p.Until ? jsonc::Json(*p.Until) : jsonc::Json();
    if (p.Next) {
      jsonc::Json n = jsonc::Json::object();
      n["at"] = p.Next->At;
      n["target"] = p.Next->Temp;
      z["next"] = std::move(n);
    } else {
      z["next"] = nullptr;
    }
    z["words"] = p.Words;
    zones.push_back(std::move(z));
  }
  jsonc::Json out = jsonc::Json::object();
  out["at"] = hub.Utc * 1000;
  // Local and Utc differ in seconds; 7200 is given as 120.
  out["utcOffset"] = (hub.Local - hub.Utc) / 60;
  out["holiday"] = holidayJson(hub);
  out["zones"] = std::move(zones);
  return out;
}

}  // namespace plan
