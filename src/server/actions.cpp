// The action endpoint's dispatcher and its refusal of requests from other sites.

#include "server/actions.hpp"

#include <optional>
#include <string>
#include <utility>

#include "common/msgfmt.hpp"
#include "server/actions_rules.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

using jsonc::Json;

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
  Authority a{lowerAscii(host), defaultPort};
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    a.Port = std::stol(std::string(port));
  }
  return a;
}

// Whether the page that sent the request belongs to this dashboard: its Origin
// ("http://host:port") must name the host and port that the request was sent to
// (its Host header). A port left out is the scheme's default, for both.
bool sameOrigin(std::string_view origin, std::string_view host) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;  // "null" and other opaque origins
  const std::string scheme = lowerAscii(origin.substr(0, sep));
  const long defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  if (defaultPort == 0) return false;
  const auto from = splitAuthority(origin.substr(sep + 3), defaultPort);
  const auto to = splitAuthority(host, defaultPort);
  return from && to && *from == *to;
}

// Why the request is refused as sent by a page of another site, or nullopt.
// Any web page that a browser on the LAN opens could otherwise post here and
// change the heating. Requests without Origin (scripts, the command line) pass.
std::optional<std::string> crossSite(const httpd::Request& r) {
  if (lowerAscii(trimSpace(r.Header.Get("Sec-Fetch-Site"))) == "cross-site")
    return std::string("cross-site request refused");
  if (r.Header.Has("Origin")) {
    const std::string_view origin = r.Header.Get("Origin");
    const std::string_view host = r.Header.Get("Host");
    if (!sameOrigin(origin, host))
      return "cross-site request refused: origin " + msgfmt::Quote(origin) + " is not host " +
             msgfmt::Quote(host);
  }
  return std::nullopt;
}

Json success(Json result) {
  Json body = Json::object();
  body["ok"] = true;
  body["result"] = std::move(result);
  return body;
}

}  // namespace

void ServeAction(const ActionDeps& deps, const httpd::Request& r, httpd::Response& w) {
  if (auto why = crossSite(r)) return fail(w, 403, *why);

  // The transport has cut the body at 1 MiB already (r.bodyCut); it is decoded
  // as it stands, so a cut body is almost always bad JSON.
  Params p = Json::object();
  if (!r.Body.empty()) {
    auto decoded = decodeParams(r.Body);
    if (!decoded) return fail(w, 400, "bad JSON: " + decoded.error().Message());
    p = std::move(*decoded);
  }

  const Json* named = member(p, "action");
  const std::string action = named && named->is_string() ? named->get<std::string>() : "";
  if (action == "rediscover") {
    if (deps.Rediscover) deps.Rediscover();
    return writeJSON(w, 200, success("searching"));
  }
  auto result = RunAction(*deps.Hub, action, p);
  // A failed action leaves the cache alone, even when some of its commands were
  // carried out.
  if (!result) return fail(w, isRefusal(result.error()) ? 400 : 500, result.error());
  if (deps.Invalidate) deps.Invalidate();
  writeJSON(w, 200, success(std::move(*result)));
}

common::Result<jsonc::Json> RunAction(hub::Hub& h, std::string_view action, const jsonc::Json& params) {
  const auto& table = actionTable();
  const auto entry = table.find(action);
  if (entry == table.end()) return refusal("unknown action " + msgfmt::Quote(action));
  return entry->second(h, params);
}

httpd::Handler ActionHandler(ActionDeps deps) {
  return [deps = std::move(deps)](const httpd::Request& r, httpd::Response& w) { ServeAction(deps, r, w); };
}

}  // namespace server
