// Comfort-level schedules: an object keyed by day name, each day keyed by level
// name, each level [time "HH:MM", temperature, hub extras...]; "24:00" switches a
// level off. A 5 day / 2 day schedule holds only monday (weekdays) and sunday
// (weekend); a 24 hours fixed one only monday.

#include <algorithm>
#include <array>

#include "house.hpp"

namespace sim {

namespace {

// Builds, checks, converts and reads comfort schedules, keeping no state of its own. The readers
// rest on two steps: dayOf finds a row for any weekday whatever the shape of the schedule, and
// slots turns that row into a list of switching times in order. CheckSchedule is strict and names
// the first problem, while the readers skip entries they cannot use. CurrentLevel joins it all
// into the level running now and the time until the next one.
Json level(const char* time, double temp) { return Json::array({time, temp}); }

// The variant makes zones differ. Variant 1 has 22 degrees from 06:00, 17 from 08:30, 22 from
// 17:30 and 16 from 22:30; variant 2 has 21, 16, 21 and 15, starting at 06:30 with the return at
// 17:00.
Json weekday(int variant) {
  const double warm = variant % 3 == 1 ? 22 : 21, cool = variant % 3 == 2 ? 16 : 17;
  Json d = Json::object();
  d["wake"] = level(variant % 2 ? "06:00" : "06:30", warm);
  d["leave"] = level("08:30", cool);
  d["return"] = level(variant % 2 ? "17:30" : "17:00", warm);
  d["sleep"] = level("22:30", cool - 1);
  return d;
}

Json weekend(int variant) {
  const double warm = variant % 3 == 1 ? 22 : 21;
  Json d = Json::object();
  d["wake"] = level("08:00", warm);
  d["leave"] = level("24:00", 18);
  d["return"] = level("16:00", warm);
  d["sleep"] = level("23:00", 16);
  return d;
}

int dayIndex(const std::string& name) {
  for (int i = 0; i < 7; ++i)
    if (name == Days[i]) return i;
  return -1;
}

// The row of schedule s that governs day d (0 = Monday), whatever its shape.
Json dayOf(const Json& s, int d) {
  if (!s.is_object()) return weekday(0);
  if (s.contains(Days[d])) return s[Days[d]];
  if (d < 5 && s.contains("monday")) return s["monday"];
  // In a 5 day / 2 day schedule Saturday has no row of its own and takes Sunday's. With only a
  // monday row, as in the 24 hours format, the weekend falls through to that.
  if (d >= 5 && s.contains("sunday")) return s["sunday"];
  if (d >= 5 && s.contains("saturday")) return s["saturday"];
  if (s.contains("monday")) return s["monday"];
  for (const auto& [k, v] : s.items())
    if (dayIndex(k) >= 0) return v;
  return weekday(0);
}

// Minutes since midnight of "HH:MM" ("24:00" gives 1440); -1 when malformed.
int minutesOf(const Json& t) {
  if (!t.is_string()) return -1;
  const std::string s = t.get<std::string>();
  if (s.size() != 5 || s[2] != ':') return -1;
  for (int i : {0, 1, 3, 4})
    if (s[i] < '0' || s[i] > '9') return -1;
  const int h = (s[0] - '0') * 10 + (s[1] - '0'), m = (s[3] - '0') * 10 + (s[4] - '0');
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return -1;
  return h * 60 + m;
}

// A level that is switched on. The level number is its place in Levels, not its place in the day.
struct Slot {
  int minute;
  int level;  // 1..4
  double temp;
};

std::vector<Slot> slots(const Json& day) {
  std::vector<Slot> out;
  for (int i = 0; i < 4; ++i) {
    if (!day.is_object() || !day.contains(Levels[i])) continue;
    const Json& l = day[Levels[i]];
    if (!l.is_array() || l.size() < 2 || !l[1].is_number()) continue;
    const int m = minutesOf(l[0]);
    // "24:00" gives 1440 and drops out here, so the default weekend row leaves three slots: 480,
    // 960 and 1380.
    if (m < 0 || m >= 1440) continue;
    out.push_back({m, i + 1, l[1].get<double>()});
  }
  // Levels with the same minute keep their order in Levels, and CurrentLevel then lets the later
  // one win.
  std::stable_sort(out.begin(), out.end(), [](const Slot& a, const Slot& b) { return a.minute < b.minute; });
  return out;
}

}  // namespace

std::vector<std::string> FormatDays(Format f) {
  switch (f) {
    case SevenDay:
      return {Days, Days + 7};
    case FiveDayTwoDay:
      return {"monday", "sunday"};
    case Fixed24Hours:
      return {"monday"};
    default:
      return {};
  }
}

// Builds all seven days first and lets ConvertSchedule pick the rows that the format keeps.
Json DefaultComfort(Format f, int variant) {
  Json week = Json::object();
  for (int d = 0; d < 7; ++d) week[Days[d]] = d < 5 ? weekday(variant) : weekend(variant);
  return ConvertSchedule(week, f);
}

Json DefaultTimer(Format f) {
  Json day = Json::object();
  day["time1"] = Json::array({"06:30", "08:30"});
  day["time2"] = Json::array({"17:00", "22:00"});
  day["time3"] = Json::array({"24:00", "24:00"});
  day["time4"] = Json::array({"24:00", "24:00"});
  Json s = Json::object();
  for (const auto& d : FormatDays(f)) s[d] = day;
  return s;
}

// Narrowing loses rows: going from 7 days to 5 day / 2 day keeps only monday and sunday, and going
// back repeats monday up to friday and sunday on saturday. NonProgrammable has no days and gives
// an empty object.
Json ConvertSchedule(const Json& s, Format f) {
  Json out = Json::object();
  for (const auto& d : FormatDays(f)) out[d] = dayOf(s, dayIndex(d));
  return out;
}

// An empty text means the schedule is good. Missing days or levels are no error, since dayOf and
// slots cope with gaps.
std::string CheckSchedule(const Json& s) {
  if (!s.is_object() || s.empty()) return "schedule must be an object of days";
  for (const auto& [day, levels] : s.items()) {
    if (dayIndex(day) < 0) return "unknown day " + day;
    if (!levels.is_object()) return "day " + day + " must be an object of levels";
    for (const auto& [name, l] : levels.items()) {
      if (std::none_of(std::begin(Levels), std::end(Levels), [&](const char* n) { return name == n; }))
        return "unknown level " + name;
      if (!l.is_array() || l.size() < 2) return day + " " + name + ": expected [time, temperature]";
      if (minutesOf(l[0]) < 0) return day + " " + name + ": bad time";
      if (!l[1].is_number() || l[1].get<double>() < 5 || l[1].get<double>() > 35)
        return day + " " + name + ": temperature must be 5 to 35";
    }
  }
  return "";
}

LevelNow CurrentLevel(const Json& s, Format f, int64_t local) {
  LevelNow now;
  if (f == NonProgrammable) return now;
  // Rounds down for times before 1970 too: -1 gives day -1 and minute 1439, where plain division
  // would give day 0.
  const int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  const int minute = static_cast<int>((local - day * 86400) / 60);

  const auto today = slots(dayOf(s, Weekday(day)));
  for (const auto& sl : today) {
    if (sl.minute > minute) break;
    now.level = sl.level;
    now.temp = sl.temp;
    // Day and level together name one run of a level, so the same level tomorrow has another key
    // and ends an override in ProgramTarget. Eight per day leaves room for levels 1 to 4.
    now.key = day * 8 + sl.level;
  }
  // Before today's first level the last level of an earlier day still runs.
  for (int back = 1; now.level == 0 && back <= 7; ++back) {
    const auto earlier = slots(dayOf(s, Weekday(day - back)));
    // Seven days back is the same weekday a week ago, needed when only one day has levels. The key
    // keeps the day the level began, so an override made at 23:30 survives midnight.
    if (earlier.empty()) continue;
    now.level = earlier.back().level;
    now.temp = earlier.back().temp;
    now.key = (day - back) * 8 + earlier.back().level;
  }
  for (int ahead = 0; ahead <= 7 && now.minutesToNext < 0; ++ahead) {
    for (const auto& sl : slots(dayOf(s, Weekday(day + ahead)))) {
      // A level starting this very minute is already running, so it is not the next. With variant
      // 0 on a Tuesday at 07:00, minute 420, wake is running and leave at 510 is 90 minutes away.
      if (ahead == 0 && sl.minute <= minute) continue;
      now.minutesToNext = ahead * 1440 + sl.minute - minute;
      now.nextTemp = sl.temp;
      break;
    }
  }
  return now;
}

std::optional<Format> ParseFormat(const std::string& s) {
  if (s == "NONPROGRAMMABLE") return NonProgrammable;
  if (s == "5DAY/2DAY") return FiveDayTwoDay;
  if (s == "7DAY") return SevenDay;
  if (s == "24HOURSFIXED") return Fixed24Hours;
  return std::nullopt;
}

}  // namespace sim
