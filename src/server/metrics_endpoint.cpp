/*
 * Serves the hub's state and the program's counters as metrics text, from memory alone. New hooks
 * the endpoint to the status source, so each finished collection reaches count, which records the
 * outcome and the time each zone was read. A scrape runs serveMetrics, which joins those records
 * with the latest status. The two sides may run on different threads, so they share only an atomic
 * flag and a map behind a mutex. Zone figures depend on the status being fresh, while the times of
 * the last reads are written even when it is not.
 */
#include "server/metrics_endpoint.hpp"

#include <chrono>
#include <set>

#include "metrics/metrics.hpp"

namespace server {

namespace {

// Never destroyed: threads may still count while the program exits.
metrics::CounterFamily& collectionCounts = *new metrics::CounterFamily(
    "brasolo_status_collections_total", "Collections of the hub's whole status, by outcome.", {"outcome"});
// Both outcomes shown from the start, the errors at 0 until the first.
[[maybe_unused]] const bool collectionOutcomesShown =
    (collectionCounts.With({"ok"}), collectionCounts.With({"error"}), true);

// A zone's series are named by its name and by its thermostat's device id, which
// stays when the zone is renamed.
void sampleZone(metrics::Writer& w, std::string_view name, std::string_view zone, int64_t deviceID,
                double value) {
  const std::string id = std::to_string(deviceID);
  w.Sample(name, {{"zone", zone}, {"device_id", id}}, value);
}

// The zones' figures, one family each, from the devices of the "live" reply; the
// temperatures in °C whatever the hub's unit.
void writeZones(metrics::Writer& w, const LiveData& live, bool fahrenheit) {
  // The hub may list a zone name twice; a series may appear only once.
  std::vector<const LiveDevice*> zones;
  // Both the views here and the pointers in zones borrow from live, so neither may be kept after
  // the call. Of two devices with one name the first listed wins, as it does in count.
  std::set<std::string_view> seen;
  for (const auto& d : live.Devices)
    if (seen.insert(d.ZoneName).second) zones.push_back(&d);

  using Temp = std::optional<double> LiveDevice::*;
  const struct {
    const char* Name;
    const char* Help;
    Temp Field;
  } temps[] = {
      {"brasolo_zone_temperature_celsius", "Temperature the zone's thermostat measures.",
       &LiveDevice::ActualTemp},
      {"brasolo_zone_target_temperature_celsius", "Temperature the zone is set to.", &LiveDevice::SetTemp},
  };
  // One head, then that family's samples for every zone, keeps each family in one block. A zone
  // for which Celsius gives no value has no sample there, rather than a false 0.
  for (const auto& t : temps) {
    w.Head(t.Name, "gauge", t.Help);
    for (const LiveDevice* d : zones)
      if (const auto v = Celsius(d->*t.Field, fahrenheit))
        sampleZone(w, t.Name, d->ZoneName, d->DeviceID, *v);
  }

  using Flag = bool LiveDevice::*;
  const struct {
    const char* Name;
    const char* Help;
    Flag Field;
    // The flag is compared with Invert by !=, which flips it when Invert is true. Offline = true
    // gives true != true, so online is 0; Offline = false gives 1. With Invert false the flag
    // passes unchanged.
    bool Invert;
  } flags[] = {
      {"brasolo_zone_heating", "1 while the zone calls for heat.", &LiveDevice::HeatOn, false},
      {"brasolo_zone_standby", "1 while the zone's thermostat is on standby.", &LiveDevice::Standby, false},
      {"brasolo_zone_hold", "1 while the zone holds a temperature against its schedule.", &LiveDevice::HoldOn,
       false},
      {"brasolo_zone_battery_low", "1 when the zone's thermostat reports a low battery.",
       &LiveDevice::LowBattery, false},
      {"brasolo_zone_online", "1 while the zone's thermostat is in contact with the hub.",
       &LiveDevice::Offline, true},
  };
  for (const auto& f : flags) {
    w.Head(f.Name, "gauge", f.Help);
    for (const LiveDevice* d : zones)
      sampleZone(w, f.Name, d->ZoneName, d->DeviceID, (d->*f.Field) != f.Invert ? 1 : 0);
  }
}

}  // namespace

std::shared_ptr<MetricsEndpoint> MetricsEndpoint::New(std::shared_ptr<HubStatus> status,
                                                      std::chrono::milliseconds staleAfter,
                                                      std::function<std::optional<bool>()> mqttConnected,
                                                      std::function<void(metrics::Writer&)> more) {
  // status is copied, not moved, because the next line still calls through it.
  auto m = std::make_shared<MetricsEndpoint>(status, staleAfter, std::move(mqttConnected), std::move(more));
  // The callback holds the endpoint weakly: the endpoint owns status, so a strong pointer kept in
  // status's callback would close a cycle and neither would be freed. Once the endpoint is gone,
  // lock gives null and the collection is ignored.
  status->OnCollected([weak = std::weak_ptr<MetricsEndpoint>(m)](const HubStatus::Answer& a) {
    if (auto self = weak.lock()) self->count(a);
  });
  return m;
}

Routes MetricsEndpoint::routes() {
  // The handler keeps a bare this, so the endpoint must outlive the routes returned here.
  return {{"GET /metrics", [this](const httpd::Request& r, httpd::Response& w) { serveMetrics(r, w); }}};
}

// A failed collection leaves lastRead_ as it was, so the times of the last success stay visible
// during an outage, while the flag and the error count change.
void MetricsEndpoint::count(const HubStatus::Answer& a) {
  if (a) {
    std::map<std::string, ZoneRead> read;
    // The new map is filled before the lock is taken, so a scrape waits only for the move. emplace
    // keeps the first device of a repeated name.
    for (const auto& d : (*a)->Live.Devices) read.emplace(d.ZoneName, ZoneRead{d.DeviceID, (*a)->At});
    std::lock_guard lock(readMu_);
    lastRead_ = std::move(read);
  }
  // Relaxed order is enough, since the flag publishes no other data; the map has its own mutex.
  hubUp_.store(a.ok(), std::memory_order_relaxed);
  collectionCounts.With({a.ok() ? "ok" : "error"}).Add();
}

void MetricsEndpoint::writeLastUpdates(metrics::Writer& w) const {
  constexpr const char* name = "brasolo_zone_last_update_timestamp_seconds";
  w.Head(name, "gauge", "When the zone was last read from the hub, in Unix seconds.");
  // Held until the last sample is written, because the loop reads the names and times in place;
  // count waits meanwhile.
  std::lock_guard lock(readMu_);
  for (const auto& [zone, read] : lastRead_)
    sampleZone(w, name, zone, read.DeviceID,
               std::chrono::duration<double>(read.At.time_since_epoch()).count());
}

void MetricsEndpoint::serveMetrics(const httpd::Request&, httpd::Response& w) const {
  // One pointer is taken for the whole reply, so the firmware, the time and the zones all come
  // from the same collection even if another ends meanwhile.
  const StatusPtr s = status_->Latest();
  const bool up = hubUp_.load(std::memory_order_relaxed);
  // The test of s comes before s->At, as there may be no status yet. An age of exactly staleAfter
  // is still fresh: with a limit of 60 s, 60 s passes and 61 s does not.
  const bool fresh = up && s && std::chrono::system_clock::now() - s->At <= staleAfter_;
  std::string out;
  metrics::Writer m(out);

  m.Head("brasolo_hub_up", "gauge", "1 when the latest collection of the hub's status succeeded.");
  m.Sample("brasolo_hub_up", {}, up ? 1 : 0);
  // These two families need only a status, not a fresh one, so they can still be written when up
  // is 0.
  if (s) {
    m.Head("brasolo_hub_info", "gauge", "The hub's firmware, as of the last successful collection.");
    m.Sample("brasolo_hub_info", {{"firmware", s->Firmware}}, 1);
    m.Head("brasolo_hub_last_collection_timestamp_seconds", "gauge",
           "When the hub's status was last collected successfully, in Unix seconds.");
    m.Sample("brasolo_hub_last_collection_timestamp_seconds", {},
             std::chrono::duration<double>(s->At.time_since_epoch()).count());
    if (fresh) writeZones(m, s->Live, s->System.Fahrenheit());
  }
  writeLastUpdates(m);
  // An unset function and a nullopt answer both leave the family out, which keeps "no bridge"
  // apart from 0, "not connected".
  if (const std::optional<bool> connected = mqttConnected_ ? mqttConnected_() : std::nullopt) {
    m.Head("brasolo_mqtt_connected", "gauge", "1 while the MQTT bridge is connected to its broker.");
    m.Sample("brasolo_mqtt_connected", {}, *connected ? 1 : 0);
  }
  if (more_) more_(m);
  metrics::Default().Write(m);
  metrics::WriteProcess(m);

  w.Status = 200;
  w.Header.Set("Content-Type", metrics::ContentType);
  w.Header.Set("Cache-Control", "no-store");
  // The writer fills out, so out may be moved away only after the last family is written.
  w.SetBody(std::move(out));
}

}  // namespace server
