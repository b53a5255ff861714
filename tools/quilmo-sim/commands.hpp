#pragma once
// The hub's command set: each command name maps to a handler that reads its
// argument, changes the house and builds the reply. Bad arguments are answered
// with an "error" member, as the real device does.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "house.hpp"

namespace sim {

using Handler = std::function<Json(House&, const Json& arg)>;
using Table = std::map<std::string, Handler>;

// The reply to one command object (any JSON value) received by the hub.
Json Handle(House& h, const Json& command);
// The name of a well-formed command, or empty.
std::string CommandName(const Json& command);

// --- shared by the handlers (args.cpp) ---

// An argument failed its checks: the reply is {"error": message}. Thrown by the
// helpers below and caught in Handle only.
struct Reject {
  std::string message;
};
[[noreturn]] void reject(std::string message);

Json ok(const std::string& result);
const Json& item(const Json& arg, std::size_t i, const char* what);
double number(const Json& v, double lo, double hi, const char* what);
int integer(const Json& v, int lo, int hi, const char* what);
std::string text(const Json& v, const char* what);
Zone& zoneNamed(House& h, const std::string& name);
// A JSON array of zone names (all must exist).
std::vector<Zone*> zonesIn(House& h, const Json& v);
// A zone name, or an array of names.
std::vector<Zone*> namedZones(House& h, const Json& v);
int64_t now(const House& h);  // hub UTC seconds

// Temperatures as the hub speaks them, in its unit (°F once set to F), while the
// house keeps °C: Shown gives a °C value in the hub's unit, rounded to a tenth;
// Taken reads one back; temperature() reads a number in the hub's unit that must
// lie within [loC, hiC] °C as that unit words the limits, and gives it in °C.
double Shown(const House& h, double c);
double Taken(const House& h, double v);
double temperature(const House& h, const Json& v, double loC, double hiC, const char* what);
// A schedule (day → level → [time, temperature]) with its temperatures shown in,
// or taken from, the hub's unit.
Json ScheduleShown(const House& h, const Json& s);
Json ScheduleTaken(const House& h, const Json& s);

// --- the commands, by family ---
void AddReadCommands(Table& t);  // replies.cpp
void AddZoneCommands(Table& t);  // zone_commands.cpp
void AddHubCommands(Table& t);   // hub_commands.cpp

}  // namespace sim
