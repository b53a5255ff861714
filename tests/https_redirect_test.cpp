// Page requests on the plain ports sent to HTTPS: which requests go, where to, and
// which stay (scripts, this machine's command line, HTTPS itself).

#include <gtest/gtest.h>

#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/server_request.hpp"

namespace {

using namespace std::chrono_literals;

// Runs each row of a table against a server built for that row alone, without sockets: the test
// fills in a request by hand, passes it through servertest::serve and checks the status, the
// Location field and, for a redirect, the caching rule. A row sets the redirect switch and the
// HTTPS port on the server's side, and the Host, peer address and TLS flag on the request's side.
struct Case {
  const char* name;
  bool redirect;  // httpsRedirect
  int port;       // the HTTPS port as served; 0: not served
  const char* method;
  const char* path;
  const char* query;
  const char* host;  // nullptr: no Host field
  const char* remote;
  bool tls;
  int status;            // 302, 421, or 0: answered by its route, whatever that says
  const char* location;  // for a redirect
};
// gtest calls this to show a parameter, so a failure names the row instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"a page from the LAN", true, 8443, "GET", "/phone", "", "192.168.1.20:8484", "192.168.1.30:5000", false,
     302, "https://192.168.1.20:8443/phone"},
    {"by name, with its query", true, 8443, "GET", "/", "tab=host", "heating.local", "192.168.1.30:5000",
     false, 302, "https://heating.local:8443/?tab=host"},
    {"HEAD too", true, 8443, "HEAD", "/", "", "heating.local:80", "192.168.1.30:5000", false, 302,
     "https://heating.local:8443/"},
    {"the standard port is not written", true, 443, "GET", "/", "", "heating.local:8484", "192.168.1.30:5000",
     false, 302, "https://heating.local/"},
    {"an IPv6 literal keeps its brackets", true, 8443, "GET", "/", "", "[fd00::5]:8484", "[fd00::9]:5000",
     false, 302, "https://[fd00::5]:8443/"},
    {"the path cleaned", true, 8443, "GET", "/a/../phone", "", "heating.local", "192.168.1.30:5000", false,
     302, "https://heating.local:8443/phone"},
    {"the API stays", true, 8443, "GET", "/api/status", "", "heating.local", "192.168.1.30:5000", false, 0,
     ""},
    {"metrics stay", true, 8443, "GET", "/metrics", "", "heating.local", "192.168.1.30:5000", false, 0, ""},
    {"a change stays", true, 8443, "POST", "/", "", "heating.local", "192.168.1.30:5000", false, 0, ""},
    {"IPv4 loopback stays", true, 8443, "GET", "/", "", "localhost:8484", "127.0.0.1:5000", false, 0, ""},
    {"IPv6 loopback stays", true, 8443, "GET", "/", "", "[::1]:8484", "[::1]:5000", false, 0, ""},
    {"over HTTPS already", true, 8443, "GET", "/", "", "heating.local:8443", "192.168.1.30:5000", true, 0,
     ""},
    {"redirect off", false, 8443, "GET", "/", "", "heating.local", "192.168.1.30:5000", false, 0, ""},
    {"HTTPS not served", true, 0, "GET", "/", "", "heating.local", "192.168.1.30:5000", false, 0, ""},
    {"no Host to send it to", true, 8443, "GET", "/", "", nullptr, "192.168.1.30:5000", false, 0, ""},
    {"a stranger's name is refused first", true, 8443, "GET", "/", "", "evil.example.com",
     "192.168.1.30:5000", false, 421, ""},
};

class HttpsRedirectTest : public ::testing::TestWithParam<Case> {};

TEST_P(HttpsRedirectTest, SendsPagesOnly) {
  const Case& c = GetParam();
  server::Options opt;
  // With an empty host the hub client has no address, so no route can reach a real hub.
  opt.Hub = hub::New("", 4242, 1s);
  opt.Public = embed::Tree({{"index.html", "<!doctype html><title>Brasolo</title>"}, {"phone", "x"}});
  opt.HttpsRedirect = c.redirect;
  opt.HttpsPort = [port = c.port] { return port; };
  auto srv = server::New(std::move(opt));
  auto r = servertest::request(c.method, c.path, c.query);
  // A null host leaves the field unset, which is not the same as setting it to an empty text.
  if (c.host) r.Header.Set("Host", c.host);
  r.Remote = c.remote;
  r.Tls = c.tls;
  httpd::Response w;
  servertest::serve(*srv, r, w);
  if (c.status != 0)
    EXPECT_EQ(w.Status, c.status);
  else
    EXPECT_NE(w.Status, 302);
  // Checked for each row: those without a redirect have "" here, so a stray Location on another
  // answer fails too.
  EXPECT_EQ(w.Header.Get("Location"), c.location);
  if (c.status == 302) {
    // With no-store the browser asks again each time, so a change of the switch or the port takes
    // effect.
    EXPECT_EQ(w.Header.Get("Cache-Control"), "no-store");
  }
}

// gtest allows only letters, digits and underscores in these names, so "HEAD too" becomes
// HEAD_too. Rows whose names differ only in other characters would clash.
INSTANTIATE_TEST_SUITE_P(Cases, HttpsRedirectTest, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
  return n;
});

}  // namespace
