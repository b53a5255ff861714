#pragma once
// The connectivity history: snapshots of the hub's state over time, appended to
// history.jsonl (one compact JSON object per line) and kept in memory for
// /api/history.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace history {

namespace internal {
struct NamesAccess;
class Archive;
}  // namespace internal

// An immutable list of zone names. Consecutive snapshots nearly always hold the same
// lists, so copies share one body; its JSON text is made once, with the body.
class Names {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;
  using iterator = const_iterator;

  Names() = default;
  Names(std::vector<std::string> items);  // implicit: a list converts where Names is wanted
  Names(std::initializer_list<std::string> items);

  const std::vector<std::string>& Items() const;
  operator const std::vector<std::string>&() const { return Items(); }
  const_iterator begin() const { return Items().begin(); }
  const_iterator end() const { return Items().end(); }
  std::size_t size() const { return Items().size(); }
  bool empty() const { return Items().empty(); }
  const std::string& operator[](std::size_t i) const { return Items()[i]; }

  // The compact JSON array under the JSON conventions; "[]" when empty.
  std::string_view JSON() const;

  // Same length and same elements in the same order.
  friend bool operator==(const Names& a, const Names& b);
  friend bool operator==(const Names& a, const std::vector<std::string>& b) { return a.Items() == b; }

 private:
  friend struct internal::NamesAccess;
  struct Body {
    std::vector<std::string> items;
    std::string json;
  };
  std::shared_ptr<const Body> body_;  // null: empty
};

// One record of the hub's state; JSON members in field order, the optional ones
// left out when empty.
struct Snapshot {
  int64_t T = 0;            // "t": Unix milliseconds
  std::optional<bool> Hub;  // "hub": answered or not; null for a note
  std::string Ntp;          // "ntp": the hub's NTP_ON value
  int64_t Drift = 0;        // "drift": hub clock minus ours, whole seconds
  Names Off;                // "off": zones whose thermostat is offline, sorted
  Names Low;                // "low": zones with a low battery, sorted
  Names Zones;              // "zones": every zone known then; always written
  std::string Err;          // "err": why reading the hub failed
  std::string Note;         // "note": an event of the dashboard itself
};

// Appends the snapshot's compact JSON (no line end) under the JSON conventions.
void AppendJSON(std::string& out, const Snapshot& s);
jsonc::Json ToJson(const Snapshot& s);

// Every snapshot of the history in memory, each recorded one also appended to the
// file. Safe to use from several threads.
class Store {
 public:
  // Loads the file (missing or unreadable: empty history; lines that are not
  // snapshots are skipped). Never fails.
  static std::shared_ptr<Store> Open(std::string path, std::chrono::milliseconds heartbeat);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Records the snapshot unless it equals the last one and the heartbeat has not
  // passed since; `force` records it regardless.
  void Record(Snapshot s, bool force);
  // Records a note at the current time with the zones of the last snapshot.
  void Note(const std::string& text);
  // The snapshots from the one in force at `since` (Unix ms) on; a copy.
  std::vector<Snapshot> Since(int64_t since) const;
  // The JSON array of Since(since), appended to out straight from the store: the
  // fast way to serve a long history.
  void AppendSince(std::string& out, int64_t since) const;
  // The zones of the last recorded snapshot, shared with it; empty when there is none.
  Names LastZones() const;
  std::chrono::milliseconds Heartbeat() const { return heartbeat_; }
  // The number of snapshots held.
  std::size_t Count() const;

 private:
  Store(std::string path, std::chrono::milliseconds heartbeat);
  void load();
  void appendLine(const Snapshot& s);

  const std::string path_;
  const std::chrono::milliseconds heartbeat_;
  // Guards *archive_ and serialises appends to the file, so that the file's line
  // order equals the order in memory.
  mutable std::mutex mu_;
  std::unique_ptr<internal::Archive> archive_;
  // The file ends inside a line as far as we know: the next append starts with a
  // line feed. Guarded by mu_.
  bool torn_ = false;
  // Bytes per snapshot of the last AppendSince, with a margin: the room reserved
  // for the next one. Guarded by mu_.
  mutable std::size_t jsonPerSnapshot_ = 128;
};

// Equality rule of Record: hub state, ntp, off, low and zones.
bool same(const Snapshot& a, const Snapshot& b);
bool boolEq(const std::optional<bool>& a, const std::optional<bool>& b);

}  // namespace history
