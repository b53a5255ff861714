#include "mqtt/messages.hpp"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/ascii.hpp"
#include "hub/hub.hpp"

namespace mqtt {

namespace {

using jsonc::Json;

// A hub reply embedded in the collection, parsed; null when absent or unreadable.
Json replyOf(const server::StatusResult& st, const char* key) {
  if (!st.Data.is_object() || !st.Data.contains(key)) return nullptr;
  auto parsed = jsonc::ParseCompacted(jsonc::Write(st.Data[key]));
  return parsed ? std::move(*parsed) : Json(nullptr);
}

// "2024-11-03T06:15:00Z" for the minute nearest to unix seconds t.
std::string utcMinute(int64_t t) {
  // Adding half a minute before the integer division rounds to the nearest minute: 89 becomes 60
  // and 90 becomes 120.
  const std::time_t secs = static_cast<std::time_t>((t + 30) / 60 * 60);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The end of a hold from the time it has left ("h:mm"); null when unreadable.
Json holdEnd(const std::optional<std::string>& left, int64_t nowSeconds) {
  if (!left) return nullptr;
  const auto colon = left->find(':');
  // Takes one to four characters of hours and exactly two of minutes: "1:30" has its colon at 1
  // and a size of 4. The limit on hours also keeps the sums below far from overflow.
  if (colon == std::string::npos || colon == 0 || colon + 3 != left->size() || colon > 4) return nullptr;
  int64_t hours = 0, minutes = 0;
  for (std::size_t i = 0; i < left->size(); ++i) {
    const char c = (*left)[i];
    if (i == colon) continue;
    if (c < '0' || c > '9') return nullptr;
    (i < colon ? hours : minutes) = (i < colon ? hours : minutes) * 10 + (c - '0');
  }
  // "1:30" adds 3600 + 1800 = 5400 seconds.
  return utcMinute(nowSeconds + hours * 3600 + minutes * 60);
}

// An entity id's object part, as Home Assistant writes them: lower-case letters and
// digits, one '_' for every run of anything else, none at the ends; "" when nothing
// is left.
std::string slug(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    c = common::LowerASCII(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += '_';
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

// A missing reading goes out as null, so it cannot be mistaken for 0 degrees.
Json temperature(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Built from the id and not the zone's name, so renaming a zone keeps its entity.
std::string zoneObject(const Topics& t, int64_t zone) {
  return "brasolo_" + t.HubId + "_zone_" + std::to_string(zone);
}

// For example "homeassistant/climate/brasolo_hub1_zone_3/config" with the default discovery prefix
// and the hub id "hub1".
std::string configTopic(const Topics& t, std::string_view component, const std::string& object) {
  return t.Discovery + "/" + std::string(component) + "/" + object + "/config";
}

// One entry of an entity's availability list: a state topic whose "online" member
// says whether what it describes answers.
Json availableWhenOnline(const std::string& stateTopic) {
  Json a = Json::object();
  a["topic"] = stateTopic;
  a["value_template"] = "{{ 'online' if value_json.online else 'offline' }}";
  return a;
}

// The hub as a device: the one the zones are reached through.
Json hubDevice(const Topics& t, const Publisher& pub, const std::string& firmware) {
  Json device = Json::object();
  device["identifiers"] = Json::array({"brasolo_" + t.HubId});
  device["name"] = "Heating hub " + t.HubId;
  device["model"] = "Quilmo hub";
  if (!firmware.empty()) device["sw_version"] = firmware;
  if (!pub.DashboardUrl.empty()) device["configuration_url"] = pub.DashboardUrl;
  return device;
}

// A zone as a device of its own, so that it can be placed in its room.
Json zoneDevice(const Topics& t, const Publisher& pub, const std::string& object, const std::string& name) {
  Json device = Json::object();
  device["identifiers"] = Json::array({object});
  device["name"] = name;
  device["model"] = "Quilmo zone";
  device["via_device"] = "brasolo_" + t.HubId;
  device["suggested_area"] = name;
  if (!pub.DashboardUrl.empty()) device["configuration_url"] = pub.DashboardUrl;
  return device;
}

// What every entity shares: its ids, its availability, its device and who publishes it.
// An entity is available while every one of its availability topics says so: the
// bridge's own status, and the states in `answering` (the hub's, a zone's), so that
// a stale reading is never shown as current.
// `entityId` is the entity id suggested for a new entity ("climate.brasolo_lounge");
// the name is the entity's own (null: the device's alone), which the server puts
// after the device's name.
Json entity(const Topics& t, const Publisher& pub, const std::string& object, const std::string& entityId,
            Json name, Json device, const std::vector<std::string>& answering) {
  Json bridge = Json::object();
  bridge["topic"] = t.Availability();
  bridge["payload_available"] = "online";
  bridge["payload_not_available"] = "offline";
  Json availability = Json::array({std::move(bridge)});
  for (const auto& topic : answering) availability.push_back(availableWhenOnline(topic));
  Json origin = Json::object();
  origin["name"] = "Brasolo";
  if (!pub.Version.empty()) origin["sw_version"] = pub.Version;
  if (!pub.DashboardUrl.empty()) origin["support_url"] = pub.DashboardUrl;
  Json e = Json::object();
  e["name"] = std::move(name);
  e["unique_id"] = object;
  e["default_entity_id"] = entityId;
  e["availability"] = std::move(availability);
  e["availability_mode"] = "all";
  e["device"] = std::move(device);
  e["origin"] = std::move(origin);
  return e;
}

Json binarySensor(Json e, const std::string& stateTopic, const std::string& member, const char* deviceClass) {
  e["state_topic"] = stateTopic;
  e["value_template"] = "{{ 'ON' if value_json." + member + " else 'OFF' }}";
  if (deviceClass) e["device_class"] = deviceClass;
  return e;
}

// Everything shown is read from the zone's one state message. The two command topics and the modes
// must match what ParseCommand accepts, or commands from the server are refused.
Json climate(const Topics& t, int64_t zone, Json e) {
  const std::string state = t.ZoneState(zone);
  const std::string commands = t.Base() + "/zone/" + std::to_string(zone);
  e["current_temperature_topic"] = state;
  e["current_temperature_template"] = "{{ value_json.temperature }}";
  e["temperature_state_topic"] = state;
  e["temperature_state_template"] = "{{ value_json.target }}";
  e["temperature_command_topic"] = commands + "/target/set";
  e["mode_state_topic"] = state;
  e["mode_state_template"] = "{{ 'off' if value_json.standby else 'heat' }}";
  e["mode_command_topic"] = commands + "/mode/set";
  e["modes"] = Json::array({"heat", "off"});
  e["action_topic"] = state;
  // Standby is tested first, so a zone in standby shows "off" even if heating is set.
  e["action_template"] =
      "{{ 'off' if value_json.standby else ('heating' if value_json.heating else 'idle') }}";
  // These limits only shape the control the server offers; ParseCommand does not check them.
  e["min_temp"] = 5;
  e["max_temp"] = 35;
  e["temp_step"] = 0.5;
  e["precision"] = 0.1;
  e["temperature_unit"] = "C";
  return e;
}

void put(Messages& m, std::string topic, const Json& payload) { m[std::move(topic)] = jsonc::Write(payload); }

}  // namespace

std::string Topics::ZoneState(int64_t zone) const {
  return Base() + "/zone/" + std::to_string(zone) + "/state";
}

std::string SafeId(std::string_view s) {
  std::string out;
  for (char c : s) {
    c = common::LowerASCII(c);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    out += keep ? c : '_';
  }
  return out.empty() ? "hub" : out;
}

Messages Describe(const Topics& t, const Publisher& pub, const server::StatusResult& st, bool hubOnline,
                  const Problems& problems) {
  Messages m;
  const Json live = replyOf(st, "live");
  const Json system = replyOf(st, "system");
  const std::string firmware = hub::Member<std::string>(system, "HUB_VERSION").value_or("");
  const int64_t now = static_cast<int64_t>(st.System.UTC);

  Json hubState = Json::object();
  hubState["online"] = hubOnline;
  hubState["firmware"] = firmware;
  hubState["ntp"] = st.System.NtpOn == "Running";
  hubState["holiday"] = hub::Member<bool>(live, "HUB_HOLIDAY").value_or(false);
  hubState["away"] = hub::Member<bool>(live, "HUB_AWAY").value_or(false);
  hubState["problem"] = problems.Hub;
  put(m, t.HubState(), hubState);
  const std::string hubObject = "brasolo_" + t.HubId + "_hub";
  const Json hub = hubDevice(t, pub, firmware);
  // The hub's connectivity is its own answer: it stays available while the hub is not.
  put(m, configTopic(t, "binary_sensor", hubObject + "_online"),
      binarySensor(
          entity(t, pub, hubObject + "_online", "binary_sensor.brasolo_hub_online", "Online", hub, {}),
          t.HubState(), "online", "connectivity"));
  Json fw =
      entity(t, pub, hubObject + "_firmware", "sensor.brasolo_hub_firmware", "Firmware", hub, {t.HubState()});
  fw["state_topic"] = t.HubState();
  fw["value_template"] = "{{ value_json.firmware }}";
  fw["entity_category"] = "diagnostic";
  put(m, configTopic(t, "sensor", hubObject + "_firmware"), fw);
  Json away = binarySensor(
      entity(t, pub, hubObject + "_away", "switch.brasolo_hub_away", "Away", hub, {t.HubState()}),
      t.HubState(), "away", nullptr);
  away["command_topic"] = t.AwayCommand();
  put(m, configTopic(t, "switch", hubObject + "_away"), away);
  // An open alert: available even while the hub is silent, which is one.
  put(m, configTopic(t, "binary_sensor", hubObject + "_problem"),
      binarySensor(
          entity(t, pub, hubObject + "_problem", "binary_sensor.brasolo_hub_problem", "Problem", hub, {}),
          t.HubState(), "problem", "problem"));
  // Set from the page, with its dates; here it is only shown.
  put(m, configTopic(t, "binary_sensor", hubObject + "_holiday"),
      binarySensor(entity(t, pub, hubObject + "_holiday", "binary_sensor.brasolo_hub_holiday", "Holiday", hub,
                          {t.HubState()}),
                   t.HubState(), "holiday", nullptr));

  const Json* devices = jsonc::Field(live, "devices");
  for (std::size_t i = 0; i < st.Live.Devices.size(); ++i) {
    const server::LiveDevice& d = st.Live.Devices[i];
    if (d.DeviceID <= 0) continue;  // no stable id to name it by
    std::optional<std::string> holdLeft;
    if (devices && devices->is_array() && i < devices->size())
      holdLeft = hub::Member<std::string>((*devices)[i], "HOLD_TIME");
    Json state = Json::object();
    state["name"] = d.ZoneName;
    // In °C, as the entities declare them, whatever unit the hub words them in.
    state["temperature"] = temperature(server::Celsius(d.ActualTemp, st.System.Fahrenheit()));
    state["target"] = temperature(server::Celsius(d.SetTemp, st.System.Fahrenheit()));
    state["heating"] = d.HeatOn;
    state["standby"] = d.Standby;
    state["hold"] = d.HoldOn;
    state["holdUntil"] = d.HoldOn ? holdEnd(holdLeft, now) : Json(nullptr);
    state["batteryLow"] = d.LowBattery;
    state["online"] = !d.Offline;
    state["problem"] = problems.Zones.count(d.ZoneName) > 0;
    put(m, t.ZoneState(d.DeviceID), state);

    const std::string object = zoneObject(t, d.DeviceID);
    const std::string zoneState = t.ZoneState(d.DeviceID);
    const std::vector<std::string> answering = {t.HubState(), zoneState};
    std::string zoneSlug = slug(d.ZoneName);
    zoneSlug = "brasolo_" + (zoneSlug.empty() ? "zone_" + std::to_string(d.DeviceID) : zoneSlug);
    const Json device = zoneDevice(t, pub, object, d.ZoneName);
    put(m, configTopic(t, "climate", object),
        climate(t, d.DeviceID, entity(t, pub, object, "climate." + zoneSlug, nullptr, device, answering)));
    Json battery = entity(t, pub, object + "_battery", "binary_sensor." + zoneSlug + "_battery",
                          "Battery low", device, answering);
    battery["entity_category"] = "diagnostic";
    put(m, configTopic(t, "binary_sensor", object + "_battery"),
        binarySensor(std::move(battery), zoneState, "batteryLow", "battery"));
    // The thermostat's connectivity says itself when it is offline: only the hub's
    // silence makes it unknown.
    Json online = entity(t, pub, object + "_online", "binary_sensor." + zoneSlug + "_online", "Online",
                         device, {t.HubState()});
    online["entity_category"] = "diagnostic";
    put(m, configTopic(t, "binary_sensor", object + "_online"),
        binarySensor(std::move(online), zoneState, "online", "connectivity"));
    put(m, configTopic(t, "binary_sensor", object + "_problem"),
        binarySensor(entity(t, pub, object + "_problem", "binary_sensor." + zoneSlug + "_problem", "Problem",
                            device, {t.HubState()}),
                     zoneState, "problem", "problem"));
    put(m, configTopic(t, "binary_sensor", object + "_heating"),
        binarySensor(entity(t, pub, object + "_heating", "binary_sensor." + zoneSlug + "_heating", "Heating",
                            device, answering),
                     zoneState, "heating", "heat"));
    // A sensor of its own: the server keeps long-term statistics for sensors only.
    Json temp = entity(t, pub, object + "_temperature", "sensor." + zoneSlug + "_temperature", "Temperature",
                       device, answering);
    temp["state_topic"] = zoneState;
    temp["value_template"] = "{{ value_json.temperature }}";
    temp["device_class"] = "temperature";
    temp["state_class"] = "measurement";
    temp["unit_of_measurement"] = "°C";
    put(m, configTopic(t, "sensor", object + "_temperature"), temp);
    Json hold = entity(t, pub, object + "_hold_until", "sensor." + zoneSlug + "_hold_until", "Hold until",
                       device, answering);
    hold["state_topic"] = zoneState;
    hold["value_template"] = "{{ value_json.holdUntil if value_json.holdUntil else None }}";
    hold["device_class"] = "timestamp";
    put(m, configTopic(t, "sensor", object + "_hold_until"), hold);
    Json cancel = entity(t, pub, object + "_cancel_hold", "button." + zoneSlug + "_cancel_hold",
                         "Cancel hold", device, answering);
    cancel["command_topic"] = t.Base() + "/zone/" + std::to_string(d.DeviceID) + "/hold/set";
    cancel["payload_press"] = "cancel";
    put(m, configTopic(t, "button", object + "_cancel_hold"), cancel);
  }
  return m;
}

void InHubUnit(Command& c) {
  if (c.Action != "setTemp") return;
  // What is no number stays as it came, for the action to refuse in its own words.
  if (const auto celsius = server::temperature(c.Params, "temp"))
    c.Params["temp"] = jsonc::Number(std::round(*celsius * 1.8 + 32));
}

common::Result<Command> ParseCommand(const Topics& t, std::string_view topic, std::string_view payload) {
  if (topic == t.AwayCommand()) {
    if (payload != "ON" && payload != "OFF") return common::Error("away must be ON or OFF");
    Command c;
    c.Action = "away";
    c.Params = Json::object();
    c.Params["on"] = payload == "ON";
    return c;
  }
  const std::string lead = t.Base() + "/zone/";
  if (topic.substr(0, lead.size()) != lead) return common::Error("not a command topic");
  topic.remove_prefix(lead.size());
  const auto slash = topic.find('/');
  const std::string_view id = topic.substr(0, slash);
  const std::string_view what = slash == std::string_view::npos ? "" : topic.substr(slash + 1);
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string_view::npos)
    return common::Error("no zone " + std::string(id));
  Command c;
  c.Zone = std::stoll(std::string(id));
  c.Params = Json::object();
  if (what == "target/set") {
    c.Action = "setTemp";
    // As the page sends it: the action itself judges the number and its range. The
    // page offers only steps of 0.5 °C, and so does the climate entity (temp_step).
    const std::string text(payload.substr(0, 64));
    char* end = nullptr;
    const double t = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    if (std::isfinite(t) && end && *end == '\0' && std::round(t * 2) != t * 2)
      return common::Error(text + " °C is not in steps of 0.5 °C");
    c.Params["temp"] = text;
  } else if (what == "mode/set") {
    if (payload != "heat" && payload != "off") return common::Error("mode must be heat or off");
    c.Action = "standby";
    c.Params["on"] = payload == "off";
  } else if (what == "hold/set") {
    if (payload != "cancel") return common::Error("hold takes only cancel");
    c.Action = "cancelHold";
  } else {
    return common::Error("unknown command " + std::string(what));
  }
  return c;
}

}  // namespace mqtt
