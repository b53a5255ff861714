// Argument checks shared by the command handlers, and the dispatch of a command
// object to its handler.

#include <cmath>

#include "commands.hpp"

namespace sim {

// Never returns: the throw ends the handler, and Handle turns the message into an error reply. The
// checks below rely on that and need no return after it.
void reject(std::string message) { throw Reject{std::move(message)}; }

Json ok(const std::string& result) {
  Json j = Json::object();
  j["result"] = result;
  return j;
}

// The result refers into arg, which must outlive it.
const Json& item(const Json& arg, std::size_t i, const char* what) {
  if (!arg.is_array() || arg.size() <= i) reject(std::string("missing ") + what);
  return arg[i];
}

double number(const Json& v, double lo, double hi, const char* what) {
  if (!v.is_number()) reject(std::string(what) + " must be a number");
  const double d = v.get<double>();
  // Written as a negated range so that NaN, for which every comparison is false, is refused too.
  if (!(d >= lo && d <= hi)) reject(std::string(what) + " out of range");
  return d;
}

int integer(const Json& v, int lo, int hi, const char* what) {
  const double d = number(v, lo, hi, what);
  // 21.0 passes and 21.5 does not. The range was checked first, so the cast below fits an int.
  if (d != std::floor(d)) reject(std::string(what) + " must be a whole number");
  return static_cast<int>(d);
}

std::string text(const Json& v, const char* what) {
  if (!v.is_string() || v.get<std::string>().empty()) reject(std::string(what) + " required");
  return v.get<std::string>();
}

Zone& zoneNamed(House& h, const std::string& name) {
  for (auto& z : h.zones)
    if (z.name == name) return z;
  reject("zone not found: " + name);
}

std::vector<Zone*> zonesIn(House& h, const Json& v) {
  if (!v.is_array() || v.empty()) reject("zones must be an array of zone names");
  std::vector<Zone*> out;
  // The pointers lead to the house's own zones, so changes through them last. One unknown name
  // rejects the whole list; a name given twice appears twice.
  for (const auto& n : v) out.push_back(&zoneNamed(h, text(n, "zone name")));
  return out;
}

std::vector<Zone*> namedZones(House& h, const Json& v) {
  if (v.is_string()) return {&zoneNamed(h, text(v, "zone name"))};
  return zonesIn(h, v);
}

int64_t now(const House& h) { return static_cast<int64_t>(HubUtc(h)); }

std::string CommandName(const Json& command) {
  // An empty name stands for a malformed command, and Handle answers it with an error.
  if (!command.is_object() || command.size() != 1) return "";
  return command.begin().key();
}

Json Handle(House& h, const Json& command) {
  // Built on the first call and kept for later ones.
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
  // Comes after the lookup, so an unknown command is answered without advancing the house.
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

double Shown(const House& h, double c) { return h.unit == "F" ? std::round((c * 1.8 + 32) * 10) / 10 : c; }

double Taken(const House& h, double v) { return h.unit == "F" ? (v - 32) / 1.8 : v; }

double temperature(const House& h, const Json& v, double loC, double hiC, const char* what) {
  // The limits are given in Celsius and converted to the house's unit before the check: 5 to 35
  // becomes 41 to 95 for F. The result is Celsius again.
  return Taken(h, number(v, Shown(h, loC), Shown(h, hiC), what));
}

namespace {

Json scheduleWith(const Json& s, const std::function<double(double)>& f) {
  // Expects days holding levels, each an array with the temperature second. Anything of another
  // shape is passed on unchanged.
  if (!s.is_object()) return s;
  Json out = s;
  for (auto& [day, row] : out.items()) {
    if (!row.is_object()) continue;
    for (auto& [level, l] : row.items())
      if (l.is_array() && l.size() >= 2 && l[1].is_number()) l[1] = f(l[1].get<double>());
  }
  return out;
}

}  // namespace

Json ScheduleShown(const House& h, const Json& s) {
  if (h.unit != "F") return s;
  return scheduleWith(s, [&](double c) { return Shown(h, c); });
}

Json ScheduleTaken(const House& h, const Json& s) {
  if (h.unit != "F") return s;
  // Hundredths are fine enough to come back unchanged: 70 F is stored as 21.11 C and shown as 70.0
  // again.
  return scheduleWith(s, [&](double v) { return std::round(Taken(h, v) * 100) / 100; });
}

}  // namespace sim
