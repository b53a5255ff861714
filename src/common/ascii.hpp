#pragma once
// ASCII case folding. Protocol names, keys, host names and file extensions are
// ASCII, and the user's locale must not change how they compare: std::tolower under
// a Turkish locale turns 'I' into a dotless i, so "PIN" would no longer match "pin".

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

constexpr char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperASCII(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `s` with A-Z turned into a-z; every other byte as it is.
inline std::string LowerASCII(std::string s) {
  for (char& c : s) c = LowerASCII(c);
  return s;
}

// Equal but for the case of A-Z.
constexpr bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  return true;
}

}  // namespace common
