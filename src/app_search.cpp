// The hub search supervisor: keeps the hub client pointed at the hub.

#include <chrono>

#include "app.hpp"
#include "common/boundary.hpp"
#include "common/clock.hpp"
#include "common/ticker.hpp"
#include "config/config.hpp"
#include "discover/discover.hpp"
#include "hub/hub.hpp"
#include "mqtt/bridge.hpp"
#include "server/hub_status.hpp"
#include "server/hubinfo.hpp"
#include "server/server.hpp"

namespace quilmo {

void App::discoveryLoop(const cancel::Context& ctx) {
  struct Ended {  // tells shutdown that the supervisor has returned
    App& app;
    ~Ended() {
      std::lock_guard lock(app.kickMu);
      app.loopEnded = true;
      app.kickCv.notify_all();
    }
  } ended{*this};
  // Wake the waits below when the context is cancelled.
  auto wake = ctx.OnCancel([this] {
    std::lock_guard lock(kickMu);
    kickCv.notify_all();
  });

  // A check of the hub where it was (on a tick), else a search. One that threw may
  // have left the state saying that a search runs.
  common::Boundary boundary("discovery", log);
  auto round = [&](bool check) {
    const bool ok = boundary.Run([&] {
      if (!check || !hubAnswers()) search(ctx);
    });
    if (ok) return;
    std::lock_guard lock(mu);
    searching = false;
  };

  round(false);
  cancel::Ticker ticker(searchTiming.check);
  for (;;) {
    bool tick = false;
    {
      std::unique_lock lock(kickMu);
      kickCv.wait_until(lock, ticker.Due(), [&] { return ctx.Done() || kick; });
      if (ctx.Done()) return;
      // A tick that fell due goes first; a request waits for the next round.
      tick = ticker.Take();
      if (!tick && !kick) continue;
      if (!tick) kick = false;
    }
    round(tick);
  }
}

bool App::hubAnswers() {
  std::string host = hub->Host();
  if (host.empty()) return false;
  auto answer = hub::Probe(host, cfg.HubPort, searchTiming.probe);
  if (!answer) {
    log.Print("hub at " + host + " not answering; searching again");
    return false;
  }
  // The hub answers where it was: the search's state says so, without a log line
  // or a save (a search that failed while the hub was starting stays no longer).
  std::lock_guard lock(mu);
  lastErr.clear();
  firmware = std::move(*answer);
  lastFound = std::chrono::system_clock::now();
  return true;
}

void App::saveConfig() {
  common::Error err = cfg.Save();
  {
    std::lock_guard lock(mu);
    if (err && configErr.empty()) configErrSince = common::UnixMillisNow();
    configErr = err.Message();
    if (!err) configErrSince = 0;
  }
  // After the state: whoever reads the line finds the failure in /api/hub.
  if (err) log.Print("config save: " + err.Message());
}

void App::search(const cancel::Context& ctx) {
  {
    std::lock_guard lock(mu);
    searching = true;
  }
  auto [limited, release] = cancel::Context::WithTimeout(ctx, searchTiming.limit);
  auto result = discover::Find(limited, cfg.HubHost, cfg.HubPort);
  release();
  const common::Error& err = result.error();
  {
    std::lock_guard lock(mu);
    searching = false;
    if (err) {
      lastErr = err.Message();
    } else {
      lastErr.clear();
      firmware = result->Firmware;
      lastFound = std::chrono::system_clock::now();
    }
  }
  if (err) {
    log.Print("discovery: " + err.Message());
    return;
  }
  const discover::Result& found = *result;
  if (found.IP == hub->Host()) return;
  log.Print("discovery: hub at " + found.IP + " (firmware " + found.Firmware + ")");
  hub->SetHost(found.IP);
  cfg.HubHost = found.IP;
  saveConfig();
}

void App::rediscover() {
  std::lock_guard lock(kickMu);
  kick = true;  // a request already pending absorbs this one
  kickCv.notify_all();
}

server::HubInfo App::hubInfo() {
  std::unique_lock lock(mu);
  server::HubInfo info;
  info.Host = hub->Host();
  info.Port = cfg.HubPort;
  info.Firmware = firmware;
  info.Searching = searching;
  info.LastError = lastErr;
  if (lastFound != std::chrono::system_clock::time_point{}) info.LastFound = hub::rfc3339Local(lastFound);
  lock.unlock();
  info.Storage = storage();
  if (srv) info.Collection = srv->Status()->OutcomeJson();
  std::unique_lock mlock(mqttMu);
  info.Mqtt = bridge ? bridge->State() : jsonc::Json{{"state", "off"}};
  return info;
}

}  // namespace quilmo
