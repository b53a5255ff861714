// The alerts' part of the assembly.

#include "alerts/alerts.hpp"
#include "app.hpp"
#include "config/config.hpp"
#include "history/history.hpp"
#include "mqtt/bridge.hpp"
#include "server/server.hpp"
#include "temps/temps.hpp"

namespace quilmo {

// The engine's callbacks keep a reference to cfg and a bare pointer to this App, so both must
// outlive the last call made through them.
std::shared_ptr<alerts::Engine> App::makeAlerts() {
  alerts::Options o;
  o.Path = config::Dir() + "/alerts.db";
  o.Initial = alerts::Decode(cfg.Alerts());
  o.Save = [&c = cfg](const jsonc::Json& j) { return c.SaveAlerts(j); };
  o.StorageFaults = [this] { return storageFaults(); };
  o.Logger = log;
  return std::make_shared<alerts::Engine>(std::move(o));
}

std::vector<std::string> App::storageFaults() {
  std::vector<std::string> faults;
  if (const history::WriteState w = history->Writing(); !w.Error.empty())
    faults.push_back("history.jsonl: " + w.Error);
  if (srv)
    if (auto t = srv->opt().Temps)
      if (const temps::WriteState tw = t->Writing(); !tw.Error.empty())
        faults.push_back("temps.db: " + tw.Error);
  // Taken only after the history and temps.db have been asked, so mu is not held while their state
  // is read; it covers configErr alone.
  std::lock_guard lock(mu);
  if (!configErr.empty()) faults.push_back("config.json: " + configErr);
  return faults;
}

std::function<mqtt::Problems()> App::openProblems() {
  // The returned function owns a share of the engine and touches neither App nor srv when called.
  // With no engine it reports no problems.
  return [engine = srv->opt().Alerts] {
    mqtt::Problems p;
    if (engine)
      for (const auto& a : engine->OpenAlerts()) {
        if (a.Zone.empty())
          p.Hub = true;
        else
          p.Zones.insert(a.Zone);
      }
    return p;
  };
}

void App::alertMqtt(const std::shared_ptr<mqtt::Bridge>& b) {
  if (!srv->opt().Alerts) return;
  // A weak pointer, so that this listener does not keep the bridge alive after shut-down lets go
  // of it; a change that comes later is dropped.
  srv->opt().Alerts->OnChange([weak = std::weak_ptr<mqtt::Bridge>(b)](const alerts::Push& p) {
    if (auto bridge = weak.lock()) bridge->Alerted(jsonc::Write(alerts::ToJson(p)));
  });
}

}  // namespace quilmo
