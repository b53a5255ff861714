#pragma once
// The store's compact memory: a history of a million snapshots must fit on a
// small machine, so each one is a fixed 40-byte record whose texts and lists are
// indices into tables that hold every distinct value once.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "history/history.hpp"

namespace history::internal {

// Lines longer than this (bytes before the line feed) are damage, not snapshots.
constexpr std::size_t kMaxLine = std::size_t{1} << 20;

struct NamesAccess {
  // A list whose JSON text is already known to be what Names would make of items.
  static Names Make(std::vector<std::string> items, std::string json);
};

// One snapshot in memory.
struct Rec {
  int64_t t;
  int64_t drift;
  uint32_t ntp, err;         // TextTable indices; 0 is ""
  uint32_t off, low, zones;  // ListTable indices; 0 is the empty list
  uint32_t note : 30;        // TextTable index; a billion distinct notes outgrow memory first
  uint32_t hub : 2;          // 0 null, 1 false, 2 true
};
static_assert(sizeof(Rec) == 40);

// The pieces of one snapshot's JSON object: texts and lists already encoded.
// Empty views are left out, except zones, which is written as [] then.
struct Encoded {
  int64_t t = 0;
  uint8_t hub = 0;  // as in Rec
  int64_t drift = 0;
  std::string_view ntp, off, low, zones, err, note;
};
void appendEncoded(std::string& out, const Encoded& e);

// Each distinct text once, with its JSON string literal.
class TextTable {
 public:
  TextTable();
  uint32_t Intern(std::string_view text);
  const std::string& Text(uint32_t i) const { return entries_[i].text; }
  std::string_view JSON(uint32_t i) const { return entries_[i].json; }

 private:
  struct Entry {
    std::string text, json;
  };
  std::deque<Entry> entries_;  // a deque: the views in index_ must stay valid as it grows
  std::unordered_map<std::string_view, uint32_t> index_;
  uint32_t last_ = 0;  // the latest hit: consecutive snapshots mostly repeat a value
};

// A list of plain names as the strict parser finds it: its JSON text, which holds
// white space between the names unless compact.
struct RawList {
  std::string_view json;  // empty for null and []
  bool compact = true;
};

// Each distinct list once, keyed by its JSON text.
class ListTable {
 public:
  ListTable();
  uint32_t Intern(const Names& names);
  // A list that parseStrict accepted; its names are taken from the text on first sight.
  uint32_t Intern(const RawList& list);
  const Names& At(uint32_t i) const { return lists_[i]; }
  // The JSON text of the list interned last: the likeliest next one.
  std::string_view LastJSON() const { return lists_[last_].JSON(); }

 private:
  uint32_t find(std::string_view json);
  uint32_t add(Names names);

  std::vector<Names> lists_;
  std::unordered_map<std::string_view, uint32_t> index_;  // views into the lists' bodies
  uint32_t last_ = 0;
};

// Every snapshot held, in recording order, in chunks: growing never copies the
// records already held, and there is no spare capacity beyond the last chunk.
class RecLog {
 public:
  void push_back(const Rec& r);
  const Rec& operator[](std::size_t i) const { return chunks_[i / kChunk][i % kChunk]; }
  const Rec& back() const { return (*this)[n_ - 1]; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

 private:
  static constexpr std::size_t kChunk = 4096;
  std::vector<std::unique_ptr<Rec[]>> chunks_;
  std::size_t n_ = 0;
};

// One snapshot's members as the archive takes them in: texts as views, lists as
// List (Names from a Snapshot, RawList from the strict parser).
template <class List>
struct Members {
  int64_t t = 0;
  int64_t drift = 0;
  uint8_t hub = 0;  // as in Rec
  std::string_view ntp, err, note;
  List off, low, zones;
};

// A snapshot line as the strict parser finds it: texts as they stand between their
// quotes (they hold no escapes), lists as their JSON text; empty views for members
// that are absent, null, or empty.
using RawLine = Members<RawList>;

// Lists that the next line probably repeats, byte for byte, as Names::JSON wrote
// them: such a list is taken without looking at its names again.
struct ListHints {
  std::string_view off, low, zones;
};

// Accepts only the compact form the store itself writes: lower-case known members,
// plain texts, integers. nullopt means "not in that form", not "invalid".
std::optional<RawLine> parseStrict(std::string_view line, const ListHints& hints = {});
// Any valid JSON object: member names in any letter case, unknown ones ignored,
// escapes and white space allowed. nullopt when the line is not a snapshot.
std::optional<Snapshot> parseLenient(std::string_view line);

// The snapshots and the tables behind them.
class Archive {
 public:
  void Add(const Snapshot& s);
  void Add(const RawLine& r);
  // Decodes one line of the file and adds it; false when it is not a snapshot.
  bool AddLine(std::string_view line);

  std::size_t size() const { return recs_.size(); }
  bool empty() const { return recs_.empty(); }
  Snapshot At(std::size_t i) const;
  const Names& LastZones() const;
  void AppendJSON(std::string& out, std::size_t i) const;
  // Position of the first snapshot of Since(since).
  std::size_t SinceIndex(int64_t since) const;

 private:
  template <class List>
  void add(const Members<List>& m);
  void push(const Rec& r);

  RecLog recs_;
  bool rising_ = true;  // no snapshot is older than the one before it
  TextTable ntp_, err_, note_;
  ListTable off_, low_, zones_;
};

}  // namespace history::internal
