/*
 * Looks up single parameters in a raw query string and converts decimal text to integers. Pairs
 * are split before decoding, so an escaped '&' or '=' stays part of its key or value.
 */
#include "httpd/query.hpp"

#include <limits>

#include "httpd/target.hpp"

namespace httpd {

namespace {

std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  if (!percentDecode(s, out, true)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const auto eq = pair.find('=');
    auto k = unescape(pair.substr(0, eq));
    if (!k || *k != key) continue;
    auto v = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A value that fails to decode doesn't end the search; a later pair with the same key can
    // still answer.
    if (v) return v;
  }
  return std::nullopt;
}

int64_t ParseInt64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  // Accumulate towards the sign's bound so that the smallest value fits.
  constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
  int64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    const int d = c - '0';
    // A bad character after the overflow must still give 0 rather than a bound.
    if (overflow) continue;  // keep checking the syntax
    if (negative) {
      // Division truncates toward zero, so v = -922337203685477580 accepts the digit 8, reaching
      // the minimum exactly, and overflows on 9.
      if (v < (lo + d) / 10)
        overflow = true;
      else
        v = v * 10 - d;
    } else {
      if (v > (hi - d) / 10)
        overflow = true;
      else
        v = v * 10 + d;
    }
  }
  if (overflow) return negative ? lo : hi;
  return v;
}

}  // namespace httpd
