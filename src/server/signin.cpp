/*
 * Decides for each request whether the guard's access mode lets it through, and serves the form
 * that turns the household password into a session cookie. admit identifies the caller by cookie
 * or bearer token, then passes the request on, answers 401, or redirects to /signin with the
 * requested target as next. Both the page and the post put next through safeNext, so the browser
 * returns to a path of this site. No state is kept here: sessions and waits come from opt_->Guard,
 * which may be null, and then admit passes everything.
 */
#include "server/signin.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "httpd/httputil.hpp"
#include "httpd/origin.hpp"
#include "httpd/query.hpp"
#include "httpd/target.hpp"
#include "server/phone.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

constexpr int kSessionSeconds = static_cast<int>(std::chrono::seconds(auth::SessionLife).count());

// Paths anyone may fetch in every mode: the sign-in page, what it is drawn with, and
// whether one is signed in.
bool openToAll(std::string_view path) {
  // /signin has to be open, or admit would redirect the sign-in page to itself without end.
  for (std::string_view exact : {"/signin", "/signout", "/api/session", "/site.webmanifest"})
    if (path == exact) return true;
  // The closing slash is part of each prefix, so "/css/card.css" matches but "/cssx" does not.
  for (std::string_view prefix : {"/css/", "/fonts/", "/icons/", "/img/"})
    if (path.starts_with(prefix)) return true;
  return false;
}

// The value of one cookie of the Cookie header; "" when absent.
std::string_view cookieValue(std::string_view header, std::string_view name) {
  // Each round cuts one pair off the front: "a=1; b=2" gives "a=1", then " b=2", whose space is
  // dropped below. With duplicate names the first one wins.
  while (!header.empty()) {
    const auto end = header.find(';');
    std::string_view pair = header.substr(0, end);
    // npos + 1 wraps to 0, so without this case the last pair would be cut off again and again and
    // the loop would never end.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // Asking for '=' right behind the name keeps a cookie whose longer name merely starts the same
    // from matching; the size test makes that index valid.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
  }
  return {};
}

std::string_view bearerToken(std::string_view header) {
  constexpr std::string_view scheme = "Bearer ";
  return header.starts_with(scheme) ? header.substr(scheme.size()) : std::string_view();
}

std::string_view sessionOf(const httpd::Request& r) {
  return cookieValue(r.Header.Get("Cookie"), auth::SessionCookie);
}

// Serves sign-in, renewal and sign-out alike: an empty token with maxAge 0 makes the browser
// delete the cookie, which works only while name and Path stay the same as when it was set. Secure
// is added only under TLS, because browsers refuse such a cookie over plain HTTP.
void setSessionCookie(const httpd::Request& r, httpd::Response& w, std::string_view token, int maxAge) {
  w.Header.Set("Set-Cookie", std::string(auth::SessionCookie) + "=" + std::string(token) +
                                 "; Max-Age=" + std::to_string(maxAge) +
                                 "; Path=/; HttpOnly; SameSite=Strict" + (r.Tls ? "; Secure" : ""));
}

// Whether `s` could only be read as a path of this site: one leading '/', never "//"
// nor '\\' (which browsers take for '/'), and no control characters (browsers drop
// tabs and line ends, so "/\t/evil.example" would become "//evil.example").
bool localPath(std::string_view s) {
  if (!s.starts_with('/') || s.find("//") != std::string_view::npos || s.find('\\') != std::string_view::npos)
    return false;
  return std::none_of(s.begin(), s.end(), [](char c) {
    // char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Where to go after signing in (the form's value, decoded once already): a path of
// this dashboard only, never another site. Whatever comes back from a decoding more
// (a hop that decodes again) must be such a path too; anything else goes to "/".
std::string safeNext(std::string_view next) {
  if (!localPath(next)) return "/";
  std::string decoded;
  // "/%2Fevil.example" passes the first check but decodes to "//evil.example", so it ends at "/".
  if (next.find('%') != std::string_view::npos && httpd::percentDecode(next, decoded) && !localPath(decoded))
    return "/";
  // The undecoded text is returned, so its escapes reach the Location header intact.
  return std::string(next);
}

// 303 makes the browser fetch the location with GET, so the posted password is not sent a second
// time.
void seeOther(httpd::Response& w, const std::string& location) {
  w.Status = 303;
  w.Header.Set("Location", location);
  w.Header.Set("Cache-Control", "no-store");
  w.SetBody({});
}

std::string signinPage(auth::Access mode, std::string_view next, std::string_view problem) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Sign in · Brasolo</title><link rel=\"icon\" href=\"/icons/icon.svg\">"
      "<link rel=\"stylesheet\" href=\"/fonts/fonts.css\"><link rel=\"stylesheet\" href=\"/css/card.css\">"
      "</head><body><main class=\"card\"><h1>Sign in</h1><p>";
  page += mode == auth::Access::All ? "Enter the household password to open the dashboard."
                                    : "Enter the household password to change the heating.";
  page += "</p><form class=\"signin\" method=\"post\" action=\"/signin\">";
  // Carries the destination through the post, and through each failed attempt, as the page is then
  // built again with the same next. Escaping keeps a quote in it from ending the attribute.
  page += "<input type=\"hidden\" name=\"next\" value=\"" + httpd::HTMLEscape(next) + "\">";
  page +=
      "<label for=\"password\">Household password</label>"
      "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required "
      "autofocus";
  // The input tag is still open here, so these attributes land in it; the id they name is that of
  // the paragraph added below.
  if (!problem.empty()) page += " aria-invalid=\"true\" aria-describedby=\"problem\"";
  page += "><button type=\"submit\">Sign in</button></form>";
  if (!problem.empty())
    page += "<p id=\"problem\" class=\"problem\" role=\"alert\">" + httpd::HTMLEscape(problem) + "</p>";
  page +=
      "<p class=\"alt\">Forgotten it? On the machine the dashboard runs on, <code>quilmo passwd</code> sets "
      "a "
      "new one.</p>";
  // Only in this mode can a visitor who is not signed in read the dashboard; under All the link
  // would lead straight back to this page.
  if (mode == auth::Access::Changes) page += "<p class=\"alt\"><a href=\"/\">Back to the dashboard</a></p>";
  page += "</main></body></html>";
  return page;
}

void writePage(httpd::Response& w, int code, std::string page) {
  w.Status = code;
  w.Header.Set("Content-Type", "text/html; charset=utf-8");
  w.Header.Set("Cache-Control", "no-store");
  w.SetBody(std::move(page));
}

std::string minutesText(std::chrono::seconds wait) {
  // Rounds up, so nobody is told to return too early: 60 s gives 119 / 60 = 1, "a minute", and 61
  // s gives 120 / 60 = 2, "2 minutes".
  const auto minutes = (wait.count() + 59) / 60;
  return minutes <= 1 ? "a minute" : std::to_string(minutes) + " minutes";
}

}  // namespace

Signin::Signin(std::shared_ptr<const Options> opt) : opt_(std::move(opt)) {}

Routes Signin::routes() {
  // The handlers hold this, so the Signin must outlive the routes it gives out.
  auto bind = [this](void (Signin::*method)(const httpd::Request&, httpd::Response&) const) {
    return [this, method](const httpd::Request& r, httpd::Response& w) { (this->*method)(r, w); };
  };
  Routes routes{{"GET /api/session", bind(&Signin::serveSession)}};
  // The handlers below use Guard without a null check, so they must be registered only past this
  // line.
  if (!opt_->Guard) return routes;
  routes.push_back({"GET /signin", bind(&Signin::serveSigninPage)});
  routes.push_back({"POST /signin", bind(&Signin::serveSignin), Waits::Work});
  routes.push_back({"POST /signout", bind(&Signin::serveSignout)});
  return routes;
}

bool Signin::admit(const httpd::Request& r, httpd::Response& w) const {
  // The null test has to come first, as the mode is read through the same pointer.
  if (!opt_->Guard || opt_->Guard->Mode() == auth::Access::Open || openToAll(r.Path)) return true;
  const std::string_view session = sessionOf(r);
  const bool reading = r.Method == "GET" || r.Method == "HEAD";
  switch (
      opt_->Guard->Identify(session, bearerToken(r.Header.Get("Authorization")), common::UnixMillisNow())) {
    case auth::Guard::Who::RenewedSession:
      // Sends the same token with a full Max-Age, so that the browser's copy does not run out
      // before the renewed session.
      setSessionCookie(r, w, session, kSessionSeconds);
      return true;
    case auth::Guard::Who::Session:
    case auth::Guard::Who::Local:
      return true;
    case auth::Guard::Who::Scraper:
      // The metrics and the JSON reads; every GET route only reads.
      if (reading && (r.Path == "/metrics" || r.Path.starts_with("/api/"))) return true;
      // Falls to the rules for a caller without a session: a scraper may still read other pages
      // under Changes, but its POST gets 401.
      break;
    case auth::Guard::Who::Nobody:
      break;
  }
  if (reading && opt_->Guard->Mode() == auth::Access::Changes) return true;
  // A scraper or a script wants the status, not the sign-in page.
  if (!reading || r.Path.starts_with("/api/") || r.Path == "/metrics") {
    fail(w, 401, "sign-in required");
    return false;
  }
  // Escaping keeps the target in one parameter: unescaped, "/?a=1&b=2" would lose everything from
  // the '&' on.
  seeOther(w, "/signin?next=" + queryEscape(r.Target));
  return false;
}

void Signin::serveSigninPage(const httpd::Request& r, httpd::Response& w) const {
  const std::string next = safeNext(httpd::QueryValue(r.RawQuery, "next").value_or("/"));
  writePage(w, 200, signinPage(opt_->Guard->Mode(), next, ""));
}

void Signin::serveSignin(const httpd::Request& r, httpd::Response& w) const {
  // Another site's page must not post guesses through a household browser, using up
  // that device's attempts.
  if (auto why = httpd::CrossSite(r)) return fail(w, 403, *why);
  const std::string next = safeNext(httpd::QueryValue(r.Body, "next").value_or("/"));
  const std::string password = httpd::QueryValue(r.Body, "password").value_or("");
  const std::string address = auth::AddressOf(r.Remote);
  const auto attempt = opt_->Guard->SignIn(address, password, common::UnixMillisNow());
  // Must be looked at before the token: here the password was not compared at all, so the answer
  // may not call it wrong.
  if (attempt.Unchecked) {
    opt_->Logger.Print("sign-in from " + address + " refused unchecked: " +
                       std::to_string(attempt.Wait.count()) + " s left of its wait after repeated failures");
    w.Header.Set("Retry-After", std::to_string(attempt.Wait.count()));
    return writePage(w, 429,
                     signinPage(opt_->Guard->Mode(), next,
                                "Too many wrong passwords from this device. Try again in " +
                                    minutesText(attempt.Wait) + "."));
  }
  // An empty token has two causes: with Problem set the password was right but no session could be
  // kept (500), otherwise it was wrong (401).
  if (attempt.Token.empty()) {
    std::string problem = "That is not the household password.";
    if (attempt.Problem) {
      opt_->Logger.Print("sign-in from " + address + " failed: " + attempt.Problem.Message());
      return writePage(w, 500,
                       signinPage(opt_->Guard->Mode(), next,
                                  "The password is right, but the dashboard could not keep the session: " +
                                      attempt.Problem.Message()));
    }
    opt_->Logger.Print("sign-in from " + address + " refused: wrong password");
    if (attempt.Wait.count() > 0) problem += " Try again in " + minutesText(attempt.Wait) + ".";
    return writePage(w, 401, signinPage(opt_->Guard->Mode(), next, problem));
  }
  opt_->Logger.Print("signed in from " + address);
  setSessionCookie(r, w, attempt.Token, kSessionSeconds);
  seeOther(w, next);
}

void Signin::serveSignout(const httpd::Request& r, httpd::Response& w) const {
  // Another site's page must not sign a household browser out.
  if (auto why = httpd::CrossSite(r)) return fail(w, 403, *why);
  // Without a cookie there is nothing to end in the guard, but the browser's cookie is cleared and
  // the redirect sent all the same.
  if (const std::string_view session = sessionOf(r); !session.empty()) opt_->Guard->SignOut(session);
  setSessionCookie(r, w, "", 0);
  // Under All, "/" would only be redirected to the sign-in page by admit.
  seeOther(w, opt_->Guard->Mode() == auth::Access::All ? "/signin" : "/");
}

void Signin::serveSession(const httpd::Request& r, httpd::Response& w) const {
  // This route exists without a Guard too, and that counts as Open; any other mode therefore
  // implies a Guard, which the call below relies on.
  const auth::Access mode = opt_->Guard ? opt_->Guard->Mode() : auth::Access::Open;
  bool signedIn = false;
  if (mode != auth::Access::Open) {
    const auto who = opt_->Guard->Identify(sessionOf(r), bearerToken(r.Header.Get("Authorization")),
                                           common::UnixMillisNow());
    // The scraper may read, but is no one who may change anything.
    signedIn = who != auth::Guard::Who::Nobody && who != auth::Guard::Who::Scraper;
  }
  jsonc::Json body = jsonc::Json::object();
  body["access"] = std::string(auth::AccessName(mode));
  body["signedIn"] = signedIn;
  writeJSON(w, 200, body);
}

}  // namespace server
