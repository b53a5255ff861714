/*
 * Renders strings, doubles and JSON trees as text for messages. Value walks a tree recursively and
 * passes doubles to Number, but inserts strings unquoted; a caller that needs delimiters or
 * escapes uses Quote. Quote and Clip both step through UTF-8 with DecodeRune, so they work on
 * whole characters rather than bytes.
 */
#include "common/msgfmt.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/text.hpp"
#include "common/utf8.hpp"

namespace msgfmt {

namespace {

// Characters shown as they are inside %q: graphic characters and the ASCII space;
// controls, format characters, separators other than ' ', private-use and
// non-characters are escaped.
bool printable(long r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // 0x80 to 0xA0 are the C1 controls and the no-break space; 0xAD is the soft hyphen.
  if (r < 0xA1 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB))
    return false;
  if ((r >= 0xE000 && r <= 0xF8FF) || r >= 0xF0000) return false;
  // Matches the last two code points of every plane: 0x1FFFE and 0x1FFFF both mask to 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// Pads with zeros to the given width and drops higher bits, so digits must be wide enough for v: 7
// with two digits gives "07".
void appendHex(std::string& out, unsigned long v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += common::HexLower[(v >> shift) & 0xF];
}

}  // namespace

// The result has one quote at each end even for empty input; the JSON compactor's quoteChar strips
// exactly those two characters.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    long r;
    std::size_t n = common::DecodeRune(s, i, r);
    if (r < 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (printable(r)) {
      out.append(s.substr(i, n));
    } else {
      // Named escapes come first, since the default branch would write a line feed as \x0a.
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<unsigned long>(r), 2);
          } else if (r < 0x10000) {
            out += "\\u";
            appendHex(out, static_cast<unsigned long>(r), 4);
          } else {
            out += "\\U";
            appendHex(out, static_cast<unsigned long>(r), 8);
          }
      }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string Number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Shortest digits first; then choose the layout from the decimal exponent.
  char buf[64];
  // The scientific form is made first because its exponent, taken after rounding to the shortest
  // digits, decides the layout: 21.5 gives "2.15e+01", exponent 1, so it is printed again as
  // "21.5". 123456 has exponent 5 and stays fixed, while 1000000 has 6 and returns "1e+06".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) {
    // Exponent with at least two digits: "1e+06" style, as the scientific form gives.
    return sci;
  }
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string Value(const jsonc::Json& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      return "<nil>";
    case value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case value_t::number_float:
      return Number(v.get<double>());
    case value_t::string:
      return v.get<std::string>();
    // Elements are joined by a bare space, so an array holding the one string "a b" prints the
    // same as one holding "a" and "b".
    case value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ' ';
        out += Value(v[i]);
      }
      return out + "]";
    }
    case value_t::object: {
      // Sorting pointers to the members leaves v untouched and copies only the keys.
      // {"b":1,"a":[true,null]} becomes map[a:[true <nil>] b:1].
      std::vector<std::pair<std::string, const jsonc::Json*>> members;
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(it.key(), &it.value());
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string out = "map[";
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ' ';
        out += members[i].first + ":" + Value(*members[i].second);
      }
      return out + "]";
    }
    // Raw JSON text is shown as it is, without being parsed, so its members are not sorted or
    // restyled.
    case value_t::binary:
      return jsonc::IsRaw(v) ? jsonc::Write(v) : "[]";
  }
  return "";
}

std::string Clip(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // i advances by whole decoded sequences, so the cut never splits a valid character: two
  // characters of "é1x" take 2 + 1 bytes and give "é1". A shorter s is returned whole.
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    long r;
    i += common::DecodeRune(s, i, r);
  }
  return std::string(s.substr(0, i));
}

}  // namespace msgfmt
