#pragma once
// The running dashboard: assembles the components, starts their background work
// and shuts them down in order.
//
// Threads, what each may block on, and who starts it:
//   main       waits for SIGINT/SIGTERM, then runs shutdown (main.cpp).
//   I/O        one, runs the HTTP server's io_context: accepts, TLS handshakes and
//              encryption on the HTTPS port, reads, writes, and
//              answers what only reads memory (files, command log, hub search state,
//              history, metrics, a fresh status). Never blocks on the hub, a disk
//              write or a lock held across a hub exchange.
//   hub        one, the hub client's own (hub::Hub::Post): every exchange with the hub,
//              one at a time in the order handed over: the status collections, the
//              requests that talk to the hub (their answers deferred, so no other
//              thread waits with them), and the Send calls of the threads below,
//              which wait for their turn. Blocks on the hub, bounded by hubTimeoutMs
//              per exchange, and on nothing else but the short locks it publishes
//              under (event streams, the MQTT bridge's).
//   workers    up to eight, the HTTP worker pool: requests that read temps.db and the
//              sign-in's password check. Block on temps.db reads (its writer lock only
//              while a damaged file is moved aside) and on the check; never on the hub.
//   pieces     two, the HTTP transport's: the pieces of long answers made as they are
//              sent (history), and the compression of answers finished elsewhere;
//              block on nothing but the history's state lock.
//   search     discoveryLoop: waits on kickMu/kickCv and the ticker; runs probes and
//              sweeps (straight to the hub's address, not through the hub thread),
//              and saves config.json (under Config's own lock).
//   sweep      up to 64 per /24, started and joined by one sweep of the search; each
//              blocks on one probe of at most 0.8 s.
//   resolver   one per hub exchange that names a host, abandoned when the exchange's
//              time is up; blocks in getaddrinfo only.
//   flusher    retries the history's unsaved snapshots once a minute; blocks on
//              history.jsonl appends.
//   poller     server::Poller::Run: the history's rounds on a ticker; waits for its
//              collection on the hub thread, blocks on history.jsonl appends and on
//              temps.db's writer lock (held at most one roll-up slice, about 10 ms,
//              by roll-up).
//   live       server::Live::Run: while event streams are open, starts a collection
//              on the hub thread once per statusRefreshMs and publishes the hub search
//              state; blocks on nothing but its ticker and the event streams' lock
//              (held only to queue bytes).
//   roll-up    temps::RunRollUps: temps.db's quarters and clean-up, a slice at a time
//              each minute; blocks on that same writer lock and the disk.
//   sampler    the host report's collector: reads /proc and /sys once a second.
//   names      once at start: this machine's own names for the Host check; blocks
//              in getaddrinfo only.
//   mDNS       Advertise: re-checks every 5 minutes; blocks on avahi-daemon over D-Bus
//              (its client runs a thread of its own per registration).
//   alerts     alerts::Engine: judges each collection handed over by the hub thread,
//              writes alerts.db; blocks on that file, on temps.db's writer lock (to
//              read its write state) and the short locks of the event streams. Each push target (webhook,
//              e-mail) has a thread of its own that blocks on its requests, each bounded in time.
//   MQTT       when a broker is configured: the bridge's worker makes the first
//              connection (and the next after a TLS failure, which ends the
//              library's thread), then runs the broker's commands, waiting for their hub
//              exchanges and collection on the hub thread; the library's network
//              thread reads and writes the broker's socket and runs the callbacks,
//              which only note state, publish (the library queues) and queue commands.
//
// Lock order (take left before right, never the other way round):
//   App::mu -> hub::Hub::hostMu_
//   App::mqttMu -> mqtt::Bridge::mu_ -> the broker library's own locks -> mqtt::Bridge::tlsMu_
//   server status cache mu_ -> (none: never held across a collection)
//   server event streams mu_ -> each stream's queue lock (never held across I/O)
//   temps::Store::resetMu_ -> temps::Store::writeMu_, temps::Store::poolMu_
//   -> temps::DayCache::mu_ (a leaf: Heating's past days, dropped by a write)
//   alerts::Engine::mu_ -> each alerts::Target::mu_ (queueing a push); neither held
//   while a listener is told, a file written or a request made
//   history::Store::mu_ (held across appends) -> history::Store::stateMu_, the Logger's lock
//   hub::Hub::hostMu_, hub::Hub::logMu_, each worker pool's queue lock,
//   server::Live::mu_, server::MetricsEndpoint::readMu_,
//   history::Store::stateMu_, hostinfo::Collector::mu_,
//   config::Config::mu and the Logger's lock: leaves, held for a copy or one write
//   and nothing else taken under them. App::mu is never held while the history's
//   state is read.
// App::kickMu guards only the search's request queue and is taken alone. No lock is
// held while waiting on the hub: exchanges are serial because one thread makes them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "tls/identity.hpp"

namespace alerts {
class Engine;
}
namespace auth {
class Guard;
}
namespace config {
class Config;
}
namespace httpd {
class Transport;
}
namespace history {
class Store;
}
namespace hostinfo {
class Collector;
}
namespace hub {
class Hub;
}
namespace temps {
class Store;
}
namespace mqtt {
class Bridge;
struct Problems;
}  // namespace mqtt
namespace server {
class Server;
struct HubInfo;
struct Options;
}  // namespace server

namespace quilmo {

class App;

// Takes away what other accounts may do in the data folder: the folder becomes at
// most 0750, the files holding a secret at most 0600, the program's other files at
// most 0640. One log line names what was narrowed (and what could not be); none
// when all was right.
void NarrowDataFolder(const std::string& dir, const common::Logger& log);

// Builds the dashboard: the web service, the main listener (failure: "cannot listen
// on %s: %w") and the extra listeners, each served at once. `cfg` must outlive the app.
common::Result<std::unique_ptr<App>> NewApp(config::Config& cfg, int port, std::string nameURL,
                                            common::Logger log);

class App {
 public:
  ~App();  // joins the background tasks; the process itself ends without waiting for them
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the background work. Called once, after NewApp.
  void start();
  // Cancels the background work, stops the web service, shuts the HTTP server down
  // with 2 seconds of grace and logs "stopped". Called once.
  void shutdown();

  // Port of the main listener as bound (differs from the configured one only for 0).
  int boundPort() const;

  // Asks the hub search for a search without waiting; requests made while one is
  // pending are absorbed by it.
  void rediscover();
  // The state of the hub search, for /api/hub.
  server::HubInfo hubInfo();
  // The data folder's state: free space, and the files that cannot be written
  // (history.jsonl, config.json), as /api/host and /api/hub carry it.
  jsonc::Json storage();
  // The machine's LAN addresses, best first for phones (the hub's network first).
  std::vector<std::string> lanAddresses();

  // Periods of the hub search; tests shorten them before start.
  struct SearchTiming {
    std::chrono::milliseconds check{60000};  // how often the current hub is checked
    std::chrono::milliseconds limit{90000};  // time limit of one search
    std::chrono::milliseconds probe{3000};   // time-out of the check's probe
  };
  SearchTiming searchTiming;

 private:
  friend common::Result<std::unique_ptr<App>> NewApp(config::Config&, int, std::string, common::Logger);
  App(config::Config& c, common::Logger l, int p);

  // The assembly steps of NewApp: the web service's options, the listeners (the
  // main one must open), and the tasks that live as long as the app.
  server::Options serviceOptions(const std::string& nameURL);
  // temps.db in the data folder; null (with a log line) when it cannot be kept.
  std::shared_ptr<temps::Store> openTemps();
  // The alerts (app_alerts.cpp): their settings from config.json, alerts.db in the
  // data folder; and the data folder's write failures they judge.
  std::shared_ptr<alerts::Engine> makeAlerts();
  std::vector<std::string> storageFaults();
  // What the MQTT bridge is told of the alerts: the problems, and each change (on
  // the alerts' thread, which holds the bridge only while it tells it).
  std::function<mqtt::Problems()> openProblems();
  void alertMqtt(const std::shared_ptr<mqtt::Bridge>& b);
  common::Error listen();
  void startLifeTasks();
  // The MQTT bridge, when config.json names a broker (a bad url is logged).
  void startMqtt();
  // HTTPS (app_https.cpp), when httpsPort is set: the certificate, loaded or made
  // before the service (a failure is logged and leaves HTTPS off), then its listener.
  void loadTls(const std::string& nameURL);
  void listenHttps();
  // The names a made certificate is for: host names (the phone page's memorable
  // address's among them) and addresses.
  std::vector<std::string> certificateNames(const std::string& nameURL);
  // What /api/host says of HTTPS: null when it is not served.
  jsonc::Json httpsReport() const;

  // The hub search (app_search.cpp).
  void discoveryLoop(const cancel::Context& ctx);
  void search(const cancel::Context& ctx);
  // Whether the hub at the client's current address still answers a probe; an
  // answer clears the search's error and sets its firmware and time found.
  bool hubAnswers();
  // Saves config.json, keeping the failure for storage().
  void saveConfig();

  config::Config& cfg;  // HubHost is written by the hub search only
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<auth::Guard> guard;  // sign-in; absent when open to everyone
  std::shared_ptr<hostinfo::Collector> host;
  std::shared_ptr<history::Store> history;
  std::shared_ptr<server::Server> srv;
  std::unique_ptr<httpd::Transport> http;
  common::Logger log;
  int port;
  int mainListener = -1;
  std::optional<tls::Identity> tlsIdentity;  // set before the service starts, then only read
  std::atomic<int> httpsPort{0};             // the HTTPS port once it listens; 0 before and without

  // Guards the state of the hub search and of config.json's saves below. May be held while the hub client's
  // address lock is taken (hubInfo), never the other way round, and never across a
  // probe, a search or a save.
  std::mutex mu;
  bool searching = false;
  std::string firmware;
  std::string lastErr;
  std::chrono::system_clock::time_point lastFound;  // zero until the first success
  std::string configErr;                            // the last failed save of config.json
  int64_t configErrSince = 0;                       // Unix ms of the first of those failures

  // The search request queue of capacity one: `kick` is a pending request.
  std::mutex kickMu;
  std::condition_variable kickCv;
  bool kick = false;
  bool loopEnded = false;  // the supervisor has returned (guarded by kickMu)

  std::optional<cancel::CancelFunc> cancel;     // cancels the context made by start
  std::optional<cancel::CancelFunc> endOfLife;  // ends the host sampler and mDNS (only when the app goes)
  std::vector<std::jthread> tasks;              // background tasks started by start

  // Guards the bridge's pointer: set once before the first collection, taken away at
  // shut-down while collections may still end. Held while a collection is handed to
  // the bridge (Bridge::Collected never waits), so that the bridge is never
  // destroyed on the hub thread.
  std::mutex mqttMu;
  std::shared_ptr<mqtt::Bridge> bridge;
};

}  // namespace quilmo
