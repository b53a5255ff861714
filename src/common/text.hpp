#pragma once
// Small text helpers shared by the packages: hex digits and the lower-case start of
// our error texts; with the ASCII case folding they build on.

#include <string>

#include "common/ascii.hpp"

namespace common {

inline constexpr char HexLower[] = "0123456789abcdef";
inline constexpr char HexUpper[] = "0123456789ABCDEF";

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
