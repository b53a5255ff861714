// The table of actions: what each action reads from the request, the hub
// command(s) it sends, the word its reply must hold and what it returns.
// Every handler validates all of its parameters, in the order listed, before it
// sends anything.

#include <chrono>
#include <ctime>

#include "common/msgfmt.hpp"
#include "hub/hub.hpp"
#include "server/actions_rules.hpp"

namespace server {

namespace {

using jsonc::Json;
using Result = common::Result<Json>;
using Table = std::map<std::string, ActionFn, std::less<>>;

// One HOLD per zone, in the order given, each naming its zone twice. The first
// failure ends the action: earlier zones keep their hold, later ones are not sent.
Result holdEach(hub::Hub& h, const std::vector<std::string>& names, const Json& temp, const Json& hours,
                const Json& minutes) {
  // Collects one reply per zone, so the action's result is an array even for a single zone.
  // Callers pass a list from zones, which is non-empty and free of duplicates, so a zone is held
  // once per action.
  Json replies = Json::array();
  for (const auto& z : names) {
    Json order = Json::object();  // members in ascending name order
    order["hours"] = hours;
    order["id"] = z;
    order["minutes"] = minutes;
    order["temp"] = temp;
    // The zone goes in as "id" inside the order and again as a one-element array beside it. Two
    // zones therefore mean two exchanges, each judged by itself for the word "hold".
    auto r = run(h, hub::Command("HOLD", Json::array({order, zoneArray({z})})), {"hold"});
    if (!r) return r.error();
    replies.push_back(std::move(*r));
  }
  return replies;
}

// A handler that sends one fixed command without parameters.
ActionFn noArgs(std::string name, std::string word) {
  // Captures by copy: the handler lives in the static table long after the factory's arguments are
  // gone.
  return [=](hub::Hub& h, const Params&) { return run(h, hub::Command(name, 0), {word}); };
}

// A handler that sends on: 0 or off: 0 after the flag "on".
ActionFn onOff(std::string on, std::string off, std::string word) {
  return [=](hub::Hub& h, const Params& p) {
    // A missing "on" counts as off, as does any value truthy does not accept, such as the string
    // "yes". The same word is expected for both commands.
    return run(h, hub::Command(truthy(member(p, "on")) ? on : off, 0), {word});
  };
}

// A handler for the renames: command: [from, to].
ActionFn titleChange(std::string command, std::vector<std::string> words) {
  // An empty word list makes expect accept any reply without an error, which is how renameZone
  // uses it.
  return [=](hub::Hub& h, const Params& p) -> Result {
    // text trims both names, so a name of nothing but white space is rejected as missing. Zone
    // names read through zones are not trimmed.
    const std::string from = text(p, "from"), to = text(p, "to");
    if (from.empty() || to.empty()) return common::Error("from/to required");
    return run(h, hub::Command(command, Json::array({from, to})), words);
  };
}

bool fourDigits(const std::string& s) {
  if (s.size() != 4) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void addZoneControl(Table& t) {
  // A value beyond 35 can still pass as °F: 68 lies within 41..95, the same limits converted, and
  // is accepted if the hub reports F. tempNum returns the number unconverted.
  t["setTemp"] = [](hub::Hub& h, const Params& p) -> Result {
    auto temp = tempNum(h, p, "temp", 5, 35);
    if (!temp) return temp.error();
    auto z = zones(p);
    if (!z) return z.error();
    return run(h, hub::Command("SET_TEMP", Json::array({*temp, zoneArray(*z)})), {"temperature was set"});
  };
  // Hours and minutes are optional and fall back to 0 separately, so a request with only
  // "minutes": 30 holds for 0 hours 30 minutes. The limits are inclusive.
  t["hold"] = [](hub::Hub& h, const Params& p) -> Result {
    auto temp = tempNum(h, p, "temp", 5, 35);
    if (!temp) return temp.error();
    auto hours = numDefault(p, "hours", 0, 99, 0);
    if (!hours) return hours.error();
    auto minutes = numDefault(p, "minutes", 0, 59, 0);
    if (!minutes) return minutes.error();
    auto z = zones(p);
    if (!z) return z.error();
    return holdEach(h, *z, *temp, *hours, *minutes);
  };
  t["cancelHold"] = [](hub::Hub& h, const Params& p) -> Result {
    auto z = zones(p);
    if (!z) return z.error();
    // Cancelling goes out as an ordinary HOLD with a duration of zero. The 20 only fills the
    // order's "temp" member and does not come from the request.
    return holdEach(h, *z, 20, 0, 0);
  };
  // The argument order is on-command, expected word, off-command, unlike onOff, which takes both
  // commands first. All are strings, so a swap would compile.
  t["standby"] = onOffZones("FROST_ON", "frost", "FROST_OFF");
  t["timer"] = onOffZones("TIMER_ON", "timer", "TIMER_OFF");
  t["lock"] = [](hub::Hub& h, const Params& p) -> Result {
    // The PIN as its value prints: a number keeps its digits, a fraction its point.
    const Json* pin = member(p, "pin");
    // A PIN starting with zero has to arrive as a string, because a JSON number cannot be written
    // with a leading zero. "0123" passes as four characters.
    const std::string digits = pin ? msgfmt::Value(*pin) : "";
    if (!fourDigits(digits)) return common::Error("PIN must be 4 digits");
    auto z = zones(p);
    if (!z) return z.error();
    Json code = Json::array();
    // The hub command carries the digits as separate integers: "0123" becomes [0,1,2,3].
    // Subtracting '0' relies on fourDigits having accepted the text.
    for (char c : digits) code.push_back(c - '0');
    return run(h, hub::Command("LOCK", Json::array({code, zoneArray(*z)})), {"lock"});
  };
  t["unlock"] = [](hub::Hub& h, const Params& p) -> Result {
    auto z = zones(p);
    if (!z) return z.error();
    return run(h, hub::Command("UNLOCK", zoneArray(*z)), {"unlock"});
  };
  t["renameZone"] = titleChange("ZONE_TITLE", {});
}

void addZoneSettings(Table& t) {
  // The trailing true marks a temperature, letting tempNum also accept the limits in °F (41 to
  // 62.6 here). Entries without it, such as setDiff, take the plain number within the limits
  // shown.
  t["setFrost"] = zoneValue("temp", 5, 17, "set", "SET_FROST", true);
  t["setDiff"] = zoneValue("value", 0, 3, "set", "SET_DIFF");
  t["setDelay"] = zoneValue("value", 0, 15, "set", "SET_DELAY");
  t["setPreheat"] = zoneValue("value", 0, 5, "set", "SET_PREHEAT");
  // The empty word means the reply's text is not examined; only an error from the exchange or in
  // the reply fails the action.
  t["setFloor"] = zoneValue("value", 20, 40, "", "SET_FLOOR", true);
  t["setUserLimit"] = zoneValue("value", 0, 35, "limit", "USER_LIMIT", true);
  // Takes a single "zone" string, not the "zones" list, and wraps it in an array for the command.
  // The levels object is forwarded with its contents unchecked.
  t["setComfortLevels"] = [](hub::Hub& h, const Params& p) -> Result {
    const std::string zone = text(p, "zone");
    const Json* levels = member(p, "levels");
    if (zone.empty() || !levels || !levels->is_object()) return common::Error("zone and levels required");
    return run(h, hub::Command("SET_COMFORT_LEVELS", Json::array({*levels, zoneArray({zone})})), {});
  };
}

void addProfiles(Table& t) {
  t["runProfile"] = [](hub::Hub& h, const Params& p) -> Result {
    auto id = num(p, "profileId", 1, 999);
    if (!id) return id.error();
    auto z = zones(p);
    if (!z) return z.error();
    // The range check runs on the double before the cast, so 999.5 is refused while 12.7 is sent
    // as 12. The cast also makes the id an integer in the command.
    return run(h, hub::Command("RUN_PROFILE_ID", Json::array({static_cast<int>(*id), zoneArray(*z)})),
               {"profile"});
  };
  t["clearProfile"] = [](hub::Hub& h, const Params& p) -> Result {
    auto z = zones(p);
    if (!z) return z.error();
    return run(h, hub::Command("CLEAR_CURRENT_PROFILE", zoneArray(*z)), {"profile"});
  };
  t["storeProfile"] = [](hub::Hub& h, const Params& p) -> Result {
    const std::string name = text(p, "name");
    const Json* info = member(p, "info");
    // "info" may be any JSON value except null, and it is passed on as received. An absent member
    // and an explicit null get the same message.
    if (name.empty() || !info || info->is_null()) return common::Error("name and info required");
    Json profile = Json::object();  // members in ascending name order
    profile["info"] = *info;
    profile["name"] = name;
    return run(h, hub::Command("STORE_PROFILE", std::move(profile)), {});
  };
  t["deleteProfile"] = [](hub::Hub& h, const Params& p) -> Result {
    const std::string name = text(p, "name");
    if (name.empty()) return common::Error("name required");
    return run(h, hub::Command("CLEAR_PROFILE", name), {"profile"});
  };
  t["renameProfile"] = titleChange("PROFILE_TITLE", {"profile"});
}

void addAwayAndHoliday(Table& t) {
  t["away"] = onOff("AWAY_ON", "AWAY_OFF", "away");
  // Both stamps are built before the command is sent, so a bad end date sends nothing. For
  // example, "2024-12-20T17:30" becomes "173000201224": time first, then day, month and two-digit
  // year.
  t["holiday"] = [](hub::Hub& h, const Params& p) -> Result {
    auto start = holidayStamp(text(p, "start"));
    if (!start) return start.error();
    auto end = holidayStamp(text(p, "end"));
    if (!end) return end.error();
    return run(h, hub::Command("HOLIDAY", Json::array({*start, *end})), {});
  };
  t["cancelHoliday"] = noArgs("CANCEL_HOLIDAY", "holiday");
}

void addFormatsAndClock(Table& t) {
  t["setFormat"] = [](hub::Hub& h, const Params& p) -> Result {
    const std::string format = text(p, "format");
    // The comparison is exact and case-sensitive after text has trimmed the value, so "7day" is
    // refused.
    if (format != "NONPROGRAMMABLE" && format != "24HOURSFIXED" && format != "5DAY/2DAY" && format != "7DAY")
      return common::Error("format must be one of NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY, 7DAY");
    return run(h, hub::Command("SET_FORMAT", format), {"format"});
  };
  t["setTempFormat"] = [](hub::Hub& h, const Params& p) -> Result {
    const std::string unit = text(p, "unit");
    if (unit != "C" && unit != "F") return common::Error("unit must be C or F");
    return run(h, hub::Command("SET_TEMP_FORMAT", unit), {"format"});
  };
  t["timezone"] = [](hub::Hub& h, const Params& p) -> Result {
    auto tz = num(p, "tz", -12, 14);
    if (!tz) return tz.error();
    // The offset is sent without a cast, so a fractional one such as 5.5 keeps its fraction.
    return run(h, hub::Command("TIME_ZONE", *tz), {"timezone"});
  };
  t["dst"] = [](hub::Hub& h, const Params& p) -> Result {
    std::string region = text(p, "region");
    // An absent region, an empty one and one that is not a string all become "UK", since text
    // returns "" for each.
    if (region.empty()) region = "UK";
    if (region != "UK" && region != "EU" && region != "NZ")
      return common::Error("region must be UK, EU or NZ");
    // The region has been checked by now even when switching off, where the command carries 0
    // instead. An unknown region therefore fails the action in both directions.
    if (truthy(member(p, "on"))) return run(h, hub::Command("DST_ON", region), {"dst"});
    return run(h, hub::Command("DST_OFF", 0), {"dst"});
  };
  t["ntp"] = onOff("NTP_ON", "NTP_OFF", "ntp");
  t["setDateTime"] = [](hub::Hub& h, const Params& p) -> Result {
    struct Field {
      const char* Name;
      double Min, Max;
    };
    static const Field fields[] = {
        {"year", 2020, 2099}, {"month", 1, 12}, {"day", 1, 31}, {"hour", 0, 23}, {"minute", 0, 59}};
    // The positions follow the order of fields, and the call to setDateTime below relies on it.
    // Adding or moving a field means changing the array size, the loop bound and that call
    // together.
    int v[5];
    for (int i = 0; i < 5; ++i) {
      // The limits apply before truncation: a minute of 59.5 is refused, while 58.9 becomes 58.
      auto n = num(p, fields[i].Name, fields[i].Min, fields[i].Max);
      if (!n) return n.error();
      v[i] = static_cast<int>(*n);  // truncated toward zero
    }
    return setDateTime(h, v[0], v[1], v[2], v[3], v[4]);
  };
  t["syncTimeFromPc"] = [](hub::Hub& h, const Params&) -> Result {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Local time here is that of the machine running this server, not of the browser that sent the
    // request.
    std::tm local{};
    localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0, so March 2025 is held as 125 and 2. The
    // seconds are dropped. The date goes out before the time, so a failure of the second command
    // leaves the date already set.
    return setDateTime(h, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  };
}

void addService(Table& t) {
  t["identify"] = noArgs("IDENTIFY", "flash");
  t["setChannel"] = [](hub::Hub& h, const Params& p) -> Result {
    auto channel = num(p, "channel", 11, 26);
    if (!channel) return channel.error();
    return run(h, hub::Command("SET_CHANNEL", static_cast<int>(*channel)), {"channel"});
  };
  // Passed to the hub as it is, and never judged: an "error" in the reply is
  // still the answer the user asked for.
  t["raw"] = [](hub::Hub& h, const Params& p) -> Result {
    // An object is taken directly and a string is decoded as JSON. Any other type, or no member,
    // leaves command null, and FromObject then decides.
    const Json* c = member(p, "command");
    Json command;
    if (c && c->is_object()) {
      command = *c;
    } else if (c && c->is_string()) {
      // decodeParams also sets the rules for the string form: "null" becomes an empty object, and
      // an array is an error.
      auto decoded = decodeParams(c->get_ref<const std::string&>());
      if (!decoded) return common::Error("command is not valid JSON: " + decoded.error().Message());
      command = std::move(*decoded);
    }
    auto checked = hub::Command::FromObject(command);
    if (!checked) return checked.error();
    // Sends directly instead of through run, so expect never judges the reply. A failed exchange
    // still fails the action, because embed passes its error on.
    return embed(h.Send(*checked));
  };
}

}  // namespace

const std::map<std::string, ActionFn, std::less<>>& actionTable() {
  // The language guarantees that a local static is initialised once, even with concurrent first
  // calls. The names are assigned with operator[], so a name used twice would silently keep only
  // the later handler.
  static const Table table = [] {
    Table t;
    addZoneControl(t);
    addZoneSettings(t);
    addProfiles(t);
    addAwayAndHoliday(t);
    addFormatsAndClock(t);
    addService(t);
    return t;
  }();
  return table;
}

}  // namespace server
