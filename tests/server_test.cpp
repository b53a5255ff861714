/*
 * Hands requests to the web service inside the test process and checks the status, headers and
 * body it leaves in a Response, with no socket between. The fixture gives each test a new server
 * over small in-memory file trees, and its get() sends a request through ServeHTTP. Later suites
 * build their own options for what the fixture leaves out: a hub without an address, a history
 * store, or the files embedded in the program. The JSON writers are called directly, with no
 * server at all.
 */
#include "server/server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "history/history.hpp"
#include "hub/hub.hpp"
#include "server/respond.hpp"
#include "support/server_request.hpp"
#include "support/tempdir.hpp"

namespace {

using servertest::request;

using namespace std::chrono_literals;

// The page is 37 bytes long, and the last row of ByteRanges spells that total out as "bytes
// 0-8/37", so a change to this text must change that row too.
constexpr std::string_view kIndex = "<!doctype html><title>Brasolo</title>";
// Each digit equals its own offset, so a partial body shows which bytes were sent: "bytes=5-" must
// give "56789".
constexpr std::string_view kDigits = "0123456789";
// 15 bytes in all, which puts the "bytes=100-" request in RangesOfPhotographs past the end.
constexpr std::string_view kPhoto = "\x89PNG\r\n\x1a\n-photo-";
// The spaces make the lookup depend on a path that is already decoded.
const char kPhotoName[] = "Autumn Glow by the Fireside.png";

// GoogleTest constructs the fixture anew for each test, so no server state passes from one test to
// the next. Hub and History stay unset in its options.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    server::Options opt;
    // Only app.js is given a tag as its last value. The server returns it in double quotes as the
    // ETag, which the 304 test relies on.
    opt.Public = embed::Tree({{"index.html", kIndex},
                              {"app.js", "'use strict';", {}, {}, "0a1b2c3d4e5f6071"},
                              {"site.webmanifest", "{}"},
                              {"digits.txt", kDigits},
                              {"empty.txt", ""},
                              {"icons/icon.svg", "<svg/>"}});
    opt.Img = embed::Tree({{kPhotoName, kPhoto}});
    srv = server::New(std::move(opt));
  }

  // Sends one request and returns the whole answer. An empty range means that no Range header is
  // set at all; tests that need other headers build the request themselves.
  httpd::Response get(std::string path, std::string range = "", std::string method = "GET") {
    auto r = request(std::move(method), std::move(path));
    if (!range.empty()) r.Header.Set("Range", range);
    httpd::Response w;
    srv->ServeHTTP(r, w);
    return w;
  }

  std::shared_ptr<server::Server> srv;
};

TEST_F(ServerTest, ServesTheFrontEndFiles) {
  struct Case {
    const char* path;
    std::string_view body;
    const char* type;
  } cases[] = {
      {"/", kIndex, "text/html; charset=utf-8"},
      {"/app.js", "'use strict';", "text/javascript; charset=utf-8"},
      {"/site.webmanifest", "{}", "application/manifest+json"},
      {"/icons/icon.svg", "<svg/>", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = get(c.path);
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(w.Header.Get("Content-Type"), c.type);
    // In HTTP, "no-cache" lets a browser keep the file but makes it ask again before each use, so
    // a new front end shows up at once.
    EXPECT_EQ(w.Header.Get("Cache-Control"), "no-cache");
    EXPECT_EQ(w.Header.Get("Accept-Ranges"), "bytes");
    EXPECT_FALSE(w.Header.Has("Last-Modified"));
  }
  // Sent from the built-in data itself, not from a copy.
  EXPECT_EQ(get("/").Body().data(), kIndex.data());
}

// The rows reach different ways of answering: a file, a HEAD, a missing file, an API route, a
// refused method and a refused host. The status is not checked, only that the headers are there
// whatever it is.
TEST_F(ServerTest, EveryAnswerCarriesTheBrowserSafetyHeaders) {
  struct Case {
    const char* method;
    const char* path;
    const char* host;
  } cases[] = {
      {"GET", "/", "192.168.1.20:8484"},        {"GET", "/app.js", "brasolo.local"},
      {"HEAD", "/icons/icon.svg", "localhost"}, {"GET", "/missing.txt", "localhost"},
      {"GET", "/api/addresses", "localhost"},   {"POST", "/app.js", "localhost"},
      {"GET", "/", "evil.example:8484"},  // refused by the host guard
  };
  for (const auto& c : cases) {
    auto r = request(c.method, c.path);
    r.Header.Set("Host", c.host);
    httpd::Response w;
    srv->ServeHTTP(r, w);
    // Set after the call because the trace includes the resulting status.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.host + " → " + std::to_string(w.Status));
    const std::string csp(w.Header.Get("Content-Security-Policy"));
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
    // The prefix covers both 'unsafe-inline' and 'unsafe-eval', so loosening the policy with
    // either one fails here.
    EXPECT_EQ(csp.find("unsafe-"), std::string::npos) << csp;
    EXPECT_EQ(w.Header.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(w.Header.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Header.Get("Referrer-Policy"), "same-origin");
  }
}

// A browser updates its stored headers from those in a 304 and keeps the ones the 304 leaves out,
// so omitting these loses nothing. The tag sent is the fixture's tag for app.js, in the quotes
// that HTTP requires.
TEST_F(ServerTest, ANotModifiedAnswerLeavesTheBrowserSafetyHeadersToTheKeptCopy) {
  auto r = request("GET", "/app.js");
  r.Header.Set("If-None-Match", "\"0a1b2c3d4e5f6071\"");
  httpd::Response w;
  srv->ServeHTTP(r, w);
  ASSERT_EQ(w.Status, 304);
  EXPECT_EQ(w.Header.Get("ETag"), "\"0a1b2c3d4e5f6071\"");
  EXPECT_EQ(w.Header.Get("Cache-Control"), "no-cache");
  for (const char* name :
       {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options", "Referrer-Policy"})
    EXPECT_FALSE(w.Header.Has(name)) << name;
}

TEST_F(ServerTest, ServesPhotographsForADay) {
  // The transport decodes "%20" before the request reaches the service.
  auto w = get(std::string("/img/") + kPhotoName);
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(w.Body(), kPhoto);
  EXPECT_EQ(w.Header.Get("Content-Type"), "image/png");
  // 86400 seconds is 24 × 60 × 60. Within that day a browser may reuse the photograph without
  // asking, unlike the front-end files.
  EXPECT_EQ(w.Header.Get("Cache-Control"), "public, max-age=86400");
}

TEST_F(ServerTest, HeadAnswersWithTheHeadersOfGet) {
  auto w = get("/app.js", "", "HEAD");
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(w.Header.Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(w.Header.Get("Cache-Control"), "no-cache");
}

// A null location marks a row that must be a plain 404. Redirects go by the form of the path
// before any file is looked up: "/img/index.html" leads to "/img/", which is itself a 404. Dots
// are resolved in a step of their own, so "/icons/../index.html" leads to "/index.html", and only
// a second request would lead on to "/".
TEST_F(ServerTest, MissingFilesAndRedirects) {
  struct Case {
    const char* path;
    int status;
    const char* location;
  } cases[] = {
      {"/missing.js", 404, nullptr}, {"/icons/", 404, nullptr},  // a folder without index.html
      {"/img/", 404, nullptr},       {"/img/missing.png", 404, nullptr},
      {"/index.html", 301, "/"},     {"/img/index.html", 301, "/img/"},
      {"/icons", 301, "/icons/"},    {"/app.js/", 301, "/app.js"},
      {"/img", 301, "/img/"},        {"/icons/../index.html", 301, "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = get(c.path);
    EXPECT_EQ(w.Status, c.status);
    if (c.location) {
      EXPECT_EQ(w.Header.Get("Location"), c.location);
    } else {
      EXPECT_EQ(w.Body(), "404 page not found\n");
      EXPECT_EQ(w.Header.Get("Content-Type"), "text/plain; charset=utf-8");
      // A missing photograph must not be remembered for a day.
      EXPECT_FALSE(w.Header.Has("Cache-Control"));
    }
  }
}

// The method is judged before the target: "/img/x.png" is not in the tree, yet a POST to it gets
// 405 and not 404.
TEST_F(ServerTest, PostIsNotAllowed) {
  for (const char* path : {"/api/status", "/", "/app.js", "/img/x.png"}) {
    SCOPED_TRACE(path);
    httpd::Response w;
    srv->ServeHTTP(request("POST", path), w);
    EXPECT_EQ(w.Status, 405);
    EXPECT_EQ(w.Header.Get("Allow"), "GET, HEAD");
  }
}

// Both ends of a range count, so 0-4 is five bytes. An end past the file is cut to the last byte,
// and a suffix longer than the file means all of it, still as a 206. A start at or past the end
// cannot be met and gives 416. Such parts are dropped before the rest are counted: "0-1, 20-30"
// leaves one range and gets 206, while "0-1,4-5" leaves two and gets the whole file.
TEST_F(ServerTest, ByteRanges) {
  struct Case {
    const char* path;
    const char* range;
    int status;
    std::string_view body;
    const char* contentRange;  // nullptr: no such header
  } cases[] = {
      {"/digits.txt", "bytes=0-4", 206, "01234", "bytes 0-4/10"},
      {"/digits.txt", "bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"/digits.txt", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"/digits.txt", "bytes=-20", 206, kDigits, "bytes 0-9/10"},
      {"/digits.txt", "bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"/digits.txt", "bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"/digits.txt", "BYTES = 2-3", 206, "23", "bytes 2-3/10"},
      {"/digits.txt", "bytes=0-99999999999999999999999", 206, kDigits, "bytes 0-9/10"},
      {"/digits.txt", "bytes=0-1, 20-30", 206, "01", "bytes 0-1/10"},
      {"/digits.txt", "bytes=10-", 416, "", "bytes */10"},
      {"/digits.txt", "bytes=-0", 416, "", "bytes */10"},
      {"/digits.txt", "bytes=99999999999999999999999-", 416, "", "bytes */10"},
      {"/digits.txt", "bytes=10-20,30-", 416, "", "bytes */10"},
      {"/empty.txt", "bytes=0-", 416, "", "bytes */0"},
      {"/empty.txt", "bytes=-5", 416, "", "bytes */0"},
      {"/digits.txt", "bytes=0-1,4-5", 200, kDigits, nullptr},  // several: the whole file
      {"/digits.txt", "bytes=5-2", 200, kDigits, nullptr},      // malformed: ignored
      {"/digits.txt", "bytes=a-b", 200, kDigits, nullptr},
      {"/digits.txt", "bytes=", 200, kDigits, nullptr},
      {"/digits.txt", "items=0-1", 200, kDigits, nullptr},
      {"/digits.txt", "bytes=1", 200, kDigits, nullptr},
      {"/", "bytes=0-8", 206, kIndex.substr(0, 9), "bytes 0-8/37"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    auto w = get(c.path, c.range);
    EXPECT_EQ(w.Status, c.status);
    // The empty body in the 416 rows is only a filler and is not compared.
    if (c.status != 416) {
      EXPECT_EQ(w.Body(), c.body);
    }
    // An absent header reads as "", which is what a null contentRange stands for.
    EXPECT_EQ(w.Header.Get("Content-Range"), c.contentRange ? c.contentRange : "");
  }
}

TEST_F(ServerTest, RangesOfPhotographs) {
  auto w = get(std::string("/img/") + kPhotoName, "bytes=0-3");
  EXPECT_EQ(w.Status, 206);
  EXPECT_EQ(w.Body(), "\x89PNG");
  EXPECT_EQ(w.Header.Get("Cache-Control"), "public, max-age=86400");
  // The range starts at byte 0, so its body must begin at the very address of the built-in data: a
  // view into it, not a copy.
  EXPECT_EQ(w.Body().data(), kPhoto.data());

  w = get(std::string("/img/") + kPhotoName, "bytes=100-");
  EXPECT_EQ(w.Status, 416);
  // The refusal is not the photograph and must not be kept for a day in its place.
  EXPECT_FALSE(w.Header.Has("Cache-Control"));
}

// If-Range asks for the part only while the file is still the one the client holds. Without a
// match the whole file must come, or the client could join pieces of two different versions.
TEST_F(ServerTest, IfRangeThatDoesNotMatchSendsTheWholeFile) {
  auto r = request("GET", "/digits.txt");
  r.Header.Set("Range", "bytes=0-1");
  r.Header.Set("If-Range", "\"some-etag\"");
  httpd::Response w;
  srv->ServeHTTP(r, w);
  EXPECT_EQ(w.Status, 200);
  EXPECT_EQ(w.Body(), kDigits);
}

TEST_F(ServerTest, StaticFilesNeverBlock) {
  for (const char* path : {"/", "/img/x.png"}) {
    httpd::Response w;
    // False goes with an answer already written to w, as the body check for "/" shows. The missing
    // photograph covers the 404 path, which must not wait either.
    EXPECT_FALSE(srv->Serve(request("GET", path), w)) << path;
    if (std::string_view(path) == "/") {
      EXPECT_EQ(w.Body(), kIndex);
    }
  }
}

// Only a request the router gives to a hub route is left for a worker, untouched:
// the router's own answers (redirects, 405, 404) come at once.
TEST(ServerServeTest, OnlyTheChosenHubRouteIsLeftForAWorker) {
  server::Options opt;
  opt.Hub = hub::New("", 4242, 1s);  // no address: a status collection fails at once
  auto srv = server::New(std::move(opt));
  struct Case {
    const char* method;
    const char* path;
    bool later;
  } cases[] = {
      {"GET", "/api/status", true},         {"HEAD", "/api/status", true},  {"POST", "/api/action", true},
      {"GET", "/api/status/", false},       {"POST", "/api/status", false}, {"GET", "/api/action", false},
      {"GET", "/api/../api/status", false},  // a redirect first
      {"POST", "/api//action", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    httpd::Response w;
    const auto taken = servertest::serve(*srv, request(c.method, c.path), w);
    // Any outcome other than AtOnce counts as later; the checks below apply only to a request that
    // was left for a worker.
    EXPECT_EQ(taken != servertest::Taken::AtOnce, c.later);
    if (taken == servertest::Taken::LeftForWorker) {
      // Untouched but for the headers every answer carries.
      EXPECT_EQ(w.Status, 200) << "left untouched";
      EXPECT_TRUE(w.Body().empty()) << "left untouched";
      EXPECT_EQ(w.Header.Get("Content-Type"), "") << "left untouched";
      EXPECT_EQ(w.Header.Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

// Zero stands for "not set" and takes the default, 4 s for the status cache and 60 s for the poll.
// Other values pass through as they are.
TEST(ServerOptionsTest, Defaults) {
  struct Case {
    std::chrono::milliseconds statusCache, poll;
    std::chrono::milliseconds wantStatusCache, wantPoll;
  } cases[] = {
      {0ms, 0ms, 4s, 60s}, {1500ms, 5s, 1500ms, 5s}, {-1ms, -5s, -1ms, -5s},  // negative durations are kept
  };
  for (const auto& c : cases) {
    server::Options opt;
    opt.StatusCache = c.statusCache;
    opt.PollInterval = c.poll;
    auto srv = server::New(opt);
    EXPECT_EQ(srv->opt().StatusCache, c.wantStatusCache);
    EXPECT_EQ(srv->opt().PollInterval, c.wantPoll);
  }
}

TEST(ServerLifecycleTest, RunReturnsAfterStop) {
  // No hub address yet: Run waits for one until Stop.
  testsupport::TempDir dir{"brasolo-server"};
  server::Options opt;
  opt.Hub = hub::New("", 4242, 1s);
  opt.History = history::Store::Open(dir.File("history.jsonl"), 600s);
  auto srv = server::New(std::move(opt));
  // The future is declared after srv and so is destroyed first, and its destructor waits for the
  // thread. The server therefore outlives Run, but a Run that never returned would hang the test
  // here.
  auto done = std::async(std::launch::async, [&] { srv->Run(); });
  // Still running after 50 ms shows that Run is really waiting, so its return below is due to
  // Stop.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
  srv->Stop();
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
  srv->Stop();  // a second call does nothing
  srv->Run();   // and Run no longer waits
}

TEST(RespondTest, JsonAnswers) {
  struct Case {
    std::function<void(httpd::Response&)> write;
    int status;
    std::string body;
  } cases[] = {
      {[](httpd::Response& w) {
         server::writeJSON(w, 200, jsonc::Json{{"b", 1}, {"a", "<&>"}});
       },
       200, "{\"b\":1,\"a\":\"\\u003c\\u0026\\u003e\"}\n"},
      {[](httpd::Response& w) { server::writeJSON(w, 200, jsonc::Json::array()); }, 200, "[]\n"},
      {[](httpd::Response& w) { server::fail(w, 400, "name required"); }, 400,
       "{\"error\":\"name required\"}\n"},
      {[](httpd::Response& w) { server::fail(w, 500, common::Error("hub: \"x\" <down>")); }, 500,
       "{\"error\":\"hub: \\\"x\\\" \\u003cdown\\u003e\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    httpd::Response w;
    // A header set earlier (by cacheHeader) must not survive into a JSON answer.
    w.Header.Set("Cache-Control", "no-cache");
    c.write(w);
    EXPECT_EQ(w.Status, c.status);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
    // Status and error answers go stale at once, so "no-store" must replace the value set above,
    // not join it.
    EXPECT_EQ(w.Header.Get("Cache-Control"), "no-store");
  }
}

}  // namespace

namespace {

// Uses the real embedded files, so it checks only that each one is found and not empty; comparing
// text would tie the test to every edit of the front end.
TEST(BuiltInFilesTest, TheFrontEndIsServedFromTheProgram) {
  server::Options opt;
  // Sub makes the folder the root of its own tree, so "/app.js" finds public/app.js.
  opt.Public = embed::Root().Sub("public");
  opt.Img = embed::Root().Sub("img");
  auto srv = server::New(std::move(opt));
  for (const char* path : {"/", "/app.js", "/app.css", "/site.webmanifest", "/icons/icon.svg"}) {
    SCOPED_TRACE(path);
    httpd::Response w;
    srv->ServeHTTP(request("GET", path), w);
    EXPECT_EQ(w.Status, 200);
    EXPECT_FALSE(w.Body().empty());
  }
}

}  // namespace
