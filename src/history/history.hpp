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
#include "common/log.hpp"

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

// How appending to the file goes: all clear, or the failure that holds snapshots
// back in memory.
struct WriteState {
  std::string Error;        // the latest failure; empty while appends work
  int64_t Since = 0;        // Unix ms of the first failure of this spell; 0 while appends work
  std::size_t Unsaved = 0;  // snapshots in memory that the file still lacks
  std::size_t Dropped = 0;  // unsaved snapshots given up during this spell (the backlog overflowed)
  bool MemoryOnly = false;  // the file could not be read at start, so it is never written
};

struct StoreOptions {
  // Told once when appends start failing, once when they work again, once when the
  // backlog overflows, and when the file cannot be read at start.
  common::Logger Log;
  // Unsaved snapshots kept for the file at most; beyond, the oldest are given up
  // (they stay in memory, but the file will never hold them).
  std::size_t MaxBacklog = 100000;
};

// Every snapshot of the history in memory, each recorded one also appended to the
// file. Safe to use from several threads.
//
// An append that fails (full or read-only file system, I/O error, folder removed)
// never leaves part of a line behind: a short write is cut back to its last
// complete line. The snapshots that did not reach the file wait in memory, in
// order, and are appended oldest first by the next Record or Flush that succeeds.
class Store {
 public:
  // Loads the file (missing: empty history; lines that are not snapshots are
  // skipped). Never fails: a file that exists but cannot be read (a folder in its
  // place, no permission, not a regular file) gives an empty history kept in
  // memory only, and the file is left alone.
  static std::shared_ptr<Store> Open(std::string path, std::chrono::milliseconds heartbeat,
                                     StoreOptions opt = {});
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Records the snapshot unless it equals the last one and the heartbeat has not
  // passed since; `force` records it regardless. Either way, snapshots waiting for
  // the file are appended first.
  void Record(Snapshot s, bool force);
  // Appends the snapshots waiting for the file, if any; the caller's timer makes
  // sure a backlog is retried even while nothing is recorded.
  void Flush();
  // Records a note at the current time with the zones of the last snapshot.
  void Note(const std::string& text);
  // The snapshots from the one in force at `since` (Unix ms) on; a copy.
  std::vector<Snapshot> Since(int64_t since) const;
  // The JSON array of Since(since), appended to out straight from the store.
  void AppendSince(std::string& out, int64_t since) const;
  // Where a reading of the history piece by piece (AppendPiece) has got to.
  struct Cursor {
    int64_t Since = 0;
    // Set by the first call: the snapshots of the reading, and the next one to go.
    std::size_t From = 0, Next = 0, End = 0;
    bool Started = false, Done = false;
  };
  // Appends the next piece of the JSON array of Since(cursor.Since) to out: '[' in
  // the first, then whole snapshots until the piece holds at least maxBytes, ']'
  // in the last. The snapshots are those held at the first call; the ones recorded
  // later are left for another reading. False once ']' is appended. The way to
  // serve a long history without holding all of it at once.
  bool AppendPiece(std::string& out, Cursor& cursor, std::size_t maxBytes) const;
  // The snapshots of a reading from `since` on, as held now: indices [first, end).
  // Snapshots are only ever added at the end, so an index always names the same one.
  struct Span {
    std::size_t First = 0, End = 0;
  };
  Span SpanSince(int64_t since) const;
  // Appends the JSON of the snapshots at indices [from, to) (to at most Count()),
  // each after a comma except the first when leadingComma is false: a run of
  // elements of the array that AppendSince would write.
  void AppendElements(std::string& out, std::size_t from, std::size_t to, bool leadingComma) const;
  // The zones of the last recorded snapshot, shared with it; empty when there is none.
  Names LastZones() const;
  std::chrono::milliseconds Heartbeat() const { return heartbeat_; }
  // The number of snapshots held.
  std::size_t Count() const;
  // How appending goes, as of the latest record or flush. Never waits for an
  // append under way.
  WriteState Writing() const;
  const std::string& Path() const { return path_; }

 private:
  Store(std::string path, std::chrono::milliseconds heartbeat, StoreOptions opt);
  void load();
  // Appends the backlog, keeps the failure state and its log lines, and publishes
  // the state for Writing; mu_ held.
  void flushLocked();
  void publishLocked();
  // Appends the snapshots from unsaved_ on, advancing unsaved_ past every one that
  // reached the file whole; mu_ held.
  common::Error appendBacklog();

  const std::string path_;
  const std::chrono::milliseconds heartbeat_;
  const StoreOptions opt_;
  // Guards everything below and serialises appends to the file, so that the
  // file's line order equals the order in memory.
  mutable std::mutex mu_;
  std::unique_ptr<internal::Archive> archive_;
  // The file ends inside a line as far as we know: the next append starts with a
  // line feed.
  bool torn_ = false;
  // Index in archive_ of the first snapshot the file lacks; the rest is the backlog.
  std::size_t unsaved_ = 0;
  // The current spell of failures: its latest error (empty: none), its start, the
  // snapshots saved and dropped during it.
  std::string writeErr_;
  int64_t failingSince_ = 0;
  std::size_t spellSaved_ = 0, dropped_ = 0;
  bool memoryOnly_ = false;

  // Guards published_ only, so that readers of the state (the web service's I/O
  // thread among them) never wait for a slow append. Taken under mu_, nothing under it.
  mutable std::mutex stateMu_;
  WriteState published_;
};

// Equality rule of Record: hub state, ntp, off, low and zones.
bool same(const Snapshot& a, const Snapshot& b);
bool boolEq(const std::optional<bool>& a, const std::optional<bool>& b);

}  // namespace history
