#include "app.hpp"

#include <chrono>

#include "config/config.hpp"
#include "embed/embed.hpp"
#include "httpd/transport.hpp"
#include "history/history.hpp"
#include "hostinfo/hostinfo.hpp"
#include "hub/hub.hpp"
#include "lanaddr.hpp"
#include "mdns.hpp"
#include "server/hubinfo.hpp"
#include "server/server.hpp"

namespace quilmo {

using namespace std::chrono_literals;

std::string listenAddress(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

common::Result<std::unique_ptr<App>> newApp(config::Config& cfg, int port, std::string nameURL,
                                            common::Logger log) {
  std::unique_ptr<App> a(new App(cfg, log, port));
  a->hub = hub::New(cfg.HubHost, cfg.HubPort, std::chrono::milliseconds(cfg.HubTimeoutMs));

  auto store = history::Store::Open(config::Dir() + "/history.jsonl",
                                    std::chrono::milliseconds(cfg.HistoryHeartbeatMs));
  App* self = a.get();  // the collector and the service end before the app does

  const embed::Tree& files = embed::Root();

  a->host = hostinfo::New(BRASOLO_VERSION, config::Dir(), port, nameURL,
                          [h = a->hub] { return h->Host(); }, [self] { return self->lanAddresses(); });
  // The host sampler and the mDNS advertiser run for the life of the process; this
  // context only ends them when the app itself goes (in tests).
  auto [lifeCtx, endOfLife] = cancel::Context::WithCancel(cancel::Context::Background());
  a->endOfLife = endOfLife;
  a->tasks.emplace_back([c = a->host, ctx = lifeCtx] { c->Run(ctx); });
  server::Options opt;
  opt.Hub = a->hub;
  opt.History = store;
  opt.Public = files.Sub("public");
  opt.Img = files.Sub("img");
  opt.StatusCache = std::chrono::milliseconds(cfg.StatusCacheMs);
  opt.PollInterval = std::chrono::milliseconds(cfg.HistoryPollMs);
  opt.HubInfo = [self] { return self->hubInfo(); };
  opt.Rediscover = [self] { self->rediscover(); };
  opt.Addresses = [self] { return self->lanAddresses(); };
  opt.NameURL = nameURL;
  opt.Host = [c = a->host] { return hostinfo::ToJson(c->Snapshot()); };
  opt.ListenPort = port;
  opt.Version = BRASOLO_VERSION;
  opt.Logger = log;
  a->srv = server::New(std::move(opt));

  httpd::TransportOptions hopt;
  hopt.Service = a->srv;
  hopt.Logger = log;
  hopt.ReadHeaderTimeout = 10s;
  a->http = std::make_unique<httpd::Transport>(std::move(hopt));

  auto main = a->http->Listen(cfg.ListenHost, port);
  if (!main.ok())
    return common::Error::Wrap("cannot listen on " + listenAddress(cfg.ListenHost, port), main.error());
  a->mainListener = *main;
  a->http->Serve(a->mainListener, [log](const common::Error& err) { log.Print("http: " + err.Message()); });
  log.Print("dashboard on http://localhost:" + std::to_string(port));

  for (int extra : cfg.ExtraPorts) {
    if (extra == port) continue;
    auto l = a->http->Listen(cfg.ListenHost, extra);
    if (!l.ok()) {
      log.Print("port " + std::to_string(extra) + " not available (" + l.error().Message() + "); skipping");
      continue;
    }
    a->http->Serve(*l);
    log.Print("also on port " + std::to_string(extra));
  }

  a->tasks.emplace_back([ctx = lifeCtx, name = cfg.MdnsName, port, log, self] {
    advertise(ctx, name, port, [self] { return self->lanAddresses(); }, log);
  });
  return a;
}

App::App(config::Config& c, common::Logger l, int p) : cfg(c), log(std::move(l)), port(p) {}

App::~App() {
  if (cancel) {  // started: end the web service's loop too
    (*cancel)();
    srv->Stop();
  }
  if (endOfLife) (*endOfLife)();
  tasks.clear();  // joins
}

void App::start() {
  auto [ctx, cancelFn] = cancel::Context::WithCancel(cancel::Context::Background());
  cancel = cancelFn;
  tasks.emplace_back([this, ctx = ctx] { discoveryLoop(ctx); });
  auto srvRef = srv;
  tasks.emplace_back([srvRef] { srvRef->Run(); });
}

void App::shutdown() {
  // A search in progress ends within a probe's time once cancelled; give it until
  // the HTTP server's grace has passed, so its last line comes before "stopped".
  auto searchDeadline = std::chrono::steady_clock::now() + 2s;
  if (cancel) (*cancel)();
  srv->Stop();
  http->Shutdown(2s);
  if (cancel) {
    std::unique_lock lock(kickMu);
    kickCv.wait_until(lock, searchDeadline, [&] { return loopEnded; });
  }
  log.Print("stopped");
  log.Close();
}

std::vector<std::string> App::lanAddresses() { return quilmo::lanAddresses(hub->Host()); }

int App::boundPort() const { return http->BoundPort(mainListener); }

}  // namespace quilmo
