/*
 * Turns JSON trees into compact text and text back into trees. Writing is one recursive walk that
 * appends to a single string, using the same string and number formatting that callers can reach
 * on their own. Text that is already compact travels inside a tree as a binary value with a marker
 * subtype, which the walk copies verbatim. Parsing runs Compact first for its fault description,
 * then has nlohmann build the tree.
 */
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace jsonc {

namespace {

// Binary values with this subtype hold JSON text that Write copies as it is.
constexpr std::uint8_t kRawSubtype = 0x4A;  // 'J'

void appendU(std::string& out, unsigned cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += common::HexLower[(cp >> shift) & 0xF];
}

// A template so that ordered and sorted trees share one walk. It recurses once per nesting level,
// so stack use grows with the depth of the tree.
template <class J>
void appendValue(std::string& out, const J& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      out += "null";
      break;
    case value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      break;
    case value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      break;
    case value_t::number_float:
      out += Number(v.template get<double>());
      break;
    case value_t::string:
      AppendString(out, v.template get_ref<const std::string&>());
      break;
    case value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        appendValue(out, e);
      }
      out += ']';
      break;
    }
    case value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendString(out, it.key());
        out += ':';
        appendValue(out, it.value());
      }
      out += '}';
      break;
    }
    case value_t::binary: {
      const auto& bin = v.get_binary();
      // JSON has no binary form, so bytes without the marker become null and the output stays
      // valid.
      if (bin.has_subtype() && bin.subtype() == kRawSubtype)
        out.append(bin.begin(), bin.end());
      else
        out += "null";
      break;
    }
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          appendU(out, c);
          break;
        default:
          if (c < 0x20)
            appendU(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    long rune;
    std::size_t n = common::DecodeRune(s, i, rune);
    // A negative rune marks invalid UTF-8, which is replaced rather than copied.
    if (rune < 0)
      out += "\\ufffd";
    else if (rune == 0x2028 || rune == 0x2029)
      appendU(out, static_cast<unsigned>(rune));
    else
      out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
}

std::string Number(double v) {
  if (!std::isfinite(v)) return "null";  // JSON has no spelling for these
  char buf[64];
  double a = std::fabs(v);
  // Zero is excluded because it is below 1e-6 and would otherwise come out as "0e+00".
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Fixed form is limited to magnitudes from 1e-6 up to 1e21, so the shortest digits fit well
  // inside buf and the result needs no error check.
  auto res =
      std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" is written "1e-7"; positive exponents keep their sign ("1e+21").
    std::size_t n = s.size();
    // to_chars pads exponents to two digits. Only a padding zero is dropped: "1e-10" has '1' in
    // that place and stays.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  return s;
}

void Append(std::string& out, const Json& v) { appendValue(out, v); }

std::string Write(const Json& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

std::string Write(const nlohmann::json& v) {
  std::string out;
  appendValue(out, v);
  return out;
}

// The text is not checked here, so a malformed one would spoil whatever document it is written
// into.
Json Raw(std::string compactText) {
  std::vector<std::uint8_t> bytes(compactText.begin(), compactText.end());
  return Json::binary(std::move(bytes), static_cast<Json::binary_t::subtype_type>(kRawSubtype));
}

bool IsRaw(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kRawSubtype;
}

common::Result<Json> Parse(std::string_view text) {
  // The scanner gives the fault description; the tree itself comes from nlohmann.
  if (auto checked = Compact(text); !checked) return checked.error();
  // The original text is parsed, not Compact's output, so invalid UTF-8 that Compact mends still
  // fails here.
  return ParseCompacted(text);
}

common::Result<Json> ParseCompacted(std::string_view text) {
  try {
    // nlohmann reports faults by throwing; they become error values here.
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return common::Error(e.what());
  }
}

const Json* Field(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  // The loop runs on after a match so that the last one wins: "id" in {"ID":1,"id":2} yields 2.
  // The pointer refers into obj and is good only while obj lives unchanged.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (common::EqualFoldASCII(it.key(), name)) found = &it.value();
  return found;
}

}  // namespace jsonc
