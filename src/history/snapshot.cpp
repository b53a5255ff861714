// The snapshot record: its name lists, its JSON form and the equality rule.

#include <charconv>

#include "history/history.hpp"
#include "history/records.hpp"

namespace history {

namespace {

// A function-local static lives until the program ends, so Items() can return a reference even for
// a list that has no body.
const std::vector<std::string>& noItems() {
  static const std::vector<std::string> empty;
  return empty;
}

// The longest value, the lowest int64_t, takes 20 characters with its sign, so 24 bytes suffice
// and the result needs no error check.
void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

uint8_t hubCode(const std::optional<bool>& hub) { return hub ? (*hub ? 2 : 1) : 0; }

}  // namespace

// An empty list keeps body_ null, so it has one form, which Items() and JSON() turn into an empty
// vector and [].
Names::Names(std::vector<std::string> items) {
  if (items.empty()) return;
  std::string json = "[";
  for (const auto& s : items) {
    if (json.size() > 1) json += ',';
    jsonc::AppendString(json, s);
  }
  json += ']';
  // The text must be finished before this line, because items is moved from here.
  body_ = std::make_shared<const Body>(Body{std::move(items), std::move(json)});
}

Names::Names(std::initializer_list<std::string> items) : Names(std::vector<std::string>(items)) {}

const std::vector<std::string>& Names::Items() const { return body_ ? body_->items : noItems(); }

std::string_view Names::JSON() const { return body_ ? std::string_view(body_->json) : "[]"; }

// Copies that share a body, and two empty lists, match by pointer; only other pairs are compared
// name by name.
bool operator==(const Names& a, const Names& b) { return a.body_ == b.body_ || a.Items() == b.Items(); }

// The text is taken unchecked, so the caller vouches that it matches items; with no items it is
// dropped and JSON() gives [].
Names internal::NamesAccess::Make(std::vector<std::string> items, std::string json) {
  Names n;
  if (!items.empty())
    n.body_ = std::make_shared<const Names::Body>(Names::Body{std::move(items), std::move(json)});
  return n;
}

void internal::appendEncoded(std::string& out, const Encoded& e) {
  auto member = [&](std::string_view nameColon, std::string_view json) {
    if (json.empty()) return;
    out += nameColon;
    out += json;
  };
  out += "{\"t\":";
  appendInt(out, e.t);
  out += e.hub == 0 ? ",\"hub\":null" : e.hub == 1 ? ",\"hub\":false" : ",\"hub\":true";
  member(",\"ntp\":", e.ntp);
  if (e.drift != 0) {
    out += ",\"drift\":";
    appendInt(out, e.drift);
  }
  member(",\"off\":", e.off);
  member(",\"low\":", e.low);
  out += ",\"zones\":";
  out += e.zones.empty() ? std::string_view("[]") : e.zones;
  member(",\"err\":", e.err);
  member(",\"note\":", e.note);
  out += '}';
}

void AppendJSON(std::string& out, const Snapshot& s) {
  auto text = [](const std::string& v) {
    std::string json;
    if (!v.empty()) jsonc::AppendString(json, v);
    return json;
  };
  // These strings must outlive e, which holds only views of them. An empty text stays empty rather
  // than becoming a pair of quotes, so its member is left out.
  std::string ntp = text(s.Ntp), err = text(s.Err), note = text(s.Note);
  internal::Encoded e;
  e.t = s.T;
  e.hub = hubCode(s.Hub);
  e.drift = s.Drift;
  e.ntp = ntp;
  e.err = err;
  e.note = note;
  // JSON() of an empty list is [], not an empty view, so without this test the member would be
  // written.
  if (!s.Off.empty()) e.off = s.Off.JSON();
  if (!s.Low.empty()) e.low = s.Low.JSON();
  e.zones = s.Zones.JSON();
  internal::appendEncoded(out, e);
}

jsonc::Json ToJson(const Snapshot& s) {
  jsonc::Json j = jsonc::Json::object();
  j["t"] = s.T;
  j["hub"] = s.Hub ? jsonc::Json(*s.Hub) : jsonc::Json(nullptr);
  if (!s.Ntp.empty()) j["ntp"] = s.Ntp;
  if (s.Drift != 0) j["drift"] = s.Drift;
  if (!s.Off.empty()) j["off"] = s.Off.Items();
  if (!s.Low.empty()) j["low"] = s.Low.Items();
  j["zones"] = s.Zones.empty() ? jsonc::Json::array() : jsonc::Json(s.Zones.Items());
  if (!s.Err.empty()) j["err"] = s.Err;
  if (!s.Note.empty()) j["note"] = s.Note;
  return j;
}

// An unknown state equals only another unknown one, never false.
bool boolEq(const std::optional<bool>& a, const std::optional<bool>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// T, Drift, Err and Note don't count: Store::Record, unless forced, drops a snapshot that differs
// from the last only in these and comes within the heartbeat.
bool same(const Snapshot& a, const Snapshot& b) {
  return boolEq(a.Hub, b.Hub) && a.Ntp == b.Ntp && a.Off == b.Off && a.Low == b.Low && a.Zones == b.Zones;
}

}  // namespace history
