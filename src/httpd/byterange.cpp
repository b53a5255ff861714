#include "httpd/byterange.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "common/ascii.hpp"
#include "httpd/httputil.hpp"

namespace httpd {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Digits only; values too large for 64 bits saturate, which only ever means
// "beyond the end of any resource".
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  return v;
}

}  // namespace

RangeRequest parseRange(std::string_view header, std::uint64_t size) {
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !common::EqualFoldASCII(trimOWS(header.substr(0, eq)), "bytes"))
    return {};

  std::vector<RangeRequest> overlapping;
  std::string_view rest = header.substr(eq + 1);
  bool any = false;
  while (true) {
    auto comma = rest.find(',');
    std::string_view spec = trimOWS(rest.substr(0, comma));
    // Empty list elements are allowed by the grammar and mean nothing.
    if (!spec.empty()) {
      any = true;
      auto dash = spec.find('-');
      if (dash == std::string_view::npos) return {};
      std::string_view first = spec.substr(0, dash), last = spec.substr(dash + 1);
      if (first.empty()) {
        auto n = number(last);
        if (!n) return {};
        // A zero suffix, or any suffix of an empty resource, selects nothing.
        if (*n > 0 && size > 0) {
          std::uint64_t len = *n < size ? *n : size;
          overlapping.push_back({RangeRequest::Partial, size - len, len});
        }
      } else {
        auto a = number(first);
        if (!a) return {};
        std::uint64_t end = size;  // exclusive
        if (!last.empty()) {
          auto b = number(last);
          if (!b || *b < *a) return {};
          if (*b < size) end = *b + 1;
        }
        if (*a < size) overlapping.push_back({RangeRequest::Partial, *a, end - *a});
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (!any) return {};
  if (overlapping.empty()) return {RangeRequest::Unsatisfiable, 0, 0};
  if (overlapping.size() == 1) return overlapping.front();
  return {};
}

}  // namespace httpd
