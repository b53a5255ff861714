// The hub's read commands: the eight status replies, the zone detail replies and
// a few more that a raw command may ask for. Temperatures are texts with one
// decimal, in the hub's unit (°F once set to F), flags are booleans, times are
// Unix seconds, as the front end reads them.

#include <cmath>
#include <cstdio>

#include "commands.hpp"

namespace sim {

namespace {

// Rounds halves away from zero before printing, so 20.25 becomes "20.3"; "%.1f" alone may round
// such a tie to the even digit and print "20.2".
std::string oneDecimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", std::round(v * 10) / 10);
  return buf;
}

// Leftover seconds are dropped and a time already past counts as zero: 5430 gives "1:30", 59 gives
// "0:00". Hours don't wrap at a day, so 90000 gives "25:00".
std::string hoursMinutes(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60));
  return buf;
}

// The start second belongs to the holiday and the end second does not. A start of 0 means none is
// set.
bool holidayOn(const House& h, int64_t utc) {
  return h.holidayStart != 0 && utc >= h.holidayStart && utc < h.holidayEnd;
}

// Takes both clocks because holds and holidays end at UTC times, while levels, weekday and clock
// text follow local time. The zone can't be const: ProgramTarget may clear its override.
Json zoneRecord(House& h, Zone& z, int64_t utc, int64_t local) {
  const LevelNow lv = CurrentLevel(z.comfort, h.format, local);
  const int64_t day = local / 86400;
  char clock[8];
  // The remainder by 24 drops whole days: 93780 is 26 hours and 3 minutes, shown as "02:03".
  std::snprintf(clock, sizeof clock, "%02lld:%02lld", static_cast<long long>(local / 3600 % 24),
                static_cast<long long>(local / 60 % 60));
  Json recent = Json::array();
  // Rejoin fills the samples with 0.0 for times without a reading. These skip the unit conversion,
  // which would turn them into 32.0 on a °F hub.
  for (double r : z.recent) recent.push_back(r > 0 ? oneDecimal(Shown(h, r)) : "0.0");

  Json d = Json::object();
  d["ZONE_NAME"] = z.name;
  d["DEVICE_ID"] = z.id;
  d["ACTUAL_TEMP"] = oneDecimal(Shown(h, z.temp));
  // Must come before TEMPORARY_SET_FLAG: ProgramTarget drops an override whose level has ended,
  // and the flag below reads what is left. The value is the program's target even while a hold or
  // standby rules the heating.
  d["SET_TEMP"] = oneDecimal(Shown(h, ProgramTarget(h, z, local)));
  d["HEAT_ON"] = z.heating;
  d["STANDBY"] = z.standby;
  d["OFFLINE"] = z.offlineUntil != 0;
  d["HOLD_ON"] = z.hold;
  // A plain number, unlike the temperature texts above. Without a hold it is 0 in either unit, as
  // it bypasses Shown.
  d["HOLD_TEMP"] = z.hold ? Shown(h, z.holdTemp) : 0;
  d["HOLD_TIME"] = z.hold ? hoursMinutes(z.holdUntil - utc) : "0:00";
  d["TEMPORARY_SET_FLAG"] = z.overrideLevel.has_value();
  d["PREHEAT_ACTIVE"] = z.preheat;
  d["ACTIVE_PROFILE"] = z.activeProfile;
  d["ACTIVE_LEVEL"] = lv.level;
  d["LOCK"] = z.locked;
  d["PIN_NUMBER"] = z.pin;
  d["LOW_BATTERY"] = z.lowBattery;
  d["WINDOW_OPEN"] = z.windowOpen;
  d["AWAY"] = h.away;
  d["HOLIDAY"] = holidayOn(h, utc);
  d["TIMER_ON"] = z.timerOn;
  d["THERMOSTAT"] = true;
  d["HC_MODE"] = "HEATING";
  d["FAN_CONTROL"] = "MANUAL";
  d["DATE"] = Days[Weekday(day)];
  d["TIME"] = clock;
  d["RECENT_TEMPS"] = std::move(recent);
  return d;
}

Json liveData(House& h, const Json&) {
  // The clock is read once, so every zone record and the hub fields describe the same instant.
  const int64_t utc = now(h), local = HubLocal(h, utc);
  Json devices = Json::array();
  for (auto& z : h.zones) devices.push_back(zoneRecord(h, z, utc, local));
  Json j = Json::object();
  j["HUB_AWAY"] = h.away;
  j["HUB_HOLIDAY"] = holidayOn(h, utc);
  // Local time, whereas UTC in the system reply is not shifted.
  j["HUB_TIME"] = local;
  // Commands that change data move these stamps on, for example ZONE_TITLE the device one and
  // SET_COMFORT_LEVELS the profile one, so a client can tell which of the other replies has become
  // stale.
  j["TIMESTAMP_DEVICE_LISTS"] = h.stampDevices;
  j["TIMESTAMP_ENGINEERS"] = h.stampEngineers;
  j["TIMESTAMP_PROFILE_0"] = h.stampProfiles;
  j["TIMESTAMP_PROFILE_TIMERS"] = h.stampTimers;
  j["TIMESTAMP_SYSTEM"] = h.stampSystem;
  j["devices"] = std::move(devices);
  return j;
}

Json hubSystem(House& h, const Json&) {
  const int64_t utc = now(h);
  Json j = Json::object();
  j["ALT_TIMER_FORMAT"] = 4;
  j["CORF"] = h.unit;
  j["DST_AUTO"] = h.dstAuto;
  j["DST_ON"] = DstInEffect(h, utc);
  j["DST_REGION"] = h.dstRegion;
  j["EXTENDED_HISTORY"] = "enabled";
  j["FORMAT"] = static_cast<int>(h.format);
  j["GLOBAL_HC_MODE"] = "heating";
  j["GLOBAL_SYSTEM_TYPE"] = "ThermostatOnly";
  j["HEATING_LEVELS"] = 4;
  j["HUB_TYPE"] = 2;
  j["HUB_VERSION"] = h.opt.firmware;
  j["LEGACY_LOCAL_PORT"] = "enabled";
  j["NTP_ON"] = h.ntp ? "Running" : "Stopped";
  j["TIME_ZONE"] = h.timeZone;
  j["UTC"] = utc;
  j["ZIGBEE_CHANNEL"] = std::to_string(h.channel);
  return j;
}

Json engineers(House& h, const Json&) {
  Json j = Json::object();
  // Zones are keyed by name, so two with one name would overwrite each other here; ZONE_TITLE
  // refuses a name already in use.
  for (const auto& z : h.zones) {
    Json e = Json::object();
    e["DEADBAND"] = 2;
    e["DEVICE_ID"] = z.id;
    e["DEVICE_TYPE"] = "Thermostat";
    e["FLOOR_LIMIT"] = Shown(h, z.floorLimit);
    e["FROST_TEMP"] = Shown(h, z.frostTemp);
    e["MAX_PREHEAT"] = z.maxPreheat;
    e["OUTPUT_DELAY"] = z.outputDelay;
    e["RF_SENSOR_MODE"] = "Internal";
    e["SENSOR_MODE"] = "Air";
    e["STAT_VERSION"] = 11;
    // Sent as stored, not through Shown: it is a difference between temperatures, and the 32
    // degree offset of °F must not be added to it.
    e["SWITCHING DIFFERENTIAL"] = z.diff;
    e["TIMESTAMP"] = z.engineersStamp;
    // 0 means no limit and has to stay 0 on a °F hub too, matching what USER_LIMIT accepts.
    e["USER_LIMIT"] = z.userLimit > 0 ? Shown(h, z.userLimit) : 0;
    e["WINDOW_SWITCH_OPEN"] = z.windowOpen;
    j[z.name] = std::move(e);
  }
  return j;
}

Json profiles(House& h, const Json&) {
  Json j = Json::object();
  for (const auto& p : h.profiles) {
    Json e = Json::object();
    e["PROFILE_ID"] = p.id;
    e["info"] = ScheduleShown(h, p.info);
    e["name"] = p.name;
    j[p.name] = std::move(e);
  }
  return j;
}

Json holiday(House& h, const Json&) {
  Json j = Json::object();
  // True as soon as a holiday is set, even one still to come; HUB_HOLIDAY is true only while it
  // runs.
  j["enabled"] = h.holidayStart != 0;
  j["end"] = h.holidayEnd;
  j["start"] = h.holidayStart;
  return j;
}

// Calls f on each zone that arg selects and files the result under the zone's name. All calls
// finish before it returns, so callers may capture the house by reference.
Json byZone(House& h, const Json& arg, const std::function<Json(Zone&)>& f) {
  Json j = Json::object();
  for (Zone* z : namedZones(h, arg)) j[z->name] = f(*z);
  return j;
}

}  // namespace

void AddReadCommands(Table& t) {
  t["GET_LIVE_DATA"] = liveData;
  t["INFO"] = liveData;
  t["GET_SYSTEM"] = hubSystem;
  t["GET_ENGINEERS"] = engineers;
  t["ENGINEERS_DATA"] = engineers;
  t["GET_PROFILES"] = profiles;
  t["GET_HOLIDAY"] = holiday;
  t["FIRMWARE"] = [](House& h, const Json&) {
    Json j = Json::object();
    j["firmware version"] = h.opt.firmware;
    return j;
  };
  t["GET_ZONES"] = [](House& h, const Json&) {
    Json j = Json::object();
    for (const auto& z : h.zones) j[z.name] = z.id;
    return j;
  };
  t["DEVICES_SN"] = [](House& h, const Json&) {
    Json j = Json::object();
    for (const auto& z : h.zones) j[z.name] = Json::array({z.id, z.serial});
    return j;
  };
  t["GET_PROFILE_0"] = [](House& h, const Json& arg) {
    return byZone(h, arg, [&h](Zone& z) { return ScheduleShown(h, z.comfort); });
  };
  t["READ_COMFORT_LEVELS"] = [](House& h, const Json& arg) {
    return byZone(h, arg, [&h](Zone& z) { return ScheduleShown(h, z.comfort); });
  };
  t["GET_TIMER_0"] = [](House& h, const Json& arg) {
    Json list = Json::array();
    // The timers form a bare list without names, in the order namedZones returns the zones.
    for (Zone* z : namedZones(h, arg)) list.push_back(z->timer);
    Json j = Json::object();
    j["profiles"] = std::move(list);
    return j;
  };
  t["VIEW_ROC"] = [](House& h, const Json& arg) {
    return byZone(h, arg, [](Zone& z) { return Json(z.rocMinutes); });
  };
  t["GET_TEMPLOG"] = [](House& h, const Json& arg) {
    return byZone(h, arg, [&h](Zone& z) {
      Json l = Json::array();
      // Numbers here, not the texts of RECENT_TEMPS, but 0 for a missing sample is likewise left
      // unconverted.
      for (double r : z.recent) l.push_back(r > 0 ? Shown(h, r) : r);
      return l;
    });
  };
}

}  // namespace sim
