// Commands that change the hub as a whole: stored profiles, away and holiday,
// schedule format, unit, clock, time zone, DST, NTP, identify and radio channel.

#include <algorithm>
#include <cmath>

#include "commands.hpp"

namespace sim {

namespace {

// Handlers for the commands that act on the whole hub, entered in the command table by
// AddHubCommands at the end. Each one reads and checks its arguments first, where a failure throws
// Reject, and only then changes the House, so a refused command leaves it as it was. Changes to
// profiles, format, clock and channel also move the matching stamp to the hub's present time;
// hubSetting does this for the simple settings. Commands that set the date or time both go through
// setLocal.
Profile& profileNamed(House& h, const std::string& name) {
  for (auto& p : h.profiles)
    if (p.name == name) return p;
  reject("profile not found: " + name);
}

Json runProfile(House& h, const Json& arg) {
  const int id = static_cast<int>(number(item(arg, 0, "profile id"), 1, 999, "profile id"));
  auto zones = zonesIn(h, item(arg, 1, "zones"));
  const auto p =
      std::find_if(h.profiles.begin(), h.profiles.end(), [&](const Profile& q) { return q.id == id; });
  if (p == h.profiles.end()) reject("no stored profile with id " + std::to_string(id));
  for (Zone* z : zones) {
    z->comfort = ConvertSchedule(p->info, h.format);
    z->activeProfile = id;
    // A SET_TEMP override is tied to a level of the schedule just replaced, so it must not carry
    // over into the new one.
    z->overrideLevel.reset();
  }
  h.stampProfiles = now(h);
  return ok("Profile " + p->name + " running");
}

Json storeProfile(House& h, const Json& arg) {
  if (!arg.is_object()) reject("profile must be an object with name and info");
  const std::string name = text(arg.value("name", Json()), "profile name");
  // Temperatures arrive in the hub's unit and are turned into °C first, so that the check and the
  // stored profile both work in °C.
  const Json info = ScheduleTaken(h, arg.value("info", Json()));
  if (const std::string why = CheckSchedule(info); !why.empty()) reject(why);
  for (auto& p : h.profiles)
    if (p.name == name) {
      // Replacing in place keeps the id, so zones whose activeProfile names it still match. Their
      // own comfort schedules are not touched here.
      p.info = info;
      h.stampProfiles = now(h);
      return ok("Profile stored");
    }
  // One above the highest id in use, or 1 for an empty list: ids 1 and 5 give 6. Gaps are not
  // refilled, but removing the highest id makes it available again.
  int id = 1;
  for (const auto& p : h.profiles) id = std::max(id, p.id + 1);
  h.profiles.push_back({id, name, info});
  h.stampProfiles = now(h);
  return ok("Profile stored");
}

Json clearProfile(House& h, const Json& arg) {
  // The id is copied out because profileNamed returns a reference into the vector that the next
  // line shrinks.
  const int id = profileNamed(h, text(arg, "profile name")).id;
  std::erase_if(h.profiles, [&](const Profile& p) { return p.id == id; });
  // Ids can be given out again by storeProfile, so a zone left pointing here could later seem to
  // follow an unrelated profile.
  for (auto& z : h.zones)
    if (z.activeProfile == id) z.activeProfile = 0;  // the zone keeps its schedule
  h.stampProfiles = now(h);
  return ok("Profile removed");
}

Json profileTitle(House& h, const Json& arg) {
  Profile& p = profileNamed(h, text(item(arg, 0, "old name"), "old name"));
  const std::string to = text(item(arg, 1, "new name"), "new name");
  // The address comparison leaves the profile itself out, so renaming it to its present name
  // succeeds.
  for (const auto& q : h.profiles)
    if (q.name == to && &q != &p) reject("profile name already in use: " + to);
  p.name = to;
  h.stampProfiles = now(h);
  return ok("Profile renamed");
}

// hhmmssDDMMYY in the hub's local time, as Unix seconds.
int64_t holidayStamp(const House& h, const Json& v) {
  const std::string s = text(v, "holiday time");
  if (s.size() != 12 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    reject("holiday times must be hhmmssDDMMYY");
  // Reads two digits at position i; the check above guarantees that both exist and are digits.
  // "083000240725" gives 08:30:00 on day 24 of month 7, 2025.
  auto two = [&](int i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
  const int hh = two(0), mm = two(2), ss = two(4), d = two(6), mo = two(8), y = 2000 + two(10);
  if (hh > 23 || mm > 59 || ss > 59 || !ValidDate(y, mo, d)) reject("invalid holiday date " + s);
  const int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                        hh * 3600 + mm * 60 + ss;
  return UtcFromLocal(h, local);
}

Json setHoliday(House& h, const Json& arg) {
  const int64_t start = holidayStamp(h, item(arg, 0, "holiday start"));
  const int64_t end = holidayStamp(h, item(arg, 1, "holiday end"));
  if (end <= start) reject("holiday must end after it starts");
  // Only the end has to lie ahead, so a holiday may already have begun when it is set.
  if (end <= now(h)) reject("holiday is over already");
  h.holidayStart = start;
  h.holidayEnd = end;
  return ok("Holiday set");
}

Json setFormat(House& h, const Json& arg) {
  const auto f = ParseFormat(arg.is_string() ? arg.get<std::string>() : "");
  if (!f) reject("format must be NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY or 7DAY");
  // Asking for the current format changes nothing. This matters because a real change puts every
  // timer programme back to its default, while comfort schedules are converted.
  if (*f != h.format) {
    h.format = *f;
    for (auto& z : h.zones) {
      // Converted from the 7-day view so that no day is lost on the way back.
      z.comfort = ConvertSchedule(z.comfort, *f);
      z.timer = DefaultTimer(*f);
      z.overrideLevel.reset();
    }
    h.stampProfiles = h.stampTimers = h.stampSystem = now(h);
  }
  return ok("Schedule format set");
}

// Moves the hub's clock so that its local time becomes `local`. Setting the clock
// (or its zone) ends the move --clock made: from then on the settings alone count.
void setLocal(House& h, int64_t local) {
  // Cleared before the local time is read, so the difference is measured without the shift. The
  // other way round, clockOffset would make up for a shift that no longer exists.
  h.wallShift = 0;
  const int64_t current = HubLocal(h, now(h));
  // Adds to the offset already there: if the clock reads 10:00:00 and 10:05:00 is wanted, it grows
  // by 300.
  h.clockOffset += static_cast<double>(local - current);
  h.stampSystem = now(h);
}

Json setDate(House& h, const Json& arg) {
  const int y = integer(item(arg, 0, "year"), 2000, 2099, "year");
  const int m = integer(item(arg, 1, "month"), 1, 12, "month");
  const int d = integer(item(arg, 2, "day"), 1, 31, "day");
  if (!ValidDate(y, m, d)) reject("invalid date");
  // Read while the --clock shift still applies, so the time of day kept is the one the hub was
  // showing.
  const int64_t local = HubLocal(h, now(h));
  // The remainder is brought into 0 to 86399 even for a time before 1970: -1 gives 86399.
  const int64_t secondOfDay = ((local % 86400) + 86400) % 86400;
  setLocal(h, DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + secondOfDay);
  return ok("Date set");
}

Json setTime(House& h, const Json& arg) {
  const int hh = integer(item(arg, 0, "hour"), 0, 23, "hour");
  const int mm = integer(item(arg, 1, "minute"), 0, 59, "minute");
  const int64_t local = HubLocal(h, now(h));
  // Taking off the non-negative remainder first makes the division exact and rounds down: 90000 -
  // 3600 gives day 1, and -1 gives day -1.
  const int64_t day = (local - (((local % 86400) + 86400) % 86400)) / 86400;
  setLocal(h, day * 86400 + hh * 3600 + mm * 60);
  return ok("Time set");
}

Json setChannel(House& h, const Json& arg) {
  const int ch = integer(arg, 11, 26, "channel");
  if (ch != h.channel) {
    h.channel = ch;
    // Every thermostat drops off and re-joins on the new channel.
    std::uniform_int_distribution<int> seconds(20, 90);
    // Each zone draws its own delay of 20 to 90 seconds from the house's seeded generator, so they
    // need not return together.
    for (auto& z : h.zones) z.offlineUntil = now(h) + seconds(h.rng);
    h.stampSystem = now(h);
  }
  return ok("Changing to channel " + std::to_string(ch));
}

// Wraps a plain change in the shared ending: stamp, then reply. If apply rejects, the exception
// skips both. The lambda captures by value because it outlives these parameters in the table.
Handler hubSetting(std::function<void(House&, const Json&)> apply, std::string done) {
  return [=](House& h, const Json& arg) {
    apply(h, arg);
    h.stampSystem = now(h);
    return ok(done);
  };
}

}  // namespace

void AddHubCommands(Table& t) {
  t["RUN_PROFILE_ID"] = runProfile;
  t["CLEAR_CURRENT_PROFILE"] = [](House& h, const Json& arg) {
    // Only the link to the profile goes; the zone keeps the schedule it has.
    for (Zone* z : zonesIn(h, arg)) z->activeProfile = 0;
    return ok("Profile cleared");
  };
  t["STORE_PROFILE"] = storeProfile;
  t["CLEAR_PROFILE"] = clearProfile;
  t["PROFILE_TITLE"] = profileTitle;
  t["AWAY_ON"] = hubSetting([](House& h, const Json&) { h.away = true; }, "Away mode on");
  t["AWAY_OFF"] = hubSetting([](House& h, const Json&) { h.away = false; }, "Away mode off");
  t["HOLIDAY"] = setHoliday;
  t["CANCEL_HOLIDAY"] =
      hubSetting([](House& h, const Json&) { h.holidayStart = h.holidayEnd = 0; }, "Holiday cancelled");
  t["SET_FORMAT"] = setFormat;
  t["SET_TEMP_FORMAT"] = hubSetting(
      [](House& h, const Json& arg) {
        const std::string u = arg.is_string() ? arg.get<std::string>() : "";
        if (u != "C" && u != "F") reject("unit must be C or F");
        // The house goes on storing °C, so no temperature has to be converted here; Shown and
        // Taken apply the unit when values are shown or read.
        h.unit = u;
      },
      "Temperature format set");
  t["TIME_ZONE"] = hubSetting(
      [](House& h, const Json& arg) {
        const double tz = number(arg, -12, 14, "time zone");
        // Quarters are exact in binary, so this comparison needs no tolerance: 5.75 * 4 is 23 and
        // passes, while 5.6 * 4 is about 22.4 and is refused.
        if (tz * 4 != std::floor(tz * 4)) reject("time zone must be in quarter hours");
        h.timeZone = tz;
        h.wallShift = 0;
      },
      "Timezone set");
  t["DST_ON"] = hubSetting(
      [](House& h, const Json& arg) {
        const std::string r = arg.is_string() ? arg.get<std::string>() : "";
        if (r != "UK" && r != "EU" && r != "NZ") reject("region must be UK, EU or NZ");
        h.dstAuto = true;
        h.dstRegion = r;
        h.wallShift = 0;
      },
      "DST on");
  t["DST_OFF"] = hubSetting(
      [](House& h, const Json&) {
        h.dstAuto = false;
        h.wallShift = 0;
      },
      "DST off");
  t["NTP_ON"] = hubSetting(
      [](House& h, const Json&) {
        h.ntp = true;
        h.clockOffset = 0;  // synchronised at once
      },
      "NTP client started");
  t["NTP_OFF"] = hubSetting([](House& h, const Json&) { h.ntp = false; }, "NTP client stopped");
  t["SET_DATE"] = setDate;
  t["SET_TIME"] = setTime;
  t["IDENTIFY"] = [](House&, const Json&) { return ok("Flashing LED"); };
  t["SET_CHANNEL"] = setChannel;
}

}  // namespace sim
