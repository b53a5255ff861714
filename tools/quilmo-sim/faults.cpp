// Fault switches and the control commands that change them at run time.

#include "faults.hpp"

#include "commands.hpp"

namespace sim {

// Turns the fault switches into JSON and back, pads replies to a wanted size, keeps the latest
// command texts and answers the SIM_ control commands. Control is the way in: it picks the command
// by name and works on the House, Faults and Traffic its caller passes by reference. Failed checks
// throw Reject, which Control itself catches and turns into an "error" reply.
Json ToJson(const Faults& f) {
  Json j = Json::object();
  j["delayMs"] = f.delayMs;
  j["silent"] = f.silent;
  j["drop"] = f.drop;
  j["garbage"] = f.garbage;
  j["noNul"] = f.noNul;
  j["replyBytes"] = f.replyBytes;
  j["fail"] = f.fail;
  j["failText"] = f.failText;
  j["firmwareReply"] = f.firmwareReply;
  j["only"] = f.only;
  return j;
}

// Members are collected in a fresh Faults, so a missing one falls back to its default and an empty
// object switches everything off. An unknown name, wrong type or number out of range ends the
// loop: delayMs 600001 gives "bad fault member delayMs".
std::string FaultsFromJson(const Json& j, Faults& out) {
  Faults f;
  for (const auto& [k, v] : j.items()) {
    if (k == "delayMs" && v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= 600000)
      f.delayMs = v.get<int>();
    else if (k == "replyBytes" && v.is_number_integer() && v.get<int64_t>() >= 0 &&
             v.get<int64_t>() <= kMaxReplyBytes)
      f.replyBytes = v.get<int64_t>();
    else if ((k == "silent" || k == "drop" || k == "garbage" || k == "noNul") && v.is_boolean())
      (k == "silent"    ? f.silent
       : k == "drop"    ? f.drop
       : k == "garbage" ? f.garbage
                        : f.noNul) = v.get<bool>();
    else if ((k == "fail" || k == "failText" || k == "firmwareReply" || k == "only") && v.is_string())
      (k == "fail"       ? f.fail
       : k == "failText" ? f.failText
       : k == "only"     ? f.only
                         : f.firmwareReply) = v.get<std::string>();
    else
      return "bad fault member " + k;
  }
  // The only write to out, reached once every member has passed, so a bad object leaves the
  // current faults as they were.
  out = f;
  return "";
}

std::string Pad(std::string reply, int64_t bytes) {
  const auto want = static_cast<std::size_t>(std::max<int64_t>(bytes, 0));
  if (reply.size() >= want || reply.empty()) return reply;
  if (reply.front() != '{' || reply.back() != '}') {
    const std::size_t unit = reply.size();
    reply.reserve(want);
    while (reply.size() < want) reply.append(reply, 0, std::min(unit, want - reply.size()));
    return reply;
  }
  // An object that already has members needs a comma before "pad"; "{}", two characters long, does
  // not.
  const std::string head = reply.size() > 2 ? ",\"pad\":\"" : "\"pad\":\"";
  // The old closing brace is counted in reply.size() and written again at the end. For "{}" and 20
  // bytes: 2 + 7 + 1 = 10 fixed, so ten x's make exactly 20.
  const std::size_t fixed = reply.size() + head.size() + 1;  // + closing quote
  if (fixed >= want) return reply;
  reply.pop_back();
  reply.reserve(want);
  reply += head;
  reply.append(want - fixed, 'x');
  reply += "\"}";
  return reply;
}

void Traffic::Record(std::string text) {
  ++count;
  commands.push_back(std::move(text));
  while (commands.size() > 1000) commands.pop_front();
}

namespace {

Json zoneOverride(House& h, const Json& arg) {
  if (!arg.is_object()) reject("SIM_ZONE needs an object");
  Zone& z = zoneNamed(h, text(arg.value("name", Json()), "name"));
  if (arg.contains("offline")) {
    const bool off = arg["offline"].is_boolean() && arg["offline"].get<bool>();
    // Must run before offlineUntil is cleared below, since a nonzero value is what shows that the
    // zone was offline and now re-joins.
    if (!off && z.offlineUntil != 0) Rejoin(z);
    z.forcedOffline = off;
    z.offlineUntil = off ? now(h) + 365LL * 86400 : 0;
  }
  if (arg.contains("lowBattery"))
    z.lowBattery = arg["lowBattery"].is_boolean() && arg["lowBattery"].get<bool>();
  if (arg.contains("windowOpen"))
    z.windowOpen = arg["windowOpen"].is_boolean() && arg["windowOpen"].get<bool>();
  if (arg.contains("temp")) z.temp = number(arg["temp"], -5, 40, "temp");
  // °C per hour its radiators add: 0 is a stuck valve, a radiator that cannot keep up.
  if (arg.contains("power")) z.power = number(arg["power"], 0, 20, "power");
  return ok("zone changed");
}

}  // namespace

std::optional<Json> Control(const std::string& name, const Json& arg, House& h, Faults& f, Traffic& t) {
  try {
    if (name == "SIM_FAULTS") {
      if (arg.is_object())
        if (std::string why = FaultsFromJson(arg, f); !why.empty()) reject(why);
      return ToJson(f);
    }
    if (name == "SIM_LOG") {
      Json j = Json::object();
      j["count"] = t.count;
      j["maxOpen"] = t.maxOpen;
      j["commands"] = Json::array();
      for (const auto& c : t.commands) j["commands"].push_back(c);
      return j;
    }
    if (name == "SIM_CLEAR") {
      t.count = 0;
      t.commands.clear();
      // Connections still open keep counting, so the new peak starts from them and not from zero.
      t.maxOpen = t.open;
      return ok("cleared");
    }
    if (name == "SIM_ZONE") {
      // Plays the time passed so far under the zone's old state, before the override changes it.
      Advance(h);
      return zoneOverride(h, arg);
    }
    if (name == "SIM_HUB") {
      if (!arg.is_object() || !arg.contains("clockOffset")) reject("SIM_HUB needs clockOffset");
      h.clockOffset = number(arg["clockOffset"], -1e9, 1e9, "clockOffset");
      return ok("hub changed");
    }
  } catch (const Reject& r) {
    Json e = Json::object();
    e["error"] = r.message;
    return e;
  }
  return std::nullopt;
}

}  // namespace sim
