/*
 * Turns a request target into a decoded path and a raw query. splitTarget has TargetAuthority find
 * any scheme and host, cuts them off, and passes only what precedes the '?' to percentDecode. No
 * state is kept, and a failed call can leave partial output behind.
 */
#include "httpd/target.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace httpd {
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+' && plusIsSpace) {
      out += ' ';
      continue;
    }
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both digits must lie inside the input: with i = 0, "%41" passes and "%4" fails.
    if (i + 2 >= in.size()) return false;
    int hi = common::HexValue(in[i + 1]), lo = common::HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && common::EqualFoldASCII(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<std::string_view> TargetAuthority(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!startsWithNoCase(target, scheme)) continue;
    const auto rest = target.substr(scheme.size());
    return rest.substr(0, rest.find_first_of("/?"));
  }
  return std::nullopt;
}

bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  rawQuery.clear();
  if (target == "*") {
    path = "*";
    return true;
  }
  // Absolute form, as sent to proxies: drop the scheme and authority.
  if (const auto authority = TargetAuthority(target)) {
    if (authority->empty()) return false;
    target = target.substr(authority->data() + authority->size() - target.data());
    if (target.empty()) {
      path = "/";
      return true;
    }
    if (target.front() == '?') {
      path = "/";
      rawQuery.assign(target.substr(1));
      return true;
    }
  }
  if (target.empty() || target.front() != '/') return false;
  // Cutting before decoding keeps an encoded "%3F" in the path.
  auto q = target.find('?');
  if (q != std::string_view::npos) rawQuery.assign(target.substr(q + 1));
  return percentDecode(target.substr(0, q), path);
}

}  // namespace httpd
