#include "httpd/origin.hpp"

#include <string_view>

#include "common/ascii.hpp"
#include "common/msgfmt.hpp"
#include "httpd/hostnames.hpp"
#include "httpd/httputil.hpp"

namespace httpd {

namespace {

// Where a request goes: host name or address in lower case, and port.
struct Authority {
  std::string Host;
  long Port = 0;
  bool operator==(const Authority&) const = default;
};

// "host", "host:port" or "[v6]:port"; the port is defaultPort when not written.
// nullopt when malformed.
std::optional<Authority> splitAuthority(std::string_view s, long defaultPort) {
  std::string_view host = s, port;
  if (!s.empty() && s.front() == '[') {
    const auto close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(0, close + 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const auto colon = s.rfind(':'); colon != std::string_view::npos) {
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (port.empty() || host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos) return std::nullopt;
  Authority a{common::LowerASCII(std::string(host)), defaultPort};
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    a.Port = std::stol(std::string(port));
  }
  return a;
}

// Whether the page that sent the request belongs to this dashboard: its Origin
// ("http://host:port") must name the host and port that the request was sent to.
// A port left out is the scheme's default, for both.
bool sameOrigin(std::string_view origin, std::string_view host) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;  // "null" and other opaque origins
  const std::string scheme = common::LowerASCII(std::string(origin.substr(0, sep)));
  const long defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  if (defaultPort == 0) return false;
  const auto from = splitAuthority(origin.substr(sep + 3), defaultPort);
  const auto to = splitAuthority(host, defaultPort);
  return from && to && *from == *to;
}

}  // namespace

std::optional<std::string> CrossSite(const Request& r) {
  if (common::EqualFoldASCII(trimOWS(r.Header.Get("Sec-Fetch-Site")), "cross-site"))
    return std::string("cross-site request refused");
  if (r.Header.Has("Origin")) {
    const std::string_view origin = r.Header.Get("Origin");
    const std::string_view host = RequestHost(r);
    if (!sameOrigin(origin, host))
      return "cross-site request refused: origin " + msgfmt::Quote(origin) + " is not host " +
             msgfmt::Quote(host);
  }
  return std::nullopt;
}

}  // namespace httpd
