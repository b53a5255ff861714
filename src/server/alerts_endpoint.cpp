/*
 * Turns a status collection's outcome into an observation for the alert rules, with temperatures
 * in Celsius, and gives web clients access to the rules' engine. The POST handlers share one body
 * check, which answers a bad request itself, then pass the parsed object or a field of it to the
 * engine.
 */
#include "server/alerts_endpoint.hpp"

#include "common/clock.hpp"
#include "httpd/origin.hpp"
#include "metrics/text.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

using jsonc::Json;

// The POSTs change what the household is told: the same rules as the actions'.
std::optional<Json> postedObject(const httpd::Request& r, httpd::Response& w) {
  // The origin check comes before parsing, so a cross-site post gets 403 whatever its body holds.
  // An empty optional means the response is already written, and the handler must simply return.
  if (auto why = httpd::CrossSite(r)) {
    fail(w, 403, *why);
    return std::nullopt;
  }
  // An empty body counts as {}, so it reaches the handler as an object without fields.
  auto body = jsonc::Parse(r.Body.empty() ? std::string_view("{}") : std::string_view(r.Body));
  if (!body || !body->is_object()) {
    fail(w, 400, "bad JSON: " + (body ? std::string("not an object") : body.error().Message()));
    return std::nullopt;
  }
  return std::move(*body);
}

Json ok() { return Json{{"ok", true}}; }

}  // namespace

// A failed answer yields no zones and carries the time of this call. A successful one carries the
// time recorded in the status, so a cached answer is not dated as new.
alerts::Observation ObservationOf(const HubStatus::Answer& a, const CollectionCache::Failing& failing) {
  alerts::Observation o;
  o.At = common::UnixMillisNow();
  if (!a) {
    o.HubAnswered = false;
    o.HubError = a.error().Message();
    if (failing.Since) o.FailingSince = common::UnixMillis(*failing.Since);
    return o;
  }
  const StatusResult& s = **a;
  o.At = common::UnixMillis(s.At);
  // The rules' limits are in °C, whatever unit the hub words its readings in.
  o.Fahrenheit = s.System.Fahrenheit();
  // Reads o.Fahrenheit by reference, so the unit must be set before the first conversion.
  const auto celsius = [&](std::optional<double> v) { return Celsius(v, o.Fahrenheit); };
  for (const auto& d : s.Live.Devices) {
    // A hold replaces the schedule's target for as long as it lasts.
    const std::optional<double> target = d.HoldOn && d.HoldTemp ? d.HoldTemp : d.SetTemp;
    o.Zones.push_back(
        {d.ZoneName, d.Offline, d.LowBattery, celsius(d.ActualTemp), celsius(target), d.HeatOn});
  }
  if (s.System.UTC > 0) o.HubUtc = s.System.UTC;
  return o;
}

Routes AlertRoutes(std::shared_ptr<alerts::Engine> engine) {
  return {
      {"GET /api/alerts",
       [engine](const httpd::Request&, httpd::Response& w) { writeJSON(w, 200, engine->List()); }},
      {"POST /api/alerts",
       [engine](const httpd::Request& r, httpd::Response& w) {
         auto p = postedObject(r, w);
         if (!p) return;
         const Json* id = jsonc::Field(*p, "acknowledge");
         // An id sent as text, such as "7", is refused here with 400; an integer the engine does
         // not know gets 404 below.
         if (!id || !id->is_number_integer()) return fail(w, 400, "give the alert's id as \"acknowledge\"");
         if (!engine->Acknowledge(id->get<int64_t>())) return fail(w, 404, "no alert has that id");
         writeJSON(w, 200, ok());
       }},
      {"GET /api/alerts/settings",
       [engine](const httpd::Request&, httpd::Response& w) { writeJSON(w, 200, engine->SettingsJson()); }},
      // Saving config.json waits on the disk.
      {"POST /api/alerts/settings",
       [engine](const httpd::Request& r, httpd::Response& w) {
         auto p = postedObject(r, w);
         if (!p) return;
         if (auto err = engine->Update(*p)) return fail(w, 400, err);
         writeJSON(w, 200, engine->SettingsJson());
       },
       Waits::Work},
      {"POST /api/alerts/test",
       [engine](const httpd::Request& r, httpd::Response& w) {
         auto p = postedObject(r, w);
         if (!p) return;
         const Json* t = jsonc::Field(*p, "target");
         if (!t || !t->is_string()) return fail(w, 400, "give the target as \"target\"");
         if (auto err = engine->Test(t->get<std::string>())) return fail(w, 404, err);
         writeJSON(w, 200, ok());
       }},
  };
}

void WriteAlertGauges(metrics::Writer& w, const alerts::Engine& engine) {
  constexpr const char* name = "brasolo_alerts_open";
  w.Head(name, "gauge", "Alerts open, by the rule that raised them.");
  // A kind missing from OpenCounts gets no sample, rather than a zero.
  for (const auto& [kind, n] : engine.OpenCounts()) w.Sample(name, {{"kind", alerts::Name(kind)}}, n);
}

}  // namespace server
