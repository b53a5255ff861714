// The Host check against DNS rebinding: which names pass, and that a refused name
// reaches no route at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "history/history.hpp"
#include "httpd/hostnames.hpp"
#include "httpd/origin.hpp"
#include "httpd/target.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/server_request.hpp"
#include "support/tempdir.hpp"

using namespace std::chrono_literals;

namespace {

// A dashboard with its default names and the memorable address heating.example.org.
std::shared_ptr<server::Server> guardedServer(const testsupport::TempDir& dir) {
  server::Options opt;
  opt.Hub = hub::New("127.0.0.1", 9, 200ms);  // nothing answers there
  opt.History = history::Store::Open(dir.File("history.jsonl"), 600s);
  opt.Public = embed::Tree({{"index.html", "<!doctype html>"}, {"app.js", ""}});
  opt.NameURL = "http://heating.example.org:8484/";
  return server::New(std::move(opt));
}

}  // namespace

TEST(HostNames, WhichNamesPass) {
  httpd::HostNames names({"heating.example.org", "*.house.example", "Proxy.Example.NET."});
  names.Add({"pi4", "pi4.corp.example"});
  struct Case {
    std::string host;
    bool allowed;
  } cases[] = {
      // Addresses and the names a home network uses.
      {"192.168.1.20", true},
      {"192.168.1.20:8484", true},
      {"[fe80::1]", true},
      {"[FE80::1]:8484", true},
      {"[::1]:80", true},
      {"localhost", true},
      {"LOCALHOST:8484", true},
      {"quilmo", true},
      {"quilmo.local", true},
      {"Quilmo.Local.", true},
      {"heating.lan", true},
      {"heating.home", true},
      {"pi.home.arpa:8484", true},
      {"box.internal", true},
      {"", true},  // HTTP/1.0 without Host
      // Configured and learnt names.
      {"heating.example.org:443", true},
      {"HEATING.example.org.", true},
      {"house.example", true},
      {"pi.house.example", true},
      {"a.b.house.example", true},
      {"proxy.example.net", true},
      {"pi4.corp.example", true},
      // Everything else, and what is not a host at all.
      {"evil.example", false},
      {"evil.example:8484", false},
      {"heating.example.org.evil.example", false},
      {"xhouse.example", false},
      {"example.org", false},
      {"local", true},  // one label
      {"evil.locals", false},
      {"192.168.1.20.nip.example", false},
      {"999.1.1.1", false},
      {"[fe80::1", false},
      {"[not-v6]", false},
      {"[::1]x", false},
      {"evil.example:80:80", false},
      {"evil.example:http", false},
      {"quilmo.local:", false},
      {"quilmo.local:123456", false},
      {".local", false},
      {"bad name.local", false},
      {"quilmo.local/x", false},
  };
  for (const auto& k : cases) EXPECT_EQ(names.Allows(k.host), k.allowed) << k.host;
}

// The rebinding attack: a page from elsewhere, its name pointed at this machine,
// sends its own name in Host and its own origin. Every route refuses it unrun.
TEST(HostGuard, RefusedNameReachesNoRoute) {
  testsupport::TempDir dir{"brasolo-host-guard"};
  auto srv = guardedServer(dir);
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/"},
      {"HEAD", "/"},
      {"GET", "/index.html"},
      {"GET", "/img/x.png"},
      {"GET", "/api/status"},
      {"GET", "/api/events"},
      {"GET", "/api/zone"},
      {"GET", "/api/templog"},
      {"GET", "/api/log"},
      {"GET", "/api/host"},
      {"GET", "/api/config"},
      {"GET", "/api/hub"},
      {"GET", "/api/history"},
      {"GET", "/api/temps"},
      {"POST", "/api/action"},
      {"GET", "/phone"},
      {"GET", "/qr.png"},
      {"GET", "/missing"},
      {"DELETE", "/api/config"},
  };
  for (const auto& [method, path] : routes) {
    SCOPED_TRACE(std::string(method) + " " + path);
    auto r = servertest::request(method, path);
    r.Header.Set("Host", "evil.example:8484");
    r.Header.Set("Origin", "http://evil.example:8484");
    r.Body = R"({"action":"setTemp","temp":30,"zones":["Kitchen"]})";
    httpd::Response w;
    EXPECT_EQ(servertest::serve(*srv, r, w), servertest::Taken::AtOnce);
    EXPECT_EQ(w.Status, 421);
    EXPECT_EQ(w.Header.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(w.Body().find("\"evil.example\""), std::string::npos) << w.Body();
    EXPECT_NE(w.Body().find("\"allowedHosts\""), std::string::npos) << w.Body();
  }
  // The phone page's memorable address is a name the dashboard is reached by.
  for (const char* host : {"heating.example.org:8484", "192.168.1.20:8484", "quilmo.local"}) {
    auto r = servertest::request("GET", "/api/config");
    r.Header.Set("Host", host);
    httpd::Response w;
    servertest::serve(*srv, r, w);
    EXPECT_EQ(w.Status, 200) << host;
  }
}

// A request may name its host in the target itself ("POST http://evil.example/..."),
// and that names the host whatever the Host field says: both are judged.
TEST(HostGuard, AbsoluteTargetsAreJudgedByTheirHostToo) {
  testsupport::TempDir dir{"brasolo-host-guard"};
  auto srv = guardedServer(dir);
  struct Case {
    const char* method;
    const char* target;
    const char* host;  // nullptr: no Host field
    int status;
    const char* named;  // in the refusal
  } cases[] = {
      {"POST", "http://evil.example/api/action", "127.0.0.1", 421, "\"evil.example\""},
      {"GET", "http://evil.example:8484/api/config", "127.0.0.1:8484", 421, "\"evil.example\""},
      {"GET", "HTTP://Evil.Example/api/config", "127.0.0.1", 421, "\"evil.example\""},
      {"GET", "https://evil.example/api/config", "127.0.0.1", 421, "\"evil.example\""},
      {"GET", "http://evil.example?next=/", "127.0.0.1", 421, "\"evil.example\""},
      {"GET", "http://evil.example", "127.0.0.1", 421, "\"evil.example\""},
      {"GET", "http://evil.example/api/config", nullptr, 421, "\"evil.example\""},
      {"GET", "http://127.0.0.1@evil.example/api/config", "127.0.0.1", 421, "that name"},
      {"GET", "http:///api/config", "127.0.0.1", 421, "that name"},
      {"GET", "http://127.0.0.1:8484/api/config", "evil.example", 421, "\"evil.example\""},
      // Accepted hosts, as before.
      {"GET", "http://127.0.0.1:8484/api/config", "127.0.0.1:8484", 200, ""},
      {"GET", "http://pi.local/api/config", "192.168.1.20", 200, ""},
      {"GET", "http://heating.example.org:8484/api/config", nullptr, 200, ""},
      {"GET", "/api/config", "127.0.0.1", 200, ""},
      {"GET", "/api/config", "evil.example", 421, "\"evil.example\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " Host: " + (c.host ? c.host : "-"));
    httpd::Request r;
    r.Method = c.method;
    r.Target = c.target;
    if (!httpd::splitTarget(r.Target, r.Path, r.RawQuery)) r.Path = "/api/config";
    if (c.host) r.Header.Set("Host", c.host);
    httpd::Response w;
    servertest::serve(*srv, r, w);
    EXPECT_EQ(w.Status, c.status) << w.Body();
    EXPECT_THAT(std::string(w.Body()), ::testing::HasSubstr(c.named));
  }
}

// The origin check compares with the host the request is for: an absolute target's.
TEST(HostGuard, OriginIsComparedWithTheTargetsHost) {
  const struct {
    const char* target;
    const char* host;
    const char* origin;
    bool crossSite;
  } cases[] = {
      {"http://pi.local:8484/api/action", "pi.local:8484", "http://pi.local:8484", false},
      {"/api/action", "pi.local:8484", "http://pi.local:8484", false},
      {"http://192.168.1.20:8484/api/action", "pi.local:8484", "http://pi.local:8484", true},
      {"http://192.168.1.20:8484/api/action", "pi.local:8484", "http://192.168.1.20:8484", false},
  };
  for (const auto& c : cases) {
    httpd::Request r;
    r.Method = "POST";
    r.Target = c.target;
    r.Header.Set("Host", c.host);
    r.Header.Set("Origin", c.origin);
    EXPECT_EQ(httpd::CrossSite(r).has_value(), c.crossSite) << c.target << " from " << c.origin;
  }
}
