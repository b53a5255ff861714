#pragma once
// The dashboard's web service: answers every request of the front end, the phone
// page and the command-line client. It does not own sockets; the application's
// HTTP server hands it each request through ServeHTTP (or Service()).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "embed/embed.hpp"
#include "httpd/message.hpp"
#include "server/hubinfo.hpp"
#include "server/respond.hpp"
#include "server/router.hpp"
#include "server/status.hpp"

namespace hub {
class Hub;
}
namespace history {
class Store;
}

namespace server {

// What the application gives the service. Durations of zero take the defaults of
// New; negative ones are kept as they are.
struct Options {
  std::shared_ptr<hub::Hub> Hub;                        // the hub client; required
  std::shared_ptr<history::Store> History;              // the history store; required
  embed::Tree Public;                                   // front-end files (embed::Root().Sub("public"))
  embed::Tree Img;                                      // photographs (embed::Root().Sub("img"))
  std::chrono::milliseconds StatusCache{0};             // how long a hub status is reused; 0: 4 s
  std::chrono::milliseconds PollInterval{0};            // history poller period; 0: 60 s
  std::function<server::HubInfo()> HubInfo;             // state of the hub search, for /api/hub
  std::function<void()> Rediscover;                     // starts a new hub search
  std::function<std::vector<std::string>()> Addresses;  // LAN addresses, best first
  std::string NameURL;                                  // memorable address for the phone page
  std::function<jsonc::Json()> Host;                    // host report; absent: /api/host is 404
  int ListenPort = 0;                                   // the HTTP port, for phone links
  std::string Version;                                  // served at /api/config
  common::Logger Logger;                                // standard error unless replaced
};

class Server : public std::enable_shared_from_this<Server> {
  struct Token {};

 public:
  Server(Token, Options opt);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Applies the defaults of Options and registers the routes.
  static std::shared_ptr<Server> New(Options opt);

  // Answers one request; safe to call from many threads at once.
  void ServeHTTP(const httpd::Request& r, httpd::Response& w) const;
  // The service for the HTTP transport; it keeps this Server alive. The requests
  // of routes registered as talking to the hub are left for the transport's workers,
  // unless the route can answer at once from memory.
  httpd::Service Service();

  // The history poller: notes "dashboard started", waits up to 30 s for a hub
  // address, polls at once and then every PollInterval (60 s when that is not
  // positive). Returns once Stop has been called.
  void Run();
  // Ends Run and notes "dashboard stopped". Called once at shut-down; later calls
  // do nothing.
  void Stop();

  // Marks the cached hub status stale, so that the next /api/status collects it
  // anew. The action endpoint calls it after every successful action.
  void invalidate();

  // The options with their defaults applied.
  const Options& opt() const { return opt_; }

  // --- internals of the package, public for its tests ---

  // The hub status: the cached one while fresh (unless force), else the
  // collection under way or a new one. The result is shared and read-only.
  common::Result<StatusPtr> getStatus(bool force);
  // One poll of the history poller; force is passed on to the history store.
  void pollOnce(bool force);
  // The period the poller actually uses: PollInterval, or 60 s when it is not
  // positive.
  std::chrono::milliseconds pollPeriod() const;

 private:
  // Registers the route table. Routes whose handlers may wait on the hub pass
  // mayBlock = true, so that the transport runs them off its I/O threads.
  void routes();
  // Adds one route; a malformed or repeated pattern is a programming error and
  // ends the process at start-up.
  void handle(std::string_view pattern, httpd::Handler h, bool mayBlock = false, Router::NowHandler now = {});
  // Registers GET /qr.png, GET /api/addresses and GET /phone (phone.cpp).
  void phoneRoutes();

  // The read endpoints.
  void serveStatus(const httpd::Request& r, httpd::Response& w);
  // /api/status from a fresh cached collection, without waiting; false when there
  // is none or the request forces a new one.
  bool serveStatusNow(const httpd::Request& r, httpd::Response& w);
  void serveZone(const httpd::Request& r, httpd::Response& w) const;
  void serveTemplog(const httpd::Request& r, httpd::Response& w) const;
  void serveLog(const httpd::Request& r, httpd::Response& w) const;
  void serveHost(const httpd::Request& r, httpd::Response& w) const;
  void serveConfig(const httpd::Request& r, httpd::Response& w) const;
  void serveHub(const httpd::Request& r, httpd::Response& w) const;
  void serveHistory(const httpd::Request& r, httpd::Response& w) const;

  // Sends the eight status commands in order; the first failure ends it.
  common::Result<StatusPtr> collectStatus();

  Options opt_;
  Router mux_;
  cancel::Context ctx_;  // cancelled by Stop; ends Run
  cancel::CancelFunc cancel_;
  std::atomic<bool> stopped_{false};  // makes Stop run once
  StatusCache cache_;
};

// Same as Server::New.
std::shared_ptr<Server> New(Options opt);

// The text trimmed of white space when it has at most n bytes; otherwise its
// first n bytes, untrimmed.
std::string clipOrTrim(std::string_view s, std::size_t n);

}  // namespace server
