/*
 * Decides whether the host a request names belongs to this server. The Host field and the
 * authority of an absolute-form target both go through Allows, which has NameOf reduce them to a
 * bare lower-case name and tries the built-in rules before the configured lists. Those lists are
 * filled through the same normal(), so plain string comparison is enough.
 */
#include "httpd/hostnames.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "common/ascii.hpp"
#include "httpd/target.hpp"

namespace httpd {
namespace {

// The leading dot makes a match start at a label boundary: "nas.lan" passes, "x.notlan" does not.
constexpr std::string_view kHomeSuffixes[] = {".local", ".lan", ".home", ".home.arpa", ".internal"};

bool isPort(std::string_view s) {
  return !s.empty() && s.size() <= 5 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool ipv4(const std::string& s) {
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

std::string normal(std::string_view name) {
  std::string s = common::LowerASCII(std::string(name));
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string_view RequestHost(const Request& r) {
  if (const auto authority = TargetAuthority(r.Target)) return *authority;
  return r.Header.Get("Host");
}

HostNames::HostNames(std::vector<std::string> extra) {
  for (const auto& e : extra) {
    // Only the star is cut off: "*.example.org" is kept as ".example.org", whose dot Allows relies
    // on.
    if (e.starts_with("*.") && e.size() > 2)
      domains_.push_back(normal(std::string_view(e).substr(1)));
    else if (!e.empty())
      exact_.push_back(normal(e));
  }
}

void HostNames::Add(const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  for (const auto& n : names)
    if (!n.empty()) exact_.push_back(normal(n));
}

std::string HostNames::NameOfURL(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const std::string_view rest = url.substr(scheme + 3);
  return NameOf(rest.substr(0, rest.find_first_of("/?#")));
}

std::string HostNames::NameOf(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return "";
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && isPort(rest.substr(1)))) return "";
    std::string addr(host.substr(1, close - 1));
    in6_addr a{};
    if (inet_pton(AF_INET6, addr.c_str(), &a) != 1) return "";
    return "[" + common::LowerASCII(addr) + "]";
  }
  // The first colon must start the port, so an IPv6 address without brackets is refused: "::1"
  // leaves ":1", which is no port.
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    if (!isPort(host.substr(colon + 1))) return "";
    host = host.substr(0, colon);
  }
  std::string name = normal(host);
  // A leading dot is refused here, as ".local" would otherwise pass the suffix test in Allows.
  if (name.empty() || name.front() == '.' || !std::all_of(name.begin(), name.end(), nameChar)) return "";
  return name;
}

bool HostNames::Allows(std::string_view host) const {
  if (host.empty()) return true;
  const std::string name = NameOf(host);
  if (name.empty()) return false;
  if (name.front() == '[' || ipv4(name) || name == "localhost" || name.find('.') == std::string::npos)
    return true;
  for (std::string_view suffix : kHomeSuffixes)
    if (name.ends_with(suffix)) return true;
  std::lock_guard lock(mu_);
  if (std::find(exact_.begin(), exact_.end(), name) != exact_.end()) return true;
  // "a.example.org" ends with ".example.org", and "example.org" equals it without the dot;
  // "badexample.org" matches neither.
  for (const auto& d : domains_)
    if (name.ends_with(d) || name == std::string_view(d).substr(1)) return true;
  return false;
}

// The Host view points into r's header fields, so it is valid only while they are unchanged.
std::optional<std::string_view> HostNames::Misdirected(const Request& r) const {
  if (const std::string_view host = r.Header.Get("Host"); !Allows(host)) return host;
  // An absolute form without a host is no request for this server either.
  if (const auto authority = TargetAuthority(r.Target);
      authority && (authority->empty() || !Allows(*authority)))
    return *authority;
  return std::nullopt;
}

}  // namespace httpd
