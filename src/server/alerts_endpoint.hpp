#pragma once
// The alerts as the web service offers them: what each status collection shows is
// handed to the rules (never a question of its own to the hub), the list and its
// acknowledgement (/api/alerts), the settings and their test pushes
// (/api/alerts/settings, /api/alerts/test), and the gauges of open alerts.

#include <memory>
#include <string>
#include <vector>

#include "alerts/alerts.hpp"
#include "server/hub_status.hpp"
#include "server/route.hpp"

namespace metrics {
class Writer;
}

namespace server {

// What one collection showed, for the rules: its outcome, the zones and the hub's
// clock (the engine adds the data folder's write failures).
alerts::Observation ObservationOf(const HubStatus::Answer& a, const CollectionCache::Failing& failing);

// The routes of the alerts; engine must outlive them.
Routes AlertRoutes(std::shared_ptr<alerts::Engine> engine);

// brasolo_alerts_open{kind="..."}: the open alerts by kind.
void WriteAlertGauges(metrics::Writer& w, const alerts::Engine& engine);

}  // namespace server
