/*
 * Decides whether a plain request is sent on to HTTPS and builds the target from its Host, path
 * and query. A false return leaves the response untouched, for the caller to answer normally.
 */
#include "server/https_redirect.hpp"

#include <arpa/inet.h>

#include "auth/throttle.hpp"
#include "httpd/httputil.hpp"

namespace server {

namespace {

bool fromLoopback(std::string_view remote) {
  const std::string ip = auth::AddressOf(remote);
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  return IN6_IS_ADDR_LOOPBACK(&v6);
}

bool readsPage(const httpd::Request& r) {
  if (r.Method != "GET" && r.Method != "HEAD") return false;
  return !r.Path.starts_with("/api/") && r.Path != "/metrics";
}

}  // namespace

std::string_view HostWithoutPort(std::string_view host) {
  // Without a closing bracket, npos + 1 wraps to 0 and the host comes out empty, which prevents
  // the redirect.
  if (host.starts_with('[')) return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

bool RedirectToHttps(const Options& opt, const httpd::Request& r, httpd::Response& w) {
  if (!opt.HttpsRedirect || r.Tls || !opt.HttpsPort) return false;
  const int port = opt.HttpsPort();
  const std::string_view host = HostWithoutPort(r.Header.Get("Host"));
  if (port <= 0 || host.empty() || !readsPage(r) || fromLoopback(r.Remote)) return false;
  std::string location = "https://" + std::string(host);
  if (port != 443) location += ":" + std::to_string(port);
  location += httpd::escapeURLPath(httpd::cleanURLPath(r.Path));
  if (!r.RawQuery.empty()) location += "?" + r.RawQuery;
  w.Status = 302;
  w.Header.Set("Location", location);
  w.Header.Set("Cache-Control", "no-store");
  httpd::plainError(w, 302, "Found");
  return true;
}

}  // namespace server
