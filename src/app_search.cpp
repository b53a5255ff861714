// The hub search supervisor: keeps the hub client pointed at the hub.

#include <chrono>

#include "app.hpp"
#include "config/config.hpp"
#include "discover/discover.hpp"
#include "hub/hub.hpp"
#include "server/hubinfo.hpp"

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

  search(ctx);
  auto nextTick = std::chrono::steady_clock::now() + searchTiming.check;
  bool tickPending = false;  // a ticker holds at most one tick for a busy receiver
  for (;;) {
    bool kicked = false;
    {
      std::unique_lock lock(kickMu);
      kickCv.wait_until(lock, nextTick, [&] { return ctx.Done() || kick; });
      if (ctx.Done()) return;
      auto now = std::chrono::steady_clock::now();
      if (now >= nextTick) {
        tickPending = true;
        while (nextTick <= now) nextTick += searchTiming.check;
      }
      if (!tickPending && kick) {
        kick = false;
        kicked = true;
      }
    }
    if (kicked) {
      search(ctx);
      continue;
    }
    tickPending = false;
    std::string host = hub->Host();
    if (!host.empty()) {
      if (hub::Probe(host, cfg.HubPort, searchTiming.probe)) continue;
      log.Print("hub at " + host + " not answering; searching again");
    }
    search(ctx);
    auto now = std::chrono::steady_clock::now();
    if (now >= nextTick) {
      tickPending = true;
      while (nextTick <= now) nextTick += searchTiming.check;
    }
  }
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
  if (auto saveErr = cfg.Save()) log.Print("config save: " + saveErr.Message());
}

void App::rediscover() {
  std::lock_guard lock(kickMu);
  kick = true;  // a request already pending absorbs this one
  kickCv.notify_all();
}

server::HubInfo App::hubInfo() {
  std::lock_guard lock(mu);
  server::HubInfo info;
  info.Host = hub->Host();
  info.Port = cfg.HubPort;
  info.Firmware = firmware;
  info.Searching = searching;
  info.LastError = lastErr;
  if (lastFound != std::chrono::system_clock::time_point{}) info.LastFound = hub::rfc3339Local(lastFound);
  return info;
}

}  // namespace quilmo
