// Commands that change zones: targets, holds, standby, timer, keypad lock, names,
// engineer settings and comfort levels. Arguments follow the dashboard's shapes:
// COMMAND: [value, [zone names]] or COMMAND: [zone names].

#include <algorithm>
#include <cmath>

#include "commands.hpp"

namespace sim {

namespace {

// Takes minutes and pads them to two digits: 65 gives "1:05".
std::string hoursMinutes(int minutes) {
  return std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") + std::to_string(minutes % 60);
}

// COMMAND: [value, zones] setting one engineer value in [lo, hi]; a temperature
// (in the hub's unit, kept in °C) when degrees, and then 0 stays 0 (off) if zeroOff.
Handler engineerSetting(double lo, double hi, const char* what, double Zone::*field, std::string done,
                        bool degrees = false, bool zeroOff = false) {
  // Captures by copy because the handler stays in the table after this function returns. Of the
  // name only the pointer is copied, so it must be a string literal or live as long.
  return [=](House& h, const Json& arg) {
    const Json& given = item(arg, 0, what);
    // With zeroOff a plain 0 is kept before any conversion, since 0 °F would become a real
    // temperature below freezing. Other values then have 5 as their lower bound instead of lo:
    // USER_LIMIT takes 0 or 5 to 35, but not 3.
    const double v = !degrees ? number(given, lo, hi, what)
                     : zeroOff && given.is_number() && given == 0
                         ? 0
                         : temperature(h, given, zeroOff ? 5 : lo, hi, what);
    auto zones = zonesIn(h, item(arg, 1, "zones"));
    for (Zone* z : zones) {
      z->*field = v;
      z->engineersStamp = now(h);
    }
    h.stampEngineers = now(h);
    return ok(done);
  };
}

// COMMAND: zones switching one flag.
Handler zoneFlag(bool Zone::*field, bool value, std::string done) {
  // The whole argument is the zone list here, with no value in front of it.
  return [=](House& h, const Json& arg) {
    for (Zone* z : zonesIn(h, arg)) z->*field = value;
    return ok(done);
  };
}

// Sets a target that lasts for the current comfort level. The level's key is remembered, and
// ProgramTarget returns manualTarget while that key is still the current one. At level 0 no key is
// needed, as ProgramTarget then uses manualTarget anyway.
Json setTemp(House& h, const Json& arg) {
  const double t = temperature(h, item(arg, 0, "temperature"), 5, 35, "temperature");
  auto zones = zonesIn(h, item(arg, 1, "zones"));
  const int64_t local = HubLocal(h, now(h));
  for (Zone* z : zones) {
    const LevelNow lv = CurrentLevel(z->comfort, h.format, local);
    z->manualTarget = t;
    // A running hold would win over the new target, because controlTarget returns holdTemp before
    // it asks for the program's.
    z->hold = false;
    if (lv.level != 0)
      z->overrideLevel = lv.key;
    else
      z->overrideLevel.reset();
  }
  return ok("Temperature was set");
}

// Starts, replaces or cancels a hold. The whole argument is read before the first zone changes.
Json hold(House& h, const Json& arg) {
  const Json& spec = item(arg, 0, "hold");
  if (!spec.is_object()) reject("hold must be an object with temp, hours and minutes");
  const double hours = spec.contains("hours") ? number(spec["hours"], 0, 99, "hours") : 0;
  const double minutes = spec.contains("minutes") ? number(spec["minutes"], 0, 59, "minutes") : 0;
  // A hold of no time ends the one there is: its temperature is any number.
  const double t = hours == 0 && minutes == 0 ? number(spec.value("temp", Json()), -1e9, 1e9, "temp")
                                              : temperature(h, spec.value("temp", Json()), 5, 35, "temp");
  // Only the type of id is checked; the zones to change come from the second item.
  if (spec.contains("id") && !spec["id"].is_string()) reject("id must be a zone name");
  auto zones = zonesIn(h, item(arg, 1, "zones"));
  // This rounded total decides between holding and cancelling: 1 hour 30 minutes gives 90, while 0
  // and 0 give 0, which cancels.
  const int total = static_cast<int>(std::lround(hours * 60 + minutes));
  for (Zone* z : zones) {
    z->hold = total > 0;
    z->holdTemp = total > 0 ? t : 0;
    // An absolute UTC time, 5400 seconds ahead for 90 minutes. Advance ends the hold once the
    // hub's clock reaches it.
    z->holdUntil = now(h) + int64_t{total} * 60;
  }
  return ok(total > 0 ? "Temperature on hold for " + hoursMinutes(total) : "Hold cancelled");
}

Json lock(House& h, const Json& arg) {
  const Json& digits = item(arg, 0, "PIN");
  if (!digits.is_array() || digits.size() != 4) reject("PIN must be 4 digits");
  std::string pin;
  // The PIN is kept as text so that leading zeros survive: 0, 4, 2, 7 becomes "0427".
  for (const auto& d : digits) pin += static_cast<char>('0' + integer(d, 0, 9, "PIN digit"));
  for (Zone* z : zonesIn(h, item(arg, 1, "zones"))) {
    z->locked = true;
    z->pin = pin;
  }
  return ok("Locked");
}

Json zoneTitle(House& h, const Json& arg) {
  Zone& z = zoneNamed(h, text(item(arg, 0, "old name"), "old name"));
  const std::string to = text(item(arg, 1, "new name"), "new name");
  // Counts bytes, so a letter outside ASCII uses up more than one of the 32.
  if (to.size() > 32) reject("zone name too long");
  // Names are the keys of the replies and of zone lookups, so they must stay unique. The zone
  // itself is left out of the comparison, which lets it be given the name it already has.
  for (const auto& other : h.zones)
    if (other.name == to && &other != &z) reject("zone name already in use: " + to);
  z.name = to;
  h.stampDevices = now(h);
  return ok("Zone renamed");
}

// Merges the given levels into each zone's schedule. Every check comes before the first write, so
// a rejected schedule changes no zone.
Json setComfortLevels(House& h, const Json& arg) {
  const Json& levels = item(arg, 0, "comfort levels");
  auto zones = zonesIn(h, item(arg, 1, "zones"));
  if (h.format == NonProgrammable) reject("comfort levels are not used in NONPROGRAMMABLE format");
  // Converted first, because the check and the zones both work in °C.
  const Json celsius = ScheduleTaken(h, levels);
  if (const std::string why = CheckSchedule(celsius); !why.empty()) reject(why);
  const auto days = FormatDays(h.format);
  for (const auto& [day, _] : levels.items())
    if (std::find(days.begin(), days.end(), day) == days.end())
      reject("day " + day + " is not part of the current schedule format");
  for (Zone* z : zones) {
    // Copies level by level instead of replacing the schedule: days and levels that the command
    // leaves out keep their values.
    for (const auto& [day, row] : celsius.items())
      for (const auto& [level, value] : row.items()) z->comfort[day][level] = value;
    // The levels may now differ from the profile applied earlier, so the zone stops reporting that
    // one as active.
    z->activeProfile = 0;
  }
  h.stampProfiles = now(h);
  return ok("Comfort levels set");
}

}  // namespace

void AddZoneCommands(Table& t) {
  t["SET_TEMP"] = setTemp;
  t["HOLD"] = hold;
  // Standby makes controlTarget regulate to the zone's frost temperature, ahead of any hold or
  // program.
  t["FROST_ON"] = zoneFlag(&Zone::standby, true, "Frost protection on");
  t["FROST_OFF"] = zoneFlag(&Zone::standby, false, "Frost protection off");
  t["TIMER_ON"] = zoneFlag(&Zone::timerOn, true, "Timer on");
  t["TIMER_OFF"] = zoneFlag(&Zone::timerOn, false, "Timer off");
  t["LOCK"] = lock;
  t["UNLOCK"] = zoneFlag(&Zone::locked, false, "Unlocked");
  t["ZONE_TITLE"] = zoneTitle;
  t["SET_FROST"] =
      engineerSetting(5, 17, "frost temperature", &Zone::frostTemp, "Frost temperature set", true);
  // Not marked as degrees, so 0 to 3 is stored as given whatever the hub's unit.
  t["SET_DIFF"] = engineerSetting(0, 3, "switching differential", &Zone::diff, "Switching differential set");
  t["SET_DELAY"] = engineerSetting(0, 15, "output delay", &Zone::outputDelay, "Output delay set");
  t["SET_PREHEAT"] = engineerSetting(0, 5, "max preheat", &Zone::maxPreheat, "Max preheat set");
  t["SET_FLOOR"] = engineerSetting(20, 40, "floor limit", &Zone::floorLimit, "Floor limit set", true);
  t["USER_LIMIT"] = engineerSetting(0, 35, "user limit", &Zone::userLimit, "User limit set", true, true);
  t["SET_COMFORT_LEVELS"] = setComfortLevels;
}

}  // namespace sim
