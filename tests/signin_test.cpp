// Sign-in through the web service: what each access mode lets through for a
// stranger, a signed-in browser and the command line of this machine; the sign-in
// form, its cookie and its slow-down; sessions across a restart and a new password.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "auth/guard.hpp"
#include "auth/password.hpp"
#include "httpd/httputil.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/server_request.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// SetUp stores this password and the cases sign in with it. It holds only letters, digits and
// hyphens, so it can be pasted into a form body without percent-encoding.
constexpr const char* kPassword = "warm-house-42";

// Runs a whole server in-process over one temporary directory per test. The password is stored
// there and each guard starts from the same place, so two servers built in one test share their
// sign-in state.
class SigninTest : public ::testing::Test {
 protected:
  // The password has to be stored before serverWith runs: a guard for Changes or All refuses to
  // start without one, as NoPasswordNoStart shows.
  void SetUp() override { ASSERT_FALSE(auth::SetPassword(dir_.Path().string(), kPassword)); }

  // Builds a new server over dir_ on each call; a second call in the same test therefore acts as a
  // restart. Open gets no guard at all. If a guard fails to start, the failure is recorded and the
  // server is still built, without one.
  std::shared_ptr<server::Server> serverWith(auth::Access mode) {
    server::Options opt;
    opt.Hub = hub::New("", 4242, 1s);  // no hub: a hub route fails, but after the check
    opt.Public =
        embed::Tree({{"index.html", "<!doctype html><title>Brasolo</title>"}, {"css/card.css", "body{}"}});
    // The callback keeps a pointer to the fixture, so a server must not outlive its test. Lines
    // from every server of a test run together in log_.
    opt.Logger = common::Logger([this](std::string_view line) { log_ += line; });
    if (mode != auth::Access::Open) {
      auto guard = auth::Guard::Start(mode, dir_.Path().string());
      EXPECT_TRUE(guard) << guard.error().Message();
      if (guard) opt.Guard = *guard;
    }
    return server::New(std::move(opt));
  }

  // Hands the request straight to the server, with no socket. A request without a remote address
  // gets a fixed one; an address already set is kept, which lets a case play a second device.
  static httpd::Response send(server::Server& srv, httpd::Request r) {
    if (r.Remote.empty()) r.Remote = "192.168.1.30:50000";
    httpd::Response w;
    srv.ServeHTTP(r, w);
    return w;
  }

  // Posts the form without a cookie, Host or Origin. The password goes in as it stands, so it must
  // need no form escaping; `from` names the device the attempt counts against.
  static httpd::Response signIn(server::Server& srv, const std::string& password,
                                const std::string& from = "192.168.1.30:50000") {
    auto r = servertest::request("POST", "/signin");
    r.Body = "password=" + password + "&next=%2Fphone";
    r.Remote = from;
    return send(srv, r);
  }

  // The session token from a Set-Cookie header.
  static std::string tokenOf(const httpd::Response& w) {
    const std::string cookie(w.Header.Get("Set-Cookie"));
    const auto eq = cookie.find('='), semi = cookie.find(';');
    // Takes what lies between the first '=' and the first ';'. In "brasolo_session=abc; Path=/"
    // these are at 15 and 19, so 3 characters from 16 give "abc". Without a cookie the result is
    // empty.
    return eq == std::string::npos ? "" : cookie.substr(eq + 1, semi - eq - 1);
  }

  testsupport::TempDir dir_{"brasolo-signin"};
  std::string log_;
};

// Who decides the credentials sent: Stranger none, Browser a session cookie, CommandLine and
// Scraper a bearer token, WrongToken both a cookie and a bearer that were not issued. The trace
// prints the position, so 3 means Scraper.
enum class Who { Stranger, Browser, CommandLine, Scraper, WrongToken };
// Through says only that sign-in did not stop the request. The route itself may still answer with
// an error of its own.
enum class Want { Through, Refused401, ToSignin };

// Sends every route for each pairing of mode and visitor in the table, with a new server for each
// pairing.
TEST_F(SigninTest, EachModeLetsThroughWhatItShould) {
  struct Route {
    const char* method;
    const char* path;
  };
  const Route routes[] = {
      {"GET", "/"},       {"GET", "/phone"},        {"GET", "/api/addresses"}, {"POST", "/api/action"},
      {"GET", "/signin"}, {"GET", "/css/card.css"}, {"GET", "/api/session"},   {"GET", "/metrics"}};
  struct Case {
    auth::Access mode;
    Who who;
    // Entry i belongs to routes[i]. A new route needs a new entry in every row and a larger array:
    // an entry left out is zero, which reads as Through.
    Want want[8];  // per route above
  };
  using enum Want;
  const Case cases[] = {
      {auth::Access::Open,
       Who::Stranger,
       {Through, Through, Through, Through, Through, Through, Through, Through}},
      {auth::Access::Changes,
       Who::Stranger,
       {Through, Through, Through, Refused401, Through, Through, Through, Through}},
      {auth::Access::Changes,
       Who::WrongToken,
       {Through, Through, Through, Refused401, Through, Through, Through, Through}},
      {auth::Access::Changes,
       Who::Browser,
       {Through, Through, Through, Through, Through, Through, Through, Through}},
      {auth::Access::All,
       Who::Stranger,
       {ToSignin, ToSignin, Refused401, Refused401, Through, Through, Through, Refused401}},
      {auth::Access::All,
       Who::WrongToken,
       {ToSignin, ToSignin, Refused401, Refused401, Through, Through, Through, Refused401}},
      {auth::Access::All,
       Who::Browser,
       {Through, Through, Through, Through, Through, Through, Through, Through}},
      {auth::Access::All,
       Who::CommandLine,
       {Through, Through, Through, Through, Through, Through, Through, Through}},
      // The scraper's token reads the metrics and the JSON, and changes nothing.
      {auth::Access::Changes,
       Who::Scraper,
       {Through, Through, Through, Refused401, Through, Through, Through, Through}},
      {auth::Access::All,
       Who::Scraper,
       {ToSignin, ToSignin, Through, Refused401, Through, Through, Through, Through}},
  };
  for (const auto& c : cases) {
    auto srv = serverWith(c.mode);
    std::string cookie, bearer;
    // The cookie comes from a real sign-in, so these rows also depend on the form working in that
    // mode.
    if (c.who == Who::Browser) cookie = tokenOf(signIn(*srv, kPassword));
    if (c.who == Who::CommandLine) bearer = auth::LocalToken(dir_.Path().string());
    if (c.who == Who::Scraper) {
      bearer = auth::TokenIn(dir_.Path().string(), auth::ScraperTokenFile);
      ASSERT_EQ(bearer.size(), 64u);
      // The two tokens must differ because their rights do: under All the command line may post an
      // action, while the scraper's token gets 401 for it.
      ASSERT_NE(bearer, auth::LocalToken(dir_.Path().string()));
      struct stat st {};
      ASSERT_EQ(::stat(dir_.File("metrics-token").c_str(), &st), 0);
      // The mask drops the file type bits from st_mode and leaves the permissions; 0600 is read
      // and write for the owner alone.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << "readable by the service's user alone, like cli-token";
    }
    if (c.who == Who::WrongToken) {
      // Both made-up values have the 64 characters of a real token, so they have to be refused for
      // their value and not for their length.
      cookie = std::string(64, 'a');
      bearer = std::string(64, 'b');
    }
    for (std::size_t i = 0; i < std::size(routes); ++i) {
      auto r = servertest::request(routes[i].method, routes[i].path);
      // Another cookie comes first, so the server has to find its own by name within the header.
      if (!cookie.empty()) r.Header.Set("Cookie", "theme=dark; brasolo_session=" + cookie);
      if (!bearer.empty()) r.Header.Set("Authorization", "Bearer " + bearer);
      auto w = send(*srv, r);
      // Set after the request so that the trace can include the status received.
      SCOPED_TRACE(std::string(auth::AccessName(c.mode)) + " " + std::to_string(static_cast<int>(c.who)) +
                   " " + routes[i].method + " " + routes[i].path + " → " + std::to_string(w.Status));
      switch (c.want[i]) {
        case Through:
          // The hub routes cannot succeed here, so no particular status is expected. Only the two
          // forms of refusal, 401 and a redirect to the sign-in page, are ruled out.
          EXPECT_NE(w.Status, 401) << w.Body();
          EXPECT_NE(w.Header.Get("Location").substr(0, 7), "/signin");
          break;
        case Refused401:
          EXPECT_EQ(w.Status, 401);
          EXPECT_EQ(w.Body(), "{\"error\":\"sign-in required\"}\n");
          break;
        case ToSignin:
          EXPECT_EQ(w.Status, 303);
          // The + 1 skips the path's leading slash, which is already written as %2F: "/phone"
          // gives "/signin?next=%2Fphone" and "/" gives "/signin?next=%2F".
          EXPECT_EQ(w.Header.Get("Location"), std::string("/signin?next=%2F") + (routes[i].path + 1));
          break;
      }
    }
  }
}

TEST_F(SigninTest, SigningInSetsAStrictCookieAndGoesWhereItWasAsked) {
  auto srv = serverWith(auth::Access::All);
  auto w = signIn(*srv, kPassword);
  EXPECT_EQ(w.Status, 303);
  EXPECT_EQ(w.Header.Get("Location"), "/phone");
  const std::string cookie(w.Header.Get("Set-Cookie"));
  EXPECT_THAT(cookie, StartsWith("brasolo_session="));
  // 2592000 seconds are 30 days of 86400 seconds.
  for (const char* flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/", "; Max-Age=2592000"})
    EXPECT_THAT(cookie, HasSubstr(flag));
  EXPECT_EQ(tokenOf(w).size(), 64u);
  EXPECT_THAT(log_, HasSubstr("signed in from 192.168.1.30"));
  EXPECT_EQ(log_.find(kPassword), std::string::npos) << "the password is never logged";

  // Only a path of this dashboard is a place to go afterwards.
  for (const char* next : {"https%3A%2F%2Fevil.example%2F", "%2F%2Fevil.example", "%2F%5Cevil.example", ""}) {
    // The password is right in each of these posts, so the answer is a redirect and its Location
    // shows what became of `next`.
    auto r = servertest::request("POST", "/signin");
    r.Body = std::string("password=") + kPassword + "&next=" + next;
    EXPECT_EQ(send(*srv, r).Header.Get("Location"), "/") << next;
  }

  // The page itself: a form, and what went wrong.
  auto page = send(*srv, servertest::request("GET", "/signin", "next=%2Fphone"));
  EXPECT_EQ(page.Status, 200);
  EXPECT_THAT(page.Body(), HasSubstr("name=\"next\" value=\"/phone\""));
  EXPECT_THAT(page.Body(), HasSubstr("type=\"password\""));
  // A wrong password brings the form back with status 401 and a message. It sets no cookie, so
  // there is no session to carry on with.
  auto wrong = signIn(*srv, "guess");
  EXPECT_EQ(wrong.Status, 401);
  EXPECT_THAT(wrong.Body(), HasSubstr("That is not the household password."));
  EXPECT_EQ(wrong.Header.Get("Set-Cookie"), "");
  EXPECT_THAT(log_, HasSubstr("sign-in from 192.168.1.30 refused: wrong password"));
}

TEST_F(SigninTest, RepeatedWrongPasswordsMustWait) {
  auto srv = serverWith(auth::Access::Changes);
  for (int i = 1; i <= 5; ++i) {
    auto w = signIn(*srv, "guess-" + std::to_string(i));
    EXPECT_EQ(w.Status, 401) << i;
    // Compares two truths: the waiting notice must be absent from answers 1 to 4 and present in
    // the fifth, which is still a 401 because that guess was checked.
    EXPECT_EQ(w.Body().find("Try again in") != std::string::npos, i == 5) << i;
  }
  // Now even the right password is not checked from there, and the answer says why.
  auto held = signIn(*srv, kPassword);
  // The sixth attempt gets 429 instead of 401. Retry-After counts in seconds, so "60" agrees with
  // the minute named in the page.
  EXPECT_EQ(held.Status, 429);
  EXPECT_EQ(held.Header.Get("Retry-After"), "60");
  EXPECT_THAT(held.Body(), HasSubstr("Too many wrong passwords from this device. Try again in a minute."));
  EXPECT_EQ(held.Header.Get("Set-Cookie"), "");
  // Another device is not held up.
  EXPECT_EQ(signIn(*srv, kPassword, "192.168.1.31:40000").Status, 303);
}

// After signing in the browser goes where `next` says, but only to a path of this
// dashboard: anything a browser could read as another site goes to "/".
TEST_F(SigninTest, NextIsOnlyEverAPathOfThisSite) {
  auto srv = serverWith(auth::Access::All);
  struct Case {
    // Decoded exactly once: "Living%2520Room" must arrive as "Living%20Room", with its own escape
    // left intact.
    const char* next;  // as the form sends it
    const char* goes;  // Location, and the page's hidden field
  } cases[] = {
      {"%2Fphone", "/phone"},
      {"%2Fhistory%3Fzone%3DLiving%2520Room", "/history?zone=Living%20Room"},
      {"%2F", "/"},
      {"", "/"},
      {"phone", "/"},
      {"https%3A%2F%2Fevil.example%2F", "/"},
      {"%2F%2Fevil.example", "/"},
      {"%2F%5Cevil.example", "/"},
      {"%2F%09%2Fevil.example", "/"},  // browsers drop the tab: "//evil.example"
      {"%09%2F%2Fevil.example", "/"},
      {"%2F%0D%0A%2Fevil.example", "/"},
      {"%2F%00%2Fevil.example", "/"},
      {"%2F%7F%2Fevil.example", "/"},
      {"%2Fa%5C..%5C%5Cevil.example", "/"},
      {"%2Fphone%2F%2Fevil.example", "/"},
      // Escapes that a further decoding would turn into the same.
      {"%2F%252F%252Fevil.example", "/"},
      {"%2F%2509%2Fevil.example", "/"},
      {"%2F%255Cevil.example", "/"},
  };
  for (const auto& c : cases) {
    auto r = servertest::request("POST", "/signin");
    r.Body = std::string("password=") + kPassword + "&next=" + c.next;
    auto w = send(*srv, r);
    EXPECT_EQ(w.Status, 303) << c.next;
    EXPECT_EQ(w.Header.Get("Location"), c.goes) << c.next;
    // The same text now arrives in the query of the page instead of the form body, so both ways in
    // must apply the same rule.
    auto page = send(*srv, servertest::request("GET", "/signin", std::string("next=") + c.next));
    // The expected value is escaped as it has to be inside an HTML attribute.
    EXPECT_THAT(page.Body(), HasSubstr("name=\"next\" value=\"" + httpd::HTMLEscape(c.goes) + "\""))
        << c.next;
  }
}

// A page of another site must not sign a household browser out, nor post guesses
// through it; the dashboard's own pages and scripts without Origin may.
TEST_F(SigninTest, OtherSitesCannotPostTheForms) {
  auto srv = serverWith(auth::Access::All);
  // Some rows carry only one of the two headers, so each must be enough to refuse a request by
  // itself. With neither header the post is allowed.
  struct Case {
    const char* origin;     // nullptr: none
    const char* fetchSite;  // nullptr: none
    bool allowed;
  } cases[] = {
      {"http://pi.local:8484", "same-origin", true},
      {nullptr, nullptr, true},
      {"http://evil.example", "cross-site", false},
      {"http://evil.example", nullptr, false},
      {"http://pi.local:9000", "same-site", false},  // another port is another origin
      {"null", nullptr, false},
      {nullptr, "cross-site", false},
  };
  // Asks the server whether a token still counts as signed in. It sends no Origin, so the answer
  // depends on the session alone.
  auto status = [&](const std::string& token) {
    auto r = servertest::request("GET", "/api/session");
    r.Header.Set("Cookie", "brasolo_session=" + token);
    return std::string(send(*srv, r).Body());
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin ? c.origin : "no origin") + ", " + (c.fetchSite ? c.fetchSite : "-"));
    auto from = [&](httpd::Request r) {
      // Host is what Origin is measured against: port 8484 matches it, port 9000 does not.
      r.Header.Set("Host", "pi.local:8484");
      if (c.origin) r.Header.Set("Origin", c.origin);
      if (c.fetchSite) r.Header.Set("Sec-Fetch-Site", c.fetchSite);
      return send(*srv, std::move(r));
    };
    auto in = servertest::request("POST", "/signin");
    in.Body = std::string("password=") + kPassword + "&next=%2Fphone";
    const auto signedIn = from(in);
    EXPECT_EQ(signedIn.Status, c.allowed ? 303 : 403);
    EXPECT_EQ(signedIn.Header.Get("Set-Cookie").empty(), !c.allowed);

    // Each row signs in afresh without the row's headers, because an allowed sign-out in an
    // earlier row has ended that row's session.
    const std::string token = tokenOf(signIn(*srv, kPassword));
    auto out = servertest::request("POST", "/signout");
    out.Header.Set("Cookie", "brasolo_session=" + token);
    const auto signedOut = from(out);
    EXPECT_EQ(signedOut.Status, c.allowed ? 303 : 403);
    if (!c.allowed) {
      EXPECT_THAT(std::string(signedOut.Body()), HasSubstr("cross-site request refused"));
      EXPECT_EQ(signedOut.Header.Get("Set-Cookie"), "") << "the cookie is left alone";
    }
    // The status code alone would not show whether the session ended. After a refused sign-out the
    // same token must still report signedIn true, after an allowed one false.
    EXPECT_EQ(status(token),
              std::string("{\"access\":\"all\",\"signedIn\":") + (c.allowed ? "false" : "true") + "}\n");
  }
}

// Guesses sent all at once must not slip past the count while the first ones are
// being checked.
TEST_F(SigninTest, GuessesSentTogetherAreCheckedAtMostFive) {
  auto srv = serverWith(auth::Access::Changes);
  constexpr int kGuesses = 50;
  // Each thread waits here until all 50 have arrived, so the guesses set off together.
  std::latch start(kGuesses);
  // Sized beforehand so that each thread writes only its own element. The codes are read after
  // every thread has been joined.
  std::vector<int> codes(kGuesses);
  std::vector<std::thread> senders;
  for (int i = 0; i < kGuesses; ++i)
    senders.emplace_back([&, i] {
      start.arrive_and_wait();
      codes[i] = signIn(*srv, "guess-" + std::to_string(i)).Status;
    });
  for (auto& t : senders) t.join();
  const auto checked = std::count(codes.begin(), codes.end(), 401);
  EXPECT_LE(checked, 5);
  EXPECT_GE(checked, 1);
  // All guesses come from one address and share one count. If 5 were checked, the other 45 must
  // have got 429.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 429), kGuesses - checked) << "the rest waited, unchecked";
}

TEST_F(SigninTest, SessionsOutliveARestartAndEndOnSignOutOrANewPassword) {
  std::string kept, leaving;
  {
    // This server is gone at the closing brace, before the next one is built, so only what was
    // stored in dir_ can carry the sessions over.
    auto srv = serverWith(auth::Access::All);
    kept = tokenOf(signIn(*srv, kPassword));
    leaving = tokenOf(signIn(*srv, kPassword));
  }
  auto srv = serverWith(auth::Access::All);  // a restart
  auto status = [&](const std::string& token) {
    auto r = servertest::request("GET", "/api/session");
    r.Header.Set("Cookie", "brasolo_session=" + token);
    return std::string(send(*srv, r).Body());
  };
  EXPECT_EQ(status(kept), "{\"access\":\"all\",\"signedIn\":true}\n");

  auto out = servertest::request("POST", "/signout");
  out.Header.Set("Cookie", "brasolo_session=" + leaving);
  auto w = send(*srv, out);
  EXPECT_EQ(w.Status, 303);
  EXPECT_EQ(w.Header.Get("Location"), "/signin");
  // Max-Age=0 tells the browser to drop its cookie. The check after it sends the old token again,
  // which must fail on the server too.
  EXPECT_THAT(std::string(w.Header.Get("Set-Cookie")), HasSubstr("Max-Age=0"));
  EXPECT_EQ(status(leaving), "{\"access\":\"all\",\"signedIn\":false}\n");
  EXPECT_EQ(status(kept), "{\"access\":\"all\",\"signedIn\":true}\n") << "only that browser left";

  // quilmo passwd while the dashboard runs: everyone is out.
  ASSERT_FALSE(auth::SetPassword(dir_.Path().string(), "a-new-password"));
  EXPECT_EQ(status(kept), "{\"access\":\"all\",\"signedIn\":false}\n");
  EXPECT_EQ(signIn(*srv, kPassword).Status, 401);
  EXPECT_EQ(signIn(*srv, "a-new-password").Status, 303);
}

TEST_F(SigninTest, NoPasswordNoStart) {
  // Undoes what SetUp stored.
  ASSERT_FALSE(auth::RemovePassword(dir_.Path().string()));
  for (auto mode : {auth::Access::Changes, auth::Access::All}) {
    auto guard = auth::Guard::Start(mode, dir_.Path().string());
    ASSERT_FALSE(guard);
    EXPECT_THAT(guard.error().Message(),
                HasSubstr("no household password is set: set one with \"quilmo passwd\""));
  }
  // Open asks nobody to sign in, so it starts without a password.
  EXPECT_TRUE(auth::Guard::Start(auth::Access::Open, dir_.Path().string()));
}

TEST_F(SigninTest, TheCookieIsSecureOnlyOverHttps) {
  auto srv = serverWith(auth::Access::All);
  for (bool tls : {false, true}) {
    auto in = servertest::request("POST", "/signin");
    in.Body = std::string("password=") + kPassword;
    in.Tls = tls;
    const auto signedIn = send(*srv, in);
    ASSERT_EQ(signedIn.Status, 303) << tls;
    auto out = servertest::request("POST", "/signout");
    out.Header.Set("Cookie", "brasolo_session=" + tokenOf(signedIn));
    out.Tls = tls;
    // Sign-in and sign-out both write the cookie, and both must follow the connection. Browsers do
    // not accept a Secure cookie over plain HTTP, so the flag must be absent there.
    for (const auto& w : {signedIn, send(*srv, out)}) {
      const std::string cookie(w.Header.Get("Set-Cookie"));
      EXPECT_THAT(cookie, StartsWith("brasolo_session=")) << tls;
      EXPECT_EQ(cookie.ends_with("; Secure"), tls) << cookie;
    }
  }
}

}  // namespace
