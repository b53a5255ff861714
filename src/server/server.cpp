#include "server/server.hpp"

#include <cstdlib>
#include <utility>

#include "server/actions.hpp"
#include "server/files.hpp"
#include "server/phone.hpp"

namespace server {

namespace {

constexpr std::chrono::milliseconds kDefaultStatusCache = std::chrono::seconds(4);
constexpr std::chrono::milliseconds kDefaultPollInterval = std::chrono::seconds(60);

}  // namespace

Server::Server(Token, Options opt) : opt_(std::move(opt)), ctx_(cancel::Context::Background()) {
  if (opt_.StatusCache.count() == 0) opt_.StatusCache = kDefaultStatusCache;
  if (opt_.PollInterval.count() == 0) opt_.PollInterval = kDefaultPollInterval;
  auto [ctx, cancel] = cancel::Context::WithCancel(cancel::Context::Background());
  ctx_ = std::move(ctx);
  cancel_ = std::move(cancel);
}

std::shared_ptr<Server> Server::New(Options opt) {
  auto s = std::make_shared<Server>(Token{}, std::move(opt));
  s->routes();
  return s;
}

std::shared_ptr<Server> New(Options opt) { return Server::New(std::move(opt)); }

void Server::handle(std::string_view pattern, httpd::Handler h, bool mayBlock, Router::NowHandler now) {
  if (auto err = mux_.Handle(pattern, std::move(h), mayBlock, std::move(now))) {
    opt_.Logger.Print("server: " + err.Message());
    std::abort();
  }
}

void Server::routes() {
  // mayBlock is true exactly for the handlers that talk to the hub; the others
  // answer from memory and must not queue behind a hanging hub.
  auto bind = [this](auto method) {
    return [this, method](const httpd::Request& r, httpd::Response& w) { (this->*method)(r, w); };
  };
  handle("GET /api/status", bind(&Server::serveStatus), true,
         [this](const httpd::Request& r, httpd::Response& w) { return serveStatusNow(r, w); });
  handle("GET /api/zone", bind(&Server::serveZone), true);
  handle("GET /api/templog", bind(&Server::serveTemplog), true);
  handle("GET /api/log", bind(&Server::serveLog));
  handle("GET /api/host", bind(&Server::serveHost));
  handle("GET /api/config", bind(&Server::serveConfig));
  handle("GET /api/hub", bind(&Server::serveHub));
  handle("GET /api/history", bind(&Server::serveHistory));
  handle("POST /api/action", ActionHandler({opt_.Hub, opt_.Rediscover, [this] { invalidate(); }}), true);
  phoneRoutes();

  handle("GET /img/", cacheHeader("public, max-age=86400", fileServer(opt_.Img, "/img/")));
  handle("GET /", cacheHeader("no-cache", fileServer(opt_.Public, "/")));
}

void Server::ServeHTTP(const httpd::Request& r, httpd::Response& w) const { mux_.Serve(r, w); }

httpd::Service Server::Service() {
  return {[self = shared_from_this()](const httpd::Request& r, httpd::Response& w) -> httpd::Handler {
    auto later = self->mux_.Dispatch(r, w);
    if (!later) return {};
    return [self, later = std::move(later)](const httpd::Request& r, httpd::Response& w) { later(r, w); };
  }};
}

}  // namespace server
