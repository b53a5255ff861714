#pragma once
// Sending browsers from the plain ports to HTTPS, when the household asks for it.

#include "httpd/message.hpp"
#include "server/options.hpp"

namespace server {

// Answers a plain request with a redirect to the same path and query on the HTTPS
// port, and returns true, when opt.HttpsRedirect is set and HTTPS is served, the
// request reads a page (GET or HEAD of anything but /api/ and /metrics, which scripts
// and scrapers use) and names its Host, and it does not come from this machine's
// loopback (the command line). 302 rather than a permanent redirect: a browser would
// keep that even once HTTPS is turned off again.
bool RedirectToHttps(const Options& opt, const httpd::Request& r, httpd::Response& w);

// The host part of a Host value, without its port: "[::1]" for "[::1]:8484".
std::string_view HostWithoutPort(std::string_view host);

}  // namespace server
