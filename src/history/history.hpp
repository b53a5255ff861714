#pragma once
// The connectivity history: snapshots of the hub's state over time, appended to
// history.jsonl (one compact JSON object per line) and kept in memory for
// /api/history.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace history {

// One record of the hub's state; JSON members in field order, the optional ones
// left out when empty.
struct Snapshot {
  int64_t T = 0;                   // "t": Unix milliseconds
  std::optional<bool> Hub;         // "hub": answered or not; null for a note
  std::string Ntp;                 // "ntp": the hub's NTP_ON value
  int64_t Drift = 0;               // "drift": hub clock minus ours, whole seconds
  std::vector<std::string> Off;    // "off": zones whose thermostat is offline, sorted
  std::vector<std::string> Low;    // "low": zones with a low battery, sorted
  std::vector<std::string> Zones;  // "zones": every zone known then; always written
  std::string Err;                 // "err": why reading the hub failed
  std::string Note;                // "note": an event of the dashboard itself
};

// Appends the snapshot's compact JSON (no line end) under the JSON conventions.
void AppendJSON(std::string& out, const Snapshot& s);
jsonc::Json ToJson(const Snapshot& s);

class Store {
 public:
  // Loads the file (missing or unreadable: empty history). Never fails.
  static std::shared_ptr<Store> Open(std::string path, std::chrono::milliseconds heartbeat);

  // Records the snapshot unless it equals the last one and the heartbeat has not
  // passed since; `force` records it regardless.
  void Record(Snapshot s, bool force);
  // Records a note at the current time with the zones of the last snapshot.
  void Note(const std::string& text);
  // The snapshots from the one in force at `since` (Unix ms) on; a copy.
  std::vector<Snapshot> Since(int64_t since) const;
  // The zones of the last recorded snapshot; empty when there is none.
  std::vector<std::string> LastZones() const;
  std::chrono::milliseconds Heartbeat() const;
  std::size_t Count() const;
  // ... private members as the implementation needs
};

// Equality rule of Record: hub state, ntp, off, low and zones.
bool same(const Snapshot& a, const Snapshot& b);
bool boolEq(const std::optional<bool>& a, const std::optional<bool>& b);

}  // namespace history
