#include "server/server.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "common/clock.hpp"
#include "httpd/files.hpp"
#include "httpd/inprocess.hpp"
#include "server/actions.hpp"
#include "server/history_gzip.hpp"
#include "server/page_files.hpp"
#include "server/phone.hpp"

namespace server {

namespace {

constexpr std::chrono::milliseconds kDefaultStatusCache = std::chrono::seconds(4);
constexpr std::chrono::milliseconds kDefaultPollInterval = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kDefaultStatusRefresh = std::chrono::seconds(15);
constexpr std::size_t kDefaultMaxStreams = 64;
constexpr std::chrono::milliseconds kDefaultHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kDefaultStreamBuffer = 256 * 1024;

Options withDefaults(Options o) {
  if (o.StatusCache.count() == 0) o.StatusCache = kDefaultStatusCache;
  if (o.PollInterval.count() == 0) o.PollInterval = kDefaultPollInterval;
  if (o.StatusRefresh.count() == 0) o.StatusRefresh = kDefaultStatusRefresh;
  if (o.MaxStreams == 0) o.MaxStreams = kDefaultMaxStreams;
  if (o.StreamHeartbeat.count() == 0) o.StreamHeartbeat = kDefaultHeartbeat;
  if (o.StreamBuffer == 0) o.StreamBuffer = kDefaultStreamBuffer;
  if (!o.Hosts) o.Hosts = std::make_shared<httpd::HostNames>();
  // The memorable address of the phone page is one this dashboard is reached by.
  if (auto scheme = o.NameURL.find("://"); scheme != std::string::npos) {
    const std::string_view rest = std::string_view(o.NameURL).substr(scheme + 3);
    const std::string name = httpd::HostNames::NameOf(rest.substr(0, rest.find_first_of("/?#")));
    if (!name.empty()) o.Hosts->Add({name});
  }
  return o;
}

// What a browser may do with any answer: run and load only the dashboard's own
// files, never show it inside another site's frame, never guess a type, and tell
// other sites nothing of its addresses.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; font-src 'self'; "
    "connect-src 'self'; manifest-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

void browserSafety(httpd::Response& w) {
  w.Header.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
  w.Header.Set("X-Frame-Options", "DENY");
  w.Header.Set("X-Content-Type-Options", "nosniff");
  w.Header.Set("Referrer-Policy", "same-origin");
}

// A 304 only refreshes the answer the browser keeps, which already carries the
// headers above: a repeat visit revalidates every file of the page, and on a slow
// link their bytes count.
// (The file handlers answer before they return, so the status is theirs to read.)
httpd::Handler bareNotModified(httpd::Handler files) {
  return [files = std::move(files)](const httpd::Request& r, httpd::Response& w) {
    files(r, w);
    if (w.Status != 304) return;
    for (const char* name :
         {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options", "Referrer-Policy"})
      w.Header.Del(name);
  };
}

// The answer to a request for a name this dashboard is not reached by.
void misdirected(httpd::Response& w, std::string_view host) {
  const std::string name = httpd::HostNames::NameOf(host);
  w.Status = 421;
  w.Header.Set("Content-Type", "text/plain; charset=utf-8");
  w.Header.Set("Cache-Control", "no-store");
  w.SetBody("421 Misdirected Request: this dashboard does not answer to " +
            (name.empty() ? std::string("that name") : "the name \"" + name + "\"") +
            ". If you reach it by that name (through a reverse proxy or a house domain), add the name to "
            "\"allowedHosts\" in config.json and restart it.\n");
}

}  // namespace

Server::Server(Token, Options opt)
    : opt_(withDefaults(std::move(opt))),
      ctx_(cancel::Context::Background()),
      events_(opt_.MaxStreams, static_cast<std::uint64_t>(common::UnixMillisNow())) {
  historyPublished_ = common::UnixMillisNow();
  historyBlocks_ = std::make_shared<HistoryBlocks>(opt_.History, httpd::kAnswerLevel);
  auto [ctx, cancel] = cancel::Context::WithCancel(cancel::Context::Background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

std::shared_ptr<Server> Server::New(Options opt) {
  auto s = std::make_shared<Server>(Token{}, std::move(opt));
  s->routes();
  // The server outlives its cache.
  s->cache_.onCollected([self = s.get()](const CollectionCache::Answer& a) {
    self->countCollection(a);
    self->publishStatus(a);
  });
  return s;
}

std::shared_ptr<Server> New(Options opt) { return Server::New(std::move(opt)); }

void Server::handle(std::string_view pattern, httpd::Handler h, Where where) {
  if (auto err = mux_.Handle(pattern, std::move(h), static_cast<int>(where))) {
    opt_.Logger.Print("server: " + err.Message());
    std::abort();
  }
}

void Server::routes() {
  // Where::Worker is exactly for the handlers that talk to the hub or read the
  // disk (temps.db); the others answer from memory and must not queue behind a
  // hanging hub.
  auto bind = [this](auto method) {
    return [this, method](const httpd::Request& r, httpd::Response& w) { (this->*method)(r, w); };
  };
  handle("GET /api/status", bind(&Server::serveStatus));
  handle("GET /api/events", bind(&Server::serveEvents));
  handle("GET /api/zone", bind(&Server::serveZone), Where::Worker);
  handle("GET /api/templog", bind(&Server::serveTemplog), Where::Worker);
  handle("GET /api/log", bind(&Server::serveLog));
  handle("GET /api/host", bind(&Server::serveHost));
  handle("GET /api/config", bind(&Server::serveConfig));
  handle("GET /api/hub", bind(&Server::serveHub));
  handle("GET /api/history", bind(&Server::serveHistory));
  handle("GET /api/temps", bind(&Server::serveTemps), Where::Worker);
  handle("GET /metrics", bind(&Server::serveMetrics));
  handle("POST /api/action", ActionHandler({opt_.Hub, opt_.Rediscover, [this] { invalidate(); }}),
         Where::Worker);
  phoneRoutes();
  signinRoutes();

  handle("GET /img/",
         bareNotModified(cacheHeader("public, max-age=86400", httpd::FileServer(opt_.Img, "/img/"))));
  // The page is asked for afresh each time; the files it names by versioned address
  // are kept for a year, as their address changes with them. Another version's
  // address is not found: an open page from before an upgrade reloads.
  PageFiles page = PreparePage(opt_.Public);
  handle("GET /v/", bareNotModified(cacheHeader("public, max-age=31536000, immutable",
                                                httpd::FileServer(page.Files, "/v/" + page.Version + "/"))));
  handle("GET /", bareNotModified(cacheHeader("no-cache", httpd::FileServer(std::move(page.Files), "/"))));
}

const httpd::Handler* Server::Serve(const httpd::Request& r, httpd::Response& w) {
  browserSafety(w);
  // Before any route: a page from elsewhere must not drive the heating by having its
  // own name point at this machine.
  if (const std::string_view host = r.Header.Get("Host"); !opt_.Hosts->Allows(host)) {
    misdirected(w, host);
    return nullptr;
  }
  const httpd::Router::Decision d = mux_.Decide(r);
  const httpd::Router::Route* rt = d.Match;
  if (rt) w.Route = rt->Pattern;
  if (!admit(r, w)) return nullptr;
  if (!rt) {
    httpd::Router::Answer(r, d, w);
    return nullptr;
  }
  switch (static_cast<Where>(rt->Tag)) {
    case Where::Here:
      rt->Serve(r, w);
      return nullptr;
    case Where::Worker:
      break;
  }
  return &rt->Serve;
}

void Server::ServeHTTP(const httpd::Request& r, httpd::Response& w) {
  if (const httpd::Handler* later = httpd::ServeInProcess(*this, r, w)) (*later)(r, w);
  w.GatherPulledBody();
}

}  // namespace server
