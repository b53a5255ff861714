// Argument checks shared by the command handlers, and the dispatch of a command
// object to its handler.

#include <cmath>

#include "commands.hpp"

namespace sim {

// Checks JSON arguments and routes a command to its handler. Handle takes the name, finds it in
// the table, advances the house and then runs the handler. The checking helpers end a handler
// early by throwing Reject, which Handle turns into an error reply. A throw rolls nothing back, so
// the order of checks and changes inside a handler matters.
void reject(std::string message) { throw Reject{std::move(message)}; }

Json ok(const std::string& result) {
  Json j = Json::object();
  j["result"] = result;
  return j;
}

const Json& item(const Json& arg, std::size_t i, const char* what) {
  if (!arg.is_array() || arg.size() <= i) reject(std::string("missing ") + what);
  return arg[i];
}

double number(const Json& v, double lo, double hi, const char* what) {
  if (!v.is_number()) reject(std::string(what) + " must be a number");
  const double d = v.get<double>();
  // Negating the range test also refuses NaN, for which both comparisons are false.
  if (!(d >= lo && d <= hi)) reject(std::string(what) + " out of range");
  return d;
}

int integer(const Json& v, int lo, int hi, const char* what) {
  const double d = number(v, lo, hi, what);
  if (d != std::floor(d)) reject(std::string(what) + " must be a whole number");
  return static_cast<int>(d);
}

std::string text(const Json& v, const char* what) {
  if (!v.is_string() || v.get<std::string>().empty()) reject(std::string(what) + " required");
  return v.get<std::string>();
}

// The reference points into h.zones, so it holds only until that vector grows or shrinks.
Zone& zoneNamed(House& h, const std::string& name) {
  for (auto& z : h.zones)
    if (z.name == name) return z;
  reject("zone not found: " + name);
}

std::vector<Zone*> zonesIn(House& h, const Json& v) {
  if (!v.is_array() || v.empty()) reject("zones must be an array of zone names");
  std::vector<Zone*> out;
  // An unknown name throws here, so callers get a complete list or none; a repeated name gives the
  // same pointer twice.
  for (const auto& n : v) out.push_back(&zoneNamed(h, text(n, "zone name")));
  return out;
}

std::vector<Zone*> namedZones(House& h, const Json& v) {
  if (v.is_string()) return {&zoneNamed(h, text(v, "zone name"))};
  return zonesIn(h, v);
}

int64_t now(const House& h) { return static_cast<int64_t>(HubUtc(h)); }

std::string CommandName(const Json& command) {
  if (!command.is_object() || command.size() != 1) return "";
  return command.begin().key();
}

Json Handle(House& h, const Json& command) {
  // Filled on the first call and shared by later ones.
  static const Table table = [] {
    Table t;
    AddReadCommands(t);
    AddZoneCommands(t);
    AddHubCommands(t);
    return t;
  }();
  const std::string name = CommandName(command);
  Json err = Json::object();
  if (name.empty()) {
    err["error"] = "a command is an object with one member";
    return err;
  }
  const auto it = table.find(name);
  if (it == table.end()) {
    err["error"] = "unknown command " + name;
    return err;
  }
  // Handlers must see the house as it is now; malformed and unknown commands return before this
  // step.
  Advance(h);
  try {
    return it->second(h, command.begin().value());
  } catch (const Reject& r) {
    err["error"] = r.message;
    return err;
  } catch (const std::exception& e) {
    err["error"] = std::string("internal error: ") + e.what();
    return err;
  }
}

}  // namespace sim
