// Decoding of history lines. Nearly every line is one the store wrote itself, so a
// strict scanner for that form reads them without building a JSON tree; any other
// line goes through the general parser.
//
// Line grammar of the strict form (white space is allowed between tokens, as in
// JSON, but lists that hold some must be rewritten before they are kept):
//   line   = "{" [ member *( "," member ) ] "}"
//   member = "\"t\":" int | "\"hub\":" ( "true" | "false" | "null" )
//          | "\"ntp\":" text | "\"drift\":" int | "\"err\":" text | "\"note\":" text
//          | "\"off\":" list | "\"low\":" list | "\"zones\":" list
//   int    = [ "-" ] ( "0" | digit1-9 *digit )     ; fits in 64 bits
//   text   = "null" | "\"" *plain "\""
//   list   = "null" | "[" [ "\"" *plain "\"" *( ",\"" *plain "\"" ) ] "]"
//   plain  = any UTF-8 character that the JSON conventions write as it is

#include <cstdint>
#include <limits>

#include "common/utf8.hpp"
#include "history/records.hpp"

namespace history::internal {

namespace {

struct PlainBytes {
  bool v[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x7F; ++c) v[c] = true;
    for (char c : {'"', '\\', '<', '>', '&'}) v[static_cast<unsigned char>(c)] = false;
  }
};
constexpr PlainBytes kPlain;

class Scanner {
 public:
  explicit Scanner(std::string_view s) : p_(s.data()), e_(s.data() + s.size()) {}

  bool atEnd() {
    ws();
    return p_ == e_;
  }
  // A byte inside a token.
  bool eat(char c) {
    if (p_ == e_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // A token of one byte, after any white space.
  bool tok(char c) {
    ws();
    return eat(c);
  }
  bool word(std::string_view w) {
    if (static_cast<std::size_t>(e_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  // A member name of lower-case letters, with its colon.
  bool key(std::string_view& k) {
    if (!tok('"')) return false;
    const char* b = p_;
    while (p_ != e_ && *p_ >= 'a' && *p_ <= 'z') ++p_;
    k = std::string_view(b, p_ - b);
    return eat('"') && tok(':');
  }

  bool integer(int64_t& out) {
    ws();
    bool neg = eat('-');
    if (p_ == e_ || *p_ < '0' || *p_ > '9') return false;
    const uint64_t limit = neg ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
    uint64_t v = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != e_ && *p_ >= '0' && *p_ <= '9') {
        uint64_t d = static_cast<uint64_t>(*p_ - '0');
        if (v > (limit - d) / 10) return false;  // the general parser rejects it
        v = v * 10 + d;
        ++p_;
      }
    }
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
  }

  // A plain quoted text; out is what stands between the quotes.
  bool plainString(std::string_view& out) {
    if (!tok('"')) return false;
    const char* b = p_;
    while (p_ != e_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (kPlain.v[c]) {
        ++p_;
        continue;
      }
      if (c == '"') {
        out = std::string_view(b, p_ - b);
        ++p_;
        return true;
      }
      if (c < 0x80) return false;  // an escape, a control byte, or < > &
      long rune;
      std::size_t n = common::DecodeRune(std::string_view(p_, e_ - p_), 0, rune);
      if (rune < 0 || rune == 0x2028 || rune == 0x2029) return false;
      p_ += n;
    }
    return false;
  }

  bool text(std::string_view& out) {
    ws();
    if (word("null")) {
      out = {};
      return true;
    }
    return plainString(out);
  }

  // The list's JSON text, brackets included; empty for null and [].
  bool list(RawList& out, std::string_view hint) {
    ws();
    out = RawList{};
    if (word("null")) return true;
    const char* b = p_;
    // A JSON array ends with its own closing bracket, so a text that starts with a
    // whole known array holds exactly that array.
    if (hint.size() > 2 && word(hint)) {
      out.json = hint;
      return true;
    }
    std::size_t spaces = spaces_;
    if (!eat('[')) return false;
    if (!tok(']')) {
      std::string_view item;
      do {
        if (!plainString(item)) return false;
      } while (tok(','));
      if (!tok(']')) return false;
    }
    out.json = std::string_view(b, p_ - b);
    out.compact = spaces_ == spaces;
    return true;
  }

  bool hub(uint8_t& out) {
    ws();
    if (word("true"))
      out = 2;
    else if (word("false"))
      out = 1;
    else if (word("null"))
      out = 0;
    else
      return false;
    return true;
  }

 private:
  void ws() {
    const char* b = p_;
    while (p_ != e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    spaces_ += static_cast<std::size_t>(p_ - b);
  }

  const char* p_;
  const char* e_;
  std::size_t spaces_ = 0;  // white space skipped so far
};

bool member(Scanner& sc, std::string_view k, RawLine& r, const ListHints& hints) {
  switch (k.size()) {
    case 1:
      return k == "t" && sc.integer(r.t);
    case 3:
      if (k == "hub") return sc.hub(r.hub);
      if (k == "ntp") return sc.text(r.ntp);
      if (k == "off") return sc.list(r.off, hints.off);
      if (k == "low") return sc.list(r.low, hints.low);
      if (k == "err") return sc.text(r.err);
      return false;
    case 4:
      return k == "note" && sc.text(r.note);
    case 5:
      if (k == "drift") return sc.integer(r.drift);
      if (k == "zones") return sc.list(r.zones, hints.zones);
      return false;
    default:
      return false;  // unknown members are the general parser's business
  }
}

// The field's value, or false when the member holds a type the field cannot take
// (the whole line is then not a snapshot). Absent and null leave the field empty.
bool intField(const jsonc::Json& obj, std::string_view name, int64_t& out) {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return true;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!v->is_number_integer()) return false;  // 1.5, 1e3 and 1.0 are not whole-number members
  out = v->get<int64_t>();
  return true;
}

bool textField(const jsonc::Json& obj, std::string_view name, std::string& out) {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool listField(const jsonc::Json& obj, std::string_view name, Names& out) {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const auto& e : *v) {
    if (e.is_null()) {
      items.emplace_back();  // a null element is an empty name, as a decoder leaves it
    } else if (e.is_string()) {
      items.push_back(e.get<std::string>());
    } else {
      return false;
    }
  }
  out = Names(std::move(items));
  return true;
}

}  // namespace

std::optional<RawLine> parseStrict(std::string_view line, const ListHints& hints) {
  Scanner sc(line);
  std::optional<RawLine> out(std::in_place);
  bool ok = sc.tok('{');
  if (ok && !sc.tok('}')) {
    std::string_view k;
    do ok = sc.key(k) && member(sc, k, *out, hints);
    while (ok && sc.tok(','));
    ok = ok && sc.tok('}');
  }
  if (!ok || !sc.atEnd()) out.reset();
  return out;
}

std::optional<Snapshot> parseLenient(std::string_view line) {
  auto doc = jsonc::Parse(line);
  // Only an object is a snapshot: a line "null" or "[]" is damage, not an empty record.
  if (!doc || !doc->is_object()) return std::nullopt;
  Snapshot s;
  if (const jsonc::Json* hub = jsonc::Field(*doc, "hub"); hub && !hub->is_null()) {
    if (!hub->is_boolean()) return std::nullopt;
    s.Hub = hub->get<bool>();
  }
  bool ok = intField(*doc, "t", s.T) && textField(*doc, "ntp", s.Ntp) && intField(*doc, "drift", s.Drift) &&
            listField(*doc, "off", s.Off) && listField(*doc, "low", s.Low) &&
            listField(*doc, "zones", s.Zones) && textField(*doc, "err", s.Err) &&
            textField(*doc, "note", s.Note);
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace history::internal
