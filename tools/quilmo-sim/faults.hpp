#pragma once
// Faults the simulator can be told to show, and what it remembers of the commands
// it received, so that tests can provoke failures and inspect the traffic.
// Set at start by flags and at run time by the control commands (SIM_...), which
// are never faulted and never recorded.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "house.hpp"

namespace sim {

inline constexpr int64_t kMaxReplyBytes = 1LL << 30;

struct Faults {
  int delayMs = 0;         // wait this long before answering
  bool silent = false;     // read the command, never answer
  bool drop = false;       // close the connection without a reply
  bool garbage = false;    // answer with text that is not JSON
  bool noNul = false;      // answer without the NUL terminator, then close
  int64_t replyBytes = 0;  // when above the reply's length, pad the reply to this size
  std::string fail;        // answer this command ("*": every command) with an error
  std::string failText = "simulated failure";
  std::string firmwareReply;  // raw reply to FIRMWARE in place of the real one
  std::string only;           // when set, delay/silent/drop/garbage/noNul/replyBytes hit only this command
};

Json ToJson(const Faults& f);
// reply made `bytes` long: garbage is repeated, a JSON object gains a member "pad"
// of x's; anything else, or a reply already as long, is left as it is.
std::string Pad(std::string reply, int64_t bytes);
// Replaces every fault with the members of j (absent members switch off);
// an error text when a member has the wrong type.
std::string FaultsFromJson(const Json& j, Faults& out);

struct Traffic {
  uint64_t count = 0;                // commands received (control commands excluded)
  std::deque<std::string> commands;  // their texts, the latest 1000
  int open = 0;                      // connections open now
  int maxOpen = 0;                   // most connections open at once
  void Record(std::string text);
};

// The reply to a control command, or nullopt when `name` is not one.
//   SIM_FAULTS: {faults} replaces the faults (any other argument just reads them)
//   SIM_LOG: 0 gives {"count","maxOpen","commands"}; SIM_CLEAR: 0 forgets them
//   SIM_ZONE: {"name", "offline", "lowBattery", "windowOpen", "temp"} forces a zone
//   SIM_HUB: {"clockOffset": seconds} moves the hub's clock
std::optional<Json> Control(const std::string& name, const Json& arg, House& h, Faults& f, Traffic& t);

}  // namespace sim
