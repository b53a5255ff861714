#pragma once
// What the bridge publishes, as pure functions of a status collection: the zones'
// and the hub's state, the automation server's discovery records, and the reading of
// the command topics it subscribes to.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "server/status.hpp"

namespace mqtt {

// Where the bridge's topics live: <Prefix>/<HubId>/... and <Discovery>/<component>/...
struct Topics {
  std::string Prefix = "brasolo";
  std::string Discovery = "homeassistant";
  std::string HubId;  // already safe in a topic and an object id (see SafeId)

  std::string Base() const { return Prefix + "/" + HubId; }
  std::string Availability() const { return Base() + "/status"; }
  std::string HubState() const { return Base() + "/hub/state"; }
  std::string ZoneState(int64_t zone) const;
  std::string AwayCommand() const { return Base() + "/hub/away/set"; }
  // Each alert's beginning, reminder and end (not retained): the webhook's JSON body.
  std::string Alert() const { return Base() + "/alert"; }
  // Where the automation server announces itself ("online" when it starts).
  std::string ServerStatus() const { return Discovery + "/status"; }
  // The subscription that covers every command topic.
  std::string Commands() const { return Base() + "/zone/+/+/set"; }
};

// Who publishes the records, as they tell the automation server.
struct Publisher {
  std::string Version;       // this program's
  std::string DashboardUrl;  // the web page's address, "" when not known
};

// Letters, digits, '_' and '-' kept (letters in lower case), anything else '_';
// "hub" when nothing is left.
std::string SafeId(std::string_view s);

// Retained topic -> payload: everything that describes the collection. A zone
// appears under its device id, never its name, so a renamed zone keeps its topics
// and unique ids. With hubOnline false (the last collection failed) the hub's state
// says so and the rest is the last good collection's.
// What the alerts find wrong, for the "problem" sensors: an open alert of the hub's
// own (its silence, its clock, the storage) and the zones with an open alert.
struct Problems {
  bool Hub = false;
  std::set<std::string> Zones;  // by name
};
using Messages = std::map<std::string, std::string>;
Messages Describe(const Topics& t, const Publisher& pub, const server::StatusResult& st, bool hubOnline,
                  const Problems& problems = {});

// A command received on a topic of Topics::Commands.
struct Command {
  int64_t Zone = 0;    // the zone's device id, as written in the topic; 0: the hub's
  std::string Action;  // an action of the web page's catalogue
  jsonc::Json Params;  // its parameters, the zone's name still to be added
};

// Reads a command topic and its payload: ".../zone/<id>/target/set" with a number
// (validated by the action itself, as on the web page) or ".../zone/<id>/mode/set"
// with "heat" or "off", ".../zone/<id>/hold/set" with "cancel", or the hub's
// AwayCommand with "ON" or "OFF". The error says why it is ignored.
common::Result<Command> ParseCommand(const Topics& t, std::string_view topic, std::string_view payload);

// For a hub that words temperatures in °F: a target received in °C, as the climate
// entity declares it, becomes the nearest whole °F. Anything else is left as it is.
void InHubUnit(Command& c);

}  // namespace mqtt
