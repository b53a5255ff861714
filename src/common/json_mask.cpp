// Masking of one member's values in compact JSON text, keeping every other byte as
// it was: the hub's replies are passed on verbatim, number spelling included, so
// they are not parsed and written again for the sake of one secret.

#include <string>

#include "common/ascii.hpp"
#include "common/json.hpp"

namespace jsonc {

namespace {

// The index just past the string literal that opens at s[at] ('"').
std::size_t stringEnd(std::string_view s, std::size_t at) {
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

std::string MaskMember(std::string_view compact, std::string_view name, std::string_view mask) {
  std::string out;
  out.reserve(compact.size());
  std::size_t i = 0;
  while (i < compact.size()) {
    if (compact[i] != '"') {
      out += compact[i++];
      continue;
    }
    const std::size_t end = stringEnd(compact, i);
    const std::string_view literal = compact.substr(i, end - i);
    out.append(literal);
    i = end;
    // A key is the string right before a colon; its value follows the colon.
    if (i >= compact.size() || compact[i] != ':' || literal.size() < 2 ||
        !common::EqualFoldASCII(literal.substr(1, literal.size() - 2), name))
      continue;
    out += ':';
    ++i;
    std::size_t valueEnd = i;
    if (i < compact.size() && compact[i] == '"') {
      valueEnd = stringEnd(compact, i);
      if (valueEnd - i == 2) continue;  // "": nothing to hide
    } else {
      while (valueEnd < compact.size() && isNumberChar(compact[valueEnd])) ++valueEnd;
      if (valueEnd == i || compact.substr(i, valueEnd - i) == "0") continue;  // not a number, or none set
    }
    AppendString(out, mask);
    i = valueEnd;
  }
  return out;
}

}  // namespace jsonc
