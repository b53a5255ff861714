#pragma once
// One alert: a rule that found something wrong, from when it began until it ended,
// as the list, the store and the pushes carry it.

#include <cstdint>
#include <string>

#include "alerts/settings.hpp"
#include "common/json.hpp"

namespace alerts {

struct Alert {
  int64_t Id = 0;  // the store's; 0 before it is kept
  Kind kind = Kind::HubDown;
  std::string Zone;   // the zone's name for a zone's rule; empty for the others
  int64_t Since = 0;  // Unix ms when it began
  int64_t Until = 0;  // Unix ms when it ended; 0 while open
  std::string Text;   // what a person reads: what is wrong, or that it has ended
  bool Acknowledged = false;
  int64_t Pushed = 0;  // Unix ms of the latest push (its beginning or a reminder)

  bool Open() const { return Until == 0; }
};

// {"id","kind","zone"(zone rules),"since","open","until"(ended),"text","acknowledged"}.
jsonc::Json ToJson(const Alert& a);

// What a push says: the alert and whether it "begin"s (a reminder too, with
// "reminder": true) or "end"s; Test marks a test from the settings page.
struct Push {
  Alert alert;
  std::string State = "begin";
  bool Reminder = false;
  bool Test = false;
};

// The webhook's JSON body: the alert's members, "state", and "reminder"/"test" when set.
jsonc::Json ToJson(const Push& p);
// A short title ("Brasolo: Kitchen thermostat offline") for headers and subjects.
std::string Title(const Push& p);

}  // namespace alerts
