// The compact memory of the store: interning tables and the record log.

#include <algorithm>

#include "history/records.hpp"

namespace history::internal {

TextTable::TextTable() { entries_.push_back(Entry{}); }

uint32_t TextTable::Intern(std::string_view text) {
  if (text.empty()) return 0;
  if (entries_[last_].text == text) return last_;
  auto it = index_.find(text);
  if (it != index_.end()) return last_ = it->second;
  Entry e{std::string(text), {}};
  jsonc::AppendString(e.json, e.text);
  entries_.push_back(std::move(e));
  auto i = static_cast<uint32_t>(entries_.size() - 1);
  index_.emplace(entries_.back().text, i);
  return last_ = i;
}

ListTable::ListTable() { lists_.emplace_back(); }

uint32_t ListTable::find(std::string_view json) {
  if (lists_[last_].JSON() == json) return last_;
  auto it = index_.find(json);
  if (it == index_.end()) return 0;
  return last_ = it->second;
}

uint32_t ListTable::add(Names names) {
  lists_.push_back(std::move(names));
  auto i = static_cast<uint32_t>(lists_.size() - 1);
  index_.emplace(lists_.back().JSON(), i);  // the body, and so the view, outlives moves of lists_
  return last_ = i;
}

uint32_t ListTable::Intern(const Names& names) {
  if (names.empty()) return 0;
  if (uint32_t i = find(names.JSON())) return i;
  return add(names);
}

uint32_t ListTable::Intern(const RawList& list) {
  std::string_view json = list.json;
  std::string compacted;
  if (!list.compact) {
    // The names hold no quotes or escapes, so every quote opens or closes one, and
    // white space outside them is all there is to remove.
    bool inName = false;
    for (char c : json) {
      if (c == '"') inName = !inName;
      if (inName || (c != ' ' && c != '\t' && c != '\r' && c != '\n')) compacted += c;
    }
    json = compacted;
  }
  if (json.size() <= 2) return 0;  // "" or "[]"
  if (uint32_t i = find(json)) return i;
  // Now as Names::JSON writes it: "a","b",... between the brackets.
  std::vector<std::string> items;
  std::size_t p = 1;
  while (p < json.size() - 1) {
    std::size_t close = json.find('"', p + 1);
    items.emplace_back(json.substr(p + 1, close - p - 1));
    p = close + 2;  // past the quote and the comma (or onto the closing bracket)
  }
  return add(NamesAccess::Make(std::move(items), std::string(json)));
}

void RecLog::push_back(const Rec& r) {
  if (n_ % kChunk == 0) chunks_.emplace_back(new Rec[kChunk]);
  chunks_.back()[n_ % kChunk] = r;
  ++n_;
}

template <class List>
void Archive::add(const Members<List>& m) {
  Rec r{};
  r.t = m.t;
  r.drift = m.drift;
  r.hub = m.hub;
  r.ntp = ntp_.Intern(m.ntp);
  r.err = err_.Intern(m.err);
  r.note = note_.Intern(m.note);
  r.off = off_.Intern(m.off);
  r.low = low_.Intern(m.low);
  r.zones = zones_.Intern(m.zones);
  push(r);
}

void Archive::Add(const Snapshot& s) {
  const auto hub = static_cast<uint8_t>(s.Hub ? (*s.Hub ? 2 : 1) : 0);
  add(Members<const Names&>{s.T, s.Drift, hub, s.Ntp, s.Err, s.Note, s.Off, s.Low, s.Zones});
}

void Archive::Add(const RawLine& l) { add(l); }

bool Archive::AddLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return false;
  if (auto raw = parseStrict(line, ListHints{off_.LastJSON(), low_.LastJSON(), zones_.LastJSON()})) {
    Add(*raw);
    return true;
  }
  if (auto s = parseLenient(line)) {
    Add(*s);
    return true;
  }
  return false;
}

Snapshot Archive::At(std::size_t i) const {
  const Rec& r = recs_[i];
  Snapshot s;
  s.T = r.t;
  if (r.hub != 0) s.Hub = r.hub == 2;
  s.Ntp = ntp_.Text(r.ntp);
  s.Drift = r.drift;
  s.Off = off_.At(r.off);
  s.Low = low_.At(r.low);
  s.Zones = zones_.At(r.zones);
  s.Err = err_.Text(r.err);
  s.Note = note_.Text(r.note);
  return s;
}

const Names& Archive::LastZones() const {
  static const Names none;
  return recs_.empty() ? none : zones_.At(recs_.back().zones);
}

void Archive::AppendJSON(std::string& out, std::size_t i) const {
  const Rec& r = recs_[i];
  Encoded e;
  e.t = r.t;
  e.hub = static_cast<uint8_t>(r.hub);
  e.drift = r.drift;
  if (r.ntp) e.ntp = ntp_.JSON(r.ntp);
  if (r.err) e.err = err_.JSON(r.err);
  if (r.note) e.note = note_.JSON(r.note);
  if (r.off) e.off = off_.At(r.off).JSON();
  if (r.low) e.low = low_.At(r.low).JSON();
  if (r.zones) e.zones = zones_.At(r.zones).JSON();
  appendEncoded(out, e);
}

void Archive::push(const Rec& r) {
  if (!recs_.empty() && r.t < recs_.back().t) rising_ = false;
  recs_.push_back(r);
}

std::size_t Archive::SinceIndex(int64_t since) const {
  // The first snapshot, counting from the oldest, with a time of at least since.
  // While times never went back, that is a binary search; once the clock was set
  // back, only a scan finds the first one.
  std::size_t i = 0;
  if (rising_) {
    std::size_t n = recs_.size();
    while (n > 0) {
      std::size_t half = n / 2;
      if (recs_[i + half].t < since) {
        i += half + 1;
        n -= half + 1;
      } else {
        n = half;
      }
    }
  } else {
    while (i < recs_.size() && recs_[i].t < since) ++i;
  }
  return i == 0 ? 0 : i - 1;
}

}  // namespace history::internal
