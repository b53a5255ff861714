#include "app.hpp"

#include <unistd.h>

#include <chrono>

#include "alerts/alerts.hpp"
#include "auth/guard.hpp"
#include "common/boundary.hpp"
#include "common/netaddr.hpp"
#include "common/ticker.hpp"
#include "config/config.hpp"
#include "embed/embed.hpp"
#include "history/history.hpp"
#include "hostinfo/hostinfo.hpp"
#include "httpd/transport.hpp"
#include "hub/hub.hpp"
#include "mdns/mdns.hpp"
#include "mqtt/bridge.hpp"
#include "netif/lanaddr.hpp"
#include "server/hubinfo.hpp"
#include "server/server.hpp"
#include "temps/temps.hpp"

namespace quilmo {

using namespace std::chrono_literals;

common::Result<std::unique_ptr<App>> NewApp(config::Config& cfg, int port, std::string nameURL,
                                            common::Logger log) {
  NarrowDataFolder(config::Dir(), log);
  const auto access = auth::AccessFrom(cfg.Access);
  if (!access)
    return common::Error("\"access\" in config.json is \"" + cfg.Access +
                         "\"; it must be \"open\", \"changes\" or \"all\"");
  std::shared_ptr<auth::Guard> guard;
  if (*access != auth::Access::Open) {
    auto g = auth::Guard::Start(*access, config::Dir());
    if (!g) return common::Error("cannot start: " + g.error().Message());
    guard = *g;
    log.Print("sign-in needed for " +
              std::string(*access == auth::Access::All ? "everything" : "every change"));
  }
  std::unique_ptr<App> a(new App(cfg, log, port));
  a->guard = guard;
  a->hub = hub::New(cfg.HubHost, cfg.HubPort, std::chrono::milliseconds(cfg.HubTimeoutMs));
  App* self = a.get();  // the collector and the service end before the app does
  a->history =
      history::Store::Open(config::Dir() + "/history.jsonl",
                           std::chrono::milliseconds(cfg.HistoryHeartbeatMs), history::StoreOptions{log});
  a->host = hostinfo::New(
      BRASOLO_VERSION, config::Dir(), port, nameURL, [h = a->hub] { return h->Host(); },
      [self] { return self->lanAddresses(); });
  a->host->Log = log;
  a->loadTls(nameURL);
  a->srv = server::New(a->serviceOptions(nameURL));
  a->startMqtt();
  if (auto err = a->listen()) return err;
  a->startLifeTasks();
  return a;
}

server::Options App::serviceOptions(const std::string& nameURL) {
  const embed::Tree& files = embed::Root();
  server::Options opt;
  opt.Hub = hub;
  opt.History = history;
  opt.Temps = openTemps();
  opt.Public = files.Sub("public");
  opt.Img = files.Sub("img");
  opt.StatusCache = std::chrono::milliseconds(cfg.StatusCacheMs);
  opt.PollInterval = std::chrono::milliseconds(cfg.HistoryPollMs);
  opt.BoilerKw = cfg.BoilerKw;
  opt.PricePerKwh = cfg.PricePerKwh;
  if (cfg.StatusRefreshMs > 0) opt.StatusRefresh = std::chrono::milliseconds(cfg.StatusRefreshMs);
  opt.HubInfo = [this] { return hubInfo(); };
  opt.MqttConnected = [this]() -> std::optional<bool> {
    if (cfg.Mqtt.Url.empty()) return std::nullopt;
    std::lock_guard lock(mqttMu);
    return bridge && bridge->State().value("state", "") == "connected";
  };
  opt.Collected = [this](const server::CollectionCache::Answer& a) {
    // Held across the hand-over, which never waits: the bridge then always goes on
    // the shut-down's thread, never on the hub thread, which its worker may be
    // waiting for.
    std::lock_guard lock(mqttMu);
    if (bridge) bridge->Collected(a);
  };
  opt.Rediscover = [this] { rediscover(); };
  opt.Addresses = [this] { return lanAddresses(); };
  opt.NameURL = nameURL;
  opt.Hosts = std::make_shared<httpd::HostNames>(cfg.AllowedHosts);
  opt.Guard = guard;
  opt.Host = [this, c = host] {
    jsonc::Json j = hostinfo::ToJson(c->Snapshot());
    j["storage"] = storage();
    j["https"] = httpsReport();
    return j;
  };
  opt.ListenPort = port;
  opt.HttpsPort = [this] { return httpsPort.load(); };
  if (tlsIdentity) opt.TlsFingerprint = tlsIdentity->Fingerprint;
  opt.HttpsRedirect = cfg.HttpsRedirect;
  opt.Version = BRASOLO_VERSION;
  opt.Alerts = makeAlerts();
  opt.Logger = log;
  return opt;
}

// Settings of zero or less leave the store's defaults. Null on failure is a valid result: the
// service runs without temperatures and start adds no roll-ups.
std::shared_ptr<temps::Store> App::openTemps() {
  temps::Options topt;
  if (cfg.TempsRawDays > 0) topt.RawDays = cfg.TempsRawDays;
  if (cfg.TempsKeepYears > 0) topt.KeepYears = cfg.TempsKeepYears;
  topt.Logger = log;
  auto store = temps::Store::Open(config::Dir() + "/temps.db", std::move(topt));
  if (!store) {
    log.Print("temps: " + store.error().Message() + "; the temperature history is not kept");
    return nullptr;
  }
  return *store;
}

common::Error App::listen() {
  httpd::TransportOptions hopt;
  hopt.Service = srv;
  hopt.Logger = log;
  hopt.ReadHeaderTimeout = 10s;
  http = std::make_unique<httpd::Transport>(std::move(hopt));

  auto main = http->Listen(cfg.ListenHost, port);
  if (!main.ok())
    return common::Error::Wrap("cannot listen on " + common::JoinHostPort(cfg.ListenHost, port),
                               main.error());
  mainListener = *main;
  http->Serve(mainListener, [l = log](const common::Error& err) { l.Print("http: " + err.Message()); });
  log.Print("dashboard on http://localhost:" + std::to_string(port));

  for (int extra : cfg.ExtraPorts) {
    if (extra == port) continue;
    auto l = http->Listen(cfg.ListenHost, extra);
    if (!l.ok()) {
      log.Print("port " + std::to_string(extra) + " not available (" + l.error().Message() + "); skipping");
      continue;
    }
    http->Serve(*l);
    log.Print("also on port " + std::to_string(extra));
  }
  listenHttps();
  return {};
}

void App::startLifeTasks() {
  // The host sampler and the mDNS advertiser run for the life of the process; this
  // context only ends them when the app itself goes (in tests).
  auto [lifeCtx, end] = cancel::Context::WithCancel(cancel::Context::Background());
  // Kept apart from cancel: shutdown leaves these tasks running, and only the destructor ends
  // them.
  endOfLife = end;
  tasks.emplace_back([c = host, ctx = lifeCtx] { c->Run(ctx); });
  // The machine's own names, learnt off the start's path: the resolver may be slow.
  tasks.emplace_back([hosts = srv->opt().Hosts] { hosts->Add(hostinfo::MachineNames()); });
  tasks.emplace_back([this, ctx = lifeCtx, name = cfg.MdnsName] {
    mdns::Advertise(
        ctx, name, port, [this] { return lanAddresses(); }, log);
  });
}

void App::startMqtt() {
  if (cfg.Mqtt.Url.empty()) return;
  mqtt::Options o;
  o.Link = cfg.Mqtt;
  o.CaFile = cfg.MqttCaFile;
  char name[256] = {};
  o.HubId = ::gethostname(name, sizeof name - 1) == 0 ? name : "hub";
  // The page as the household reaches it: by its advertised name, else the host's.
  o.Origin.Version = BRASOLO_VERSION;
  const std::string host = cfg.MdnsName.empty() ? o.HubId : cfg.MdnsName;
  o.Origin.DashboardUrl =
      "http://" + host + (host.find('.') == std::string::npos ? ".local:" : ":") + std::to_string(port) + "/";
  o.Hub = hub;
  o.MemoryFile = config::Dir() + "/mqtt.json";
  o.Refresh = [this] {
    srv->invalidate();
    (void)srv->Status()->getStatus(true);
  };
  o.Logger = log;
  o.OpenProblems = openProblems();
  auto b = mqtt::Bridge::Start(std::move(o));
  if (!b) return log.Print(b.error().Message() + "; no MQTT");
  std::lock_guard lock(mqttMu);
  bridge = std::move(*b);
  alertMqtt(bridge);
}

App::App(config::Config& c, common::Logger l, int p) : cfg(c), log(std::move(l)), port(p) {}

App::~App() {
  if (cancel) {  // started: end the web service's loop too
    (*cancel)();
    srv->Stop();
  }
  if (endOfLife) (*endOfLife)();
  tasks.clear();  // joins
  if (srv && srv->opt().Alerts) srv->opt().Alerts->Stop();
  // Destroyed outside the lock: its worker may wait for a collection that is being
  // handed to it under that lock.
  std::unique_lock lock(mqttMu);
  auto b = std::move(bridge);
  lock.unlock();
}

void App::start() {
  auto [ctx, cancelFn] = cancel::Context::WithCancel(cancel::Context::Background());
  cancel = cancelFn;
  tasks.emplace_back([this, ctx = ctx] { discoveryLoop(ctx); });
  auto srvRef = srv;
  tasks.emplace_back([srvRef] { srvRef->Run(); });
  tasks.emplace_back([srvRef] { srvRef->RunLive(); });
  if (auto t = srv->opt().Temps) tasks.emplace_back([t, ctx = ctx] { temps::RunRollUps(*t, ctx, 1min); });
  // Snapshots that could not be written are retried with every poll, and at least
  // this often when the polls are further apart or record nothing new.
  tasks.emplace_back([h = history, ctx = ctx, l = log] {
    common::Boundary boundary("history: flusher", l);
    cancel::Ticker ticker(1min);
    while (ticker.Wait(ctx)) boundary.Run([&] { h->Flush(); });
  });
}

jsonc::Json App::storage() {
  std::vector<hostinfo::StorageFault> faults;
  const history::WriteState w = history->Writing();
  if (!w.Error.empty()) {
    hostinfo::StorageFault f{"history.jsonl", w.Error, w.Since, w.Unsaved, w.MemoryOnly};
    faults.push_back(std::move(f));
  }
  if (auto t = srv->opt().Temps) {
    const temps::WriteState tw = t->Writing();
    if (!tw.Error.empty()) faults.push_back(hostinfo::StorageFault{"temps.db", tw.Error, tw.Since, {}});
  }
  {
    std::lock_guard lock(mu);
    if (!configErr.empty())
      faults.push_back(hostinfo::StorageFault{"config.json", configErr, configErrSince, {}});
  }
  return hostinfo::ToJson(hostinfo::StorageOf(host->DataDir, std::move(faults)));
}

void App::shutdown() {
  // A search in progress ends within a probe's time once cancelled; give it until
  // the HTTP server's grace has passed, so its last line comes before "stopped".
  auto searchDeadline = std::chrono::steady_clock::now() + 2s;
  if (cancel) (*cancel)();
  srv->Stop();
  if (srv->opt().Alerts) srv->opt().Alerts->Stop();
  {
    // Says "offline" to the broker before the process goes.
    std::unique_lock lock(mqttMu);
    auto b = std::move(bridge);
    lock.unlock();
  }
  http->Shutdown(2s);
  if (cancel) {
    std::unique_lock lock(kickMu);
    kickCv.wait_until(lock, searchDeadline, [&] { return loopEnded; });
  }
  log.Print("stopped");
  log.Close();
}

std::vector<std::string> App::lanAddresses() { return netif::LanAddresses(hub->Host()); }

// Differs from the configured port when that is 0 and the system picks one. Needs listen to have
// set mainListener.
int App::boundPort() const { return http->BoundPort(mainListener); }

}  // namespace quilmo
