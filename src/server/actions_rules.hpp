#pragma once
// What the action handlers share: the handler signature, the parameter rules
// (numbers, zone lists, on/off flags, holiday dates), judging a hub reply, the
// date-then-time sequence, and the two handler factories.
// Internal to the action endpoint; declared here for the catalogue and the tests.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "hub/hub.hpp"

namespace server {

// The request body as decoded: a JSON object whose numbers are all doubles and
// whose objects have their members in ascending name order at every depth (see
// decodeParams), so that values passed on to the hub are written the same way
// whatever order the browser used.
using Params = jsonc::Json;

// Every action handler: validates its parameters, sends its command(s) and returns
// the result for the response's "result" member, or the message for "error".
using ActionFn = std::function<common::Result<jsonc::Json>(hub::Hub& h, const Params& p)>;

// The table of actions, built once on first use and never changed: 33 entries,
// looked up by exact name.
const std::map<std::string, ActionFn, std::less<>>& actionTable();

// Decodes a body into Params: one JSON value that is an object (or null, which
// gives an empty object). The error describes the JSON fault.
common::Result<Params> decodeParams(std::string_view text);

// Sends the command, judges the reply with expect, and gives it as a value to
// embed in the action's result.
common::Result<jsonc::Json> run(hub::Hub& h, const hub::Command& command,
                                const std::vector<std::string>& words);

// Judges one exchange: the hub client's error unchanged; the reply's "error"
// member (printed as %v) when present and not null; "unexpected hub reply: %s"
// (the reply as the hub sent it) when the "result" text lacks every one of the
// (lower-case) words; else the reply.
common::Result<hub::Reply> expect(common::Result<hub::Reply> reply, const std::vector<std::string>& words);

// A reply, or the failure of its exchange, as a value to embed in a result.
common::Result<jsonc::Json> embed(const common::Result<hub::Reply>& reply);

// The member of p, or nullptr when absent.
const jsonc::Json* member(const Params& p, std::string_view name);

// A required number in [min, max]: "%s required" when the member is absent.
common::Result<double> num(const Params& p, std::string_view name, double min, double max);
// A required temperature in [minC, maxC] °C, or within the same limits in °F when
// the hub words its temperatures in °F. A value within the °C limits is sent as it
// is; only one outside them costs an exchange (GET_SYSTEM) to learn the hub's unit.
common::Result<double> tempNum(hub::Hub& h, const Params& p, std::string_view name, double minC, double maxC);
// An optional number in [min, max]: def when absent, null or "".
common::Result<double> numDefault(const Params& p, std::string_view name, double min, double max, double def);
// A JSON number, or a string holding a decimal number, in [min, max].
common::Result<double> checkNum(const jsonc::Json& v, std::string_view name, double min, double max);

// Zone names one action may name at most: a house has a few dozen zones, and every
// name may cost a hub command.
inline constexpr std::size_t kMaxZones = 64;

// The member "zones": a non-empty array of non-empty names, kept as they are, each
// once (in the order of its first place). More than kMaxZones different names are
// refused (a refusal).
common::Result<std::vector<std::string>> zones(const Params& p);

// An error that refuses the request itself (answered 400), and the test for one.
common::Error refusal(std::string message);
bool isRefusal(const common::Error& err);
// The names as a JSON array.
jsonc::Json zoneArray(const std::vector<std::string>& names);

// On/off flags: true, a non-zero number, "true" or "1".
bool truthy(const jsonc::Json* v);

// A text parameter: the member's text when it is a string, trimmed of white space;
// otherwise empty.
std::string text(const Params& p, std::string_view name);
// s without surrounding white space (Unicode white space included).
std::string_view trimSpace(std::string_view s);
// s with its ASCII letters in lower case: the hub's words and the header values
// compared here are ASCII.
std::string lowerAscii(std::string_view s);

// "hhmmssDDMMYY" of a local date and time written YYYY-MM-DDThh:mm, with ":ss",
// or with ":ss" and a zone (Z or ±hh:mm). The caller trims the text.
common::Result<std::string> holidayStamp(std::string_view s);

// SET_DATE [year, month, day] expecting "date", then SET_TIME [hour, minute]
// expecting "time"; the two replies, or the first failure.
common::Result<jsonc::Json> setDateTime(hub::Hub& h, int year, int month, int day, int hour, int minute);

// A handler that reads the number `name` in [min, max], then the zones, and sends
// command: [number, zones], expecting word (none when empty).
// degrees: the value is a temperature, whose limits are °C (tempNum).
ActionFn zoneValue(std::string name, double min, double max, std::string word, std::string command,
                   bool degrees = false);
// A handler that reads the zones, then the flag "on", and sends on or off: zones.
ActionFn onOffZones(std::string on, std::string word, std::string off);

}  // namespace server
