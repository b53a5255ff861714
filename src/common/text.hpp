#pragma once
// Small text helpers shared by the packages: ASCII case folding (protocol names and
// keys are ASCII; the user's locale must not change how they compare), hex digits,
// and the lower-case start of our error texts.

#include <string>
#include <string_view>

namespace common {

inline constexpr char HexLower[] = "0123456789abcdef";
inline constexpr char HexUpper[] = "0123456789ABCDEF";

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `s` with A-Z turned into a-z; every other byte as it is.
inline std::string LowerASCII(std::string s) {
  for (char& c : s) c = LowerASCII(c);
  return s;
}

// Equal but for the case of A-Z.
inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

// The value of a hex digit (either case), or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A system's or library's message as our messages start: with a lower-case letter
// ("Connection refused" -> "connection refused").
inline std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = LowerASCII(s[0]);
  return s;
}

}  // namespace common
