/*
 * Checks how an httpd::Router picks a route and what it answers when it picks none. A request
 * first goes through Decide, which only chooses; then the chosen route's handler writes the body,
 * or Router::Answer writes the redirect, 405 or 404. The fixture's handlers answer with their own
 * pattern, so the body shows which route won. The parameterised tests share one set of patterns,
 * registered afresh in one of fourteen orders, while the RouterAloneTest cases build small routers
 * of their own.
 */
#include "httpd/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/server_request.hpp"

namespace {

using servertest::request;

// A handler that answers with the pattern it was registered under.
httpd::Handler says(std::string pattern) {
  // Captured by copy, because the handler runs after this call has returned and its parameter is
  // gone.
  return [pattern](const httpd::Request&, httpd::Response& w) { w.SetBody(pattern); };
}

// Runs the chosen route's handler, or writes the router's own answer.
httpd::Response serveWith(const httpd::Router& mux, const httpd::Request& r) {
  httpd::Response w;
  // Match is null when the router must answer by itself, so it has to be tested before Serve is
  // called through it.
  auto d = mux.Decide(r);
  if (d.Match)
    d.Match->Serve(r, w);
  else
    httpd::Router::Answer(r, d, w);
  return w;
}

// The patterns overlap on purpose: "/img/deep/" lies inside "/img/", which lies inside "/", with
// exact paths among them, one path that takes only POST and one pattern without a method. A
// pattern's position here is also its tag.
const std::vector<std::string> kPatterns = {
    "GET /", "GET /img/", "GET /api/status", "POST /api/action", "GET /img/fixed", "GET /img/deep/", "/any",
};

class RouterTest : public ::testing::TestWithParam<int> {
 protected:
  // Registers the patterns in a different order for each parameter, so that no
  // case depends on registration order.
  void SetUp() override {
    std::vector<std::string> order = kPatterns;
    // Parameter 3 makes the list start at "POST /api/action"; being odd, it then also reverses it,
    // so "GET /api/status" is registered first and "POST /api/action" last.
    std::rotate(order.begin(), order.begin() + GetParam() % order.size(), order.end());
    if (GetParam() % 2) std::reverse(order.begin(), order.end());
    // Handle returns an error that is false when the pattern was accepted. The tag comes from
    // kPatterns and not from the loop position, so it is the same in every order.
    for (const auto& p : order) ASSERT_FALSE(mux.Handle(p, says(p), tagOf(p)));
  }

  // Each route's tag: its place in kPatterns.
  static int tagOf(const std::string& pattern) {
    return static_cast<int>(std::find(kPatterns.begin(), kPatterns.end(), pattern) - kPatterns.begin());
  }

  httpd::Response serve(const httpd::Request& r) { return serveWith(mux, r); }

  httpd::Router mux;
};

// A pattern ending in a slash covers everything below it, and the longest such pattern wins; one
// without the slash matches that path alone, so "/api/status/x" falls back to "GET /". GET
// patterns also serve HEAD, and "/any", having no method, takes DELETE as well.
TEST_P(RouterTest, MostSpecificPatternWins) {
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;
  } cases[] = {
      {"GET", "/", "GET /"},
      {"GET", "/app.js", "GET /"},
      {"GET", "/api/status", "GET /api/status"},
      {"GET", "/api/status/x", "GET /"},
      {"GET", "/api/statusx", "GET /"},
      {"GET", "/api/action", "GET /"},
      {"POST", "/api/action", "POST /api/action"},
      {"GET", "/img/", "GET /img/"},
      {"GET", "/img/a b.png", "GET /img/"},
      {"GET", "/img/fixed", "GET /img/fixed"},
      {"GET", "/img/fixed/x", "GET /img/"},
      {"GET", "/img/deep/x", "GET /img/deep/"},
      {"HEAD", "/img/deep/x", "GET /img/deep/"},
      {"HEAD", "/api/status", "GET /api/status"},
      {"HEAD", "/", "GET /"},
      {"DELETE", "/any", "/any"},
      {"GET", "/any", "/any"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto w = serve(request(c.method, c.path));
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Body(), c.pattern);
  }
}

// Allow joins the methods of all patterns that match the path: for DELETE on "/api/action", "GET
// /" gives GET and HEAD and the exact pattern adds POST.
TEST_P(RouterTest, OtherMethodsAreNotAllowed) {
  struct Case {
    const char* method;
    const char* path;
    const char* allow;
  } cases[] = {
      {"POST", "/api/status", "GET, HEAD"},
      {"POST", "/", "GET, HEAD"},
      {"POST", "/anything/below/root", "GET, HEAD"},
      {"PUT", "/img/x.png", "GET, HEAD"},
      {"GET", "/api/action", nullptr},  // served by "GET /"
      {"DELETE", "/api/action", "GET, HEAD, POST"},
      {"POST", "/img", "GET, HEAD"},  // no redirect: "/img/" takes no POST
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto w = serve(request(c.method, c.path));
    // A null allow marks a request that is served after all, and it must not reach the comparison
    // with the header below.
    if (!c.allow) {
      EXPECT_EQ(w.Status, 200);
      continue;
    }
    EXPECT_EQ(w.Status, 405);
    EXPECT_EQ(w.Header.Get("Allow"), c.allow);
    EXPECT_EQ(w.Body(), "Method Not Allowed\n");
    EXPECT_EQ(w.Header.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Dot segments and double slashes are resolved before any route is chosen, which is why a POST is
// redirected too. A trailing slash survives the cleaning, the query is passed on unchanged, and
// the path is percent-encoded again, so a decoded "?" becomes %3F and cannot start a query.
TEST_P(RouterTest, RedirectsToTheCleanPath) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"GET", "/img", "", "/img/"},
      {"HEAD", "/img", "", "/img/"},
      {"GET", "/img/deep", "", "/img/deep/"},
      {"GET", "/img", "a=1", "/img/?a=1"},
      {"GET", "/a/../b", "", "/b"},
      {"GET", "/a/b/..", "", "/a"},
      {"GET", "/a/b/../", "", "/a/"},
      {"GET", "/..", "", "/"},
      {"GET", "/../../etc/passwd", "", "/etc/passwd"},
      {"GET", "/./app.js", "", "/app.js"},
      {"GET", "/img/.", "", "/img/"},  // cleaned to "/img", then to the subtree
      {"GET", "/js/app.js/.", "", "/js/app.js"},
      {"GET", "//app.js", "", "/app.js"},
      {"GET", "/img//a.png", "", "/img/a.png"},
      {"GET", "//evil.example/", "", "/evil.example/"},  // never a host-relative Location
      {"GET", "/api/../api/status", "force=1&x=%20", "/api/status?force=1&x=%20"},
      {"GET", "/a b/../c d?#", "", "/c%20d%3F%23"},
      {"GET", "", "", "/"},
      {"POST", "/api//action", "", "/api/action"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto w = serve(request(c.method, c.path, c.query));
    EXPECT_EQ(w.Status, 301);
    EXPECT_EQ(w.Header.Get("Location"), c.location);
  }
}

// The decision hands back the route record itself, with the tag it was added with,
// and runs nothing.
TEST_P(RouterTest, DecisionIsTheRouteRecord) {
  struct Case {
    const char* method;
    const char* path;
    const char* pattern;  // nullptr: the router answers by itself
  } cases[] = {
      {"GET", "/api/status", "GET /api/status"},
      {"HEAD", "/api/status", "GET /api/status"},
      {"POST", "/api/action", "POST /api/action"},
      {"GET", "/api/status/", "GET /"},
      {"POST", "/api/status", nullptr},
      {"GET", "/api/../api/status", nullptr},  // a redirect first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto d = mux.Decide(request(c.method, c.path));
    if (!c.pattern) {
      EXPECT_EQ(d.Match, nullptr);
      // Without a route the decision must carry the status that Answer will send; zero would leave
      // it with nothing to say.
      EXPECT_NE(d.Status, 0);
      continue;
    }
    ASSERT_NE(d.Match, nullptr);
    EXPECT_EQ(d.Match->Tag, tagOf(c.pattern));
    // Puts the pattern back together from the record; a route without a method has no leading word
    // or space.
    EXPECT_EQ((d.Match->Method.empty() ? "" : d.Match->Method + " ") + d.Match->Path, c.pattern);
  }
}

// Parameters n and n + 7 rotate the seven patterns equally but differ in parity, so the range
// covers each rotation both forwards and reversed.
INSTANTIATE_TEST_SUITE_P(Orders, RouterTest, ::testing::Range(0, 14));

// There is no "GET /" here to catch other paths, so a 404 from the router itself can be seen.
TEST(RouterAloneTest, NothingMatchesIsNotFound) {
  httpd::Router mux;
  ASSERT_FALSE(mux.Handle("GET /api/status", says("s")));
  httpd::Response w = serveWith(mux, request("GET", "/other"));
  EXPECT_EQ(w.Status, 404);
  EXPECT_EQ(w.Body(), "404 page not found\n");
}

// Refused are a repeated pattern, a path that is missing or lacks its leading slash, and a path
// that is not already clean. Requests are cleaned before matching, so a pattern such as "GET //a"
// could never be reached.
TEST(RouterAloneTest, RejectsBadAndRepeatedPatterns) {
  httpd::Router mux;
  ASSERT_FALSE(mux.Handle("GET /x", says("x")));
  for (const char* p : {"GET /x", "GET x", "", "GET ", "GET /a/../b", "GET //a"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(mux.Handle(p, says(p)));
  }
  EXPECT_TRUE(mux.Handle("GET /y", nullptr));  // no handler
  // The same path under another method is a different route, not a repetition.
  EXPECT_FALSE(mux.Handle("POST /x", says("post")));
}

}  // namespace
