#pragma once
// The dashboard's web service: answers every request of the front end, the phone
// page and the command-line client. It does not own sockets; the application's
// HTTP transport hands it each request through Serve.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "auth/guard.hpp"
#include "common/cancel.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "embed/embed.hpp"
#include "httpd/hostnames.hpp"
#include "httpd/message.hpp"
#include "httpd/router.hpp"
#include "httpd/workers.hpp"
#include "server/events.hpp"
#include "server/hubinfo.hpp"
#include "server/respond.hpp"
#include "server/status.hpp"

namespace hub {
class Hub;
}
namespace history {
class Store;
}
namespace temps {
class Store;
}

namespace server {

class HistoryBlocks;

// What the application gives the service. Durations of zero take the defaults of
// New; negative ones are kept as they are.
struct Options {
  std::shared_ptr<hub::Hub> Hub;              // the hub client; required
  std::shared_ptr<history::Store> History;    // the history store; required
  std::shared_ptr<temps::Store> Temps;        // temperature history; absent: none kept, /api/temps 404
  embed::Tree Public;                         // front-end files (embed::Root().Sub("public"))
  embed::Tree Img;                            // photographs (embed::Root().Sub("img"))
  std::chrono::milliseconds StatusCache{0};   // how long a hub status is reused; 0: 4 s
  std::chrono::milliseconds PollInterval{0};  // history poller period; 0: 60 s
  // While an event stream is open, the hub's status is collected at most this often
  // (and at least this often, give or take a second); 0: 15 s.
  std::chrono::milliseconds StatusRefresh{0};
  // Open event streams at most; 0: 64.
  std::size_t MaxStreams = 0;
  // A stream's keep-alive comment after this much quiet; 0: 15 s.
  std::chrono::milliseconds StreamHeartbeat{0};
  // Bytes a stream may have waiting before its page is dropped; 0: 256 KiB.
  std::size_t StreamBuffer = 0;
  // Called with the answer of every status collection, on the thread that ends it;
  // must not wait (it holds up the collection's callers) and must not throw.
  std::function<void(const CollectionCache::Answer&)> Collected;
  std::function<server::HubInfo()> HubInfo;             // state of the hub search, for /api/hub
  std::function<void()> Rediscover;                     // starts a new hub search
  std::function<std::vector<std::string>()> Addresses;  // LAN addresses, best first
  std::string NameURL;                                  // memorable address for the phone page
  // The names requests may carry in Host besides the built-in ones and NameURL's;
  // absent: those alone. Any other name is answered 421 before any route runs.
  std::shared_ptr<httpd::HostNames> Hosts;
  // Sign-in: the access mode and the sessions; absent: open to everyone (the
  // sign-in routes are not there either).
  std::shared_ptr<auth::Guard> Guard;
  std::function<jsonc::Json()> Host;  // host report; absent: /api/host is 404
  int ListenPort = 0;                 // the HTTP port, for phone links
  std::string Version;                // served at /api/config
  common::Logger Logger;              // standard error unless replaced
};

class Server : public httpd::Service, public std::enable_shared_from_this<Server> {
  struct Token {};

 public:
  Server(Token, Options opt);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Applies the defaults of Options and registers the routes.
  static std::shared_ptr<Server> New(Options opt);

  // Where each request is answered: the routes that answer from memory answer here
  // (the transport's I/O thread); those that talk to the hub are left for the
  // transport's workers, except /api/status while its cached collection is fresh.
  // Safe to call from many threads at once.
  const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override;
  // Answers one request whole, running even a hub route's handler here.
  void ServeHTTP(const httpd::Request& r, httpd::Response& w);

  // The history poller: notes "dashboard started", waits up to 30 s for a hub
  // address, polls at once and then every PollInterval (60 s when that is not
  // positive), recording each poll in the history and, from the same collection,
  // the zones' temperatures in Temps. Returns once Stop has been called. Needs
  // Options::Hub and Options::History.
  void Run();
  // The live loop: while an event stream is open, collects the status at most once
  // per StatusRefresh (a fresher collection made meanwhile counts) and publishes
  // changes of the hub search state. Never waits on the hub itself: collections run
  // on the collector thread and are published when they end. Returns once Stop has
  // been called.
  void RunLive();
  // Ends Run and RunLive and notes "dashboard stopped". Called once at shut-down; later calls
  // do nothing.
  void Stop();

  // Marks the cached hub status stale, so that the next /api/status collects it
  // anew, and while event streams are open starts that collection at once. The
  // action endpoint calls it after every successful action.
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
  // Where a route's handler runs, kept as the route's tag.
  enum class Where {
    Here,    // answers from memory at once, or defers its answer without waiting
    Worker,  // waits on the hub
  };
  // Registers the route table.
  void routes();
  // Adds one route; a malformed or repeated pattern is a programming error and
  // ends the process at start-up.
  void handle(std::string_view pattern, httpd::Handler h, Where where = Where::Here);
  // Registers GET /qr.png, GET /api/addresses and GET /phone (phone.cpp).
  void phoneRoutes();

  // The read endpoints. /api/status answers from a fresh cached collection at once;
  // else it defers its answer to the end of a collection, which runs on collector_.
  void serveStatus(const httpd::Request& r, httpd::Response& w);
  void serveZone(const httpd::Request& r, httpd::Response& w) const;
  void serveTemplog(const httpd::Request& r, httpd::Response& w) const;
  void serveLog(const httpd::Request& r, httpd::Response& w) const;
  void serveHost(const httpd::Request& r, httpd::Response& w) const;
  void serveConfig(const httpd::Request& r, httpd::Response& w) const;
  void serveHub(const httpd::Request& r, httpd::Response& w) const;
  void serveHistory(const httpd::Request& r, httpd::Response& w) const;
  // GET /metrics (metrics_endpoint.cpp): the counters, and the zones of the latest
  // collection, in Prometheus's text format; from memory.
  void serveMetrics(const httpd::Request& r, httpd::Response& w);
  // Notes a collection's outcome for /metrics.
  void countCollection(const CollectionCache::Answer& a);
  // GET /api/temps (temps_endpoint.cpp): reads temps.db, so it runs on a worker.
  void serveTemps(const httpd::Request& r, httpd::Response& w) const;
  // Sign-in (signin.cpp): its routes, and the check of every request against the
  // access mode; false when the request was answered (refused) there.
  void signinRoutes();
  bool admit(const httpd::Request& r, httpd::Response& w);
  void serveSigninPage(const httpd::Request& r, httpd::Response& w) const;
  void serveSignin(const httpd::Request& r, httpd::Response& w);
  void serveSignout(const httpd::Request& r, httpd::Response& w);
  void serveSession(const httpd::Request& r, httpd::Response& w);
  // GET /api/events (live.cpp): the event stream.
  void serveEvents(const httpd::Request& r, httpd::Response& w);
  // Starts a status collection on the collector thread unless the cached one is
  // younger than StatusRefresh (or, unless force, one was started less than that
  // ago); its end publishes it. Never waits.
  void refreshLive(bool force);
  // Publishes the hub search state when it has changed; a hub newly found (or
  // found again after a failed search) also starts a collection.
  void publishHub();
  // Publishes a collection's answer to the event streams.
  void publishStatus(const CollectionCache::Answer& a);
  // Publishes the history's snapshots recorded since the last publication.
  void publishHistory();
  // Hands one poll's zones to the temperature history; never throws.
  void recordTemps(int64_t t, const LiveData& live);

  // Sends the eight status commands in order; the first failure ends it.
  common::Result<StatusPtr> collectStatus();

  Options opt_;
  httpd::Router mux_;
  cancel::Context ctx_;  // cancelled by Stop; ends Run
  cancel::CancelFunc cancel_;
  std::atomic<bool> stopped_{false};  // makes Stop run once
  CollectionCache cache_;
  // Runs the status collections that requests start, one at a time.
  struct CollectJob {
    std::function<void()> Run;  // catches what the collection throws
    void operator()() noexcept { Run(); }
  };
  httpd::WorkerPool<CollectJob> collector_{1};
  EventStreams events_;
  std::mutex liveMu_;                                    // guards the two fields below
  std::chrono::steady_clock::time_point lastRefresh_{};  // when refreshLive last started a collection
  std::string lastHubHost_;                              // HubInfo::Host at the last publishHub
  bool hubPresent_ = false;                              // that host was set and had no search error
  int64_t historyPublished_ = 0;    // the last snapshot time published; poller thread only
  std::atomic<bool> hubUp_{false};  // whether the latest collection succeeded
  // The compressed blocks of past history that gzip answers to /api/history share.
  std::shared_ptr<HistoryBlocks> historyBlocks_;
};

// Same as Server::New.
std::shared_ptr<Server> New(Options opt);

// The text trimmed of white space when it has at most n bytes; otherwise its
// first n bytes, untrimmed.
std::string clipOrTrim(std::string_view s, std::size_t n);

}  // namespace server
