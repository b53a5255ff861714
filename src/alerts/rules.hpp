#pragma once
// The rules: from what one status collection showed (or that it failed), what is
// wrong now; and the tracker, which turns that into alerts that begin once, are
// reminded and end. Pure logic on values: no clock, thread or file of its own.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert.hpp"
#include "alerts/settings.hpp"

namespace alerts {

// One thermostat as a collection shows it.
struct ZoneSeen {
  std::string Name;
  bool Offline = false;
  bool LowBattery = false;
  std::optional<double> Temp, Target;
  bool Heating = false;
};

// What was learnt at one moment: the collection's outcome and, when it succeeded,
// the zones and the hub's clock; the data folder's write failures.
struct Observation {
  int64_t At = 0;                          // Unix ms
  bool HubAnswered = true;                 // the collection succeeded
  int64_t FailingSince = 0;                // while it fails: since when (Unix ms; 0: At)
  std::string HubError;                    // the failure's text
  std::vector<ZoneSeen> Zones;             // when it succeeded; temperatures in °C
  bool Fahrenheit = false;                 // the household reads °F: the texts word them so
  std::optional<double> HubUtc;            // the hub's clock, Unix seconds, when it succeeded
  std::vector<std::string> StorageFaults;  // "history.jsonl: No space left on device"
};

// Something wrong now. Onset: since when, when the observation knows (0: the
// tracker notes the first time it is seen); Delay: how long it must last before
// it is an alert (ms).
struct Symptom {
  Kind kind;
  std::string Zone;
  std::string Text;
  int64_t Onset = 0;
  int64_t Delay = 0;
};

// What the rules that are on found, and which kinds the observation could judge at
// all (a failed collection says nothing of the zones or the hub's clock).
struct Findings {
  std::vector<Symptom> Symptoms;
  std::set<Kind> Judged;
};
Findings Judge(const Observation& o, const Settings& s);

// The text of an alert that has ended.
std::string EndText(Kind k, const std::string& zone);

using Key = std::pair<Kind, std::string>;

// The open alerts and the symptoms still waiting for their delay. An alert begins
// when its symptom has lasted its delay, is pushed again each reminder period while
// it lasts, and ends at the first judgement that does not find it (or when its rule
// is turned off); kinds the observation could not judge stay as they are.
class Tracker {
 public:
  struct Change {
    Key key;
    Push push;  // state "begin" (Reminder for a reminder) or "end"
  };
  // Alerts still open from before a restart: they are not raised again.
  void Restore(const std::vector<Alert>& open);
  std::vector<Change> Step(const Findings& f, const Settings& s, int64_t now);
  // The store's id for a new alert; its acknowledgement.
  void SetId(const Key& k, int64_t id);
  bool Acknowledge(int64_t id);
  std::vector<Alert> OpenAlerts() const;

 private:
  std::map<Key, Alert> open_;
  std::map<Key, int64_t> pending_;  // symptom -> first seen
};

}  // namespace alerts
