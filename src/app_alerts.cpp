// The alerts' part of the assembly.

#include "alerts/alerts.hpp"
#include "app.hpp"
#include "config/config.hpp"
#include "history/history.hpp"
#include "server/server.hpp"
#include "temps/temps.hpp"

namespace quilmo {

std::shared_ptr<alerts::Engine> App::makeAlerts() {
  alerts::Options o;
  o.Path = config::Dir() + "/alerts.db";
  o.Initial = alerts::Decode(cfg.Alerts());
  o.Save = [&c = cfg](const jsonc::Json& j) { return c.SaveAlerts(j); };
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
  std::lock_guard lock(mu);
  if (!configErr.empty()) faults.push_back("config.json: " + configErr);
  return faults;
}

}  // namespace quilmo
