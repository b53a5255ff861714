// GET /api/temps: T in Unix ms; to defaults to now, from to a day before to,
// points to 500. JSON answers hold one array per series (t, temp, min, max, target,
// heating; for samples also online, standby, hold), index by index.

#include "server/temperatures.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "common/clock.hpp"
#include "httpd/query.hpp"
#include "server/insights.hpp"
#include "server/respond.hpp"
#include "server/whole_number.hpp"
#include "temps/temps.hpp"

namespace server {

namespace {

constexpr int64_t kDayMs = 86400000;

// The parameter as a number, or def when it is absent.
common::Result<int64_t> param(const httpd::Request& r, const char* key, int64_t def) {
  // Absent and empty differ: a missing key gives def, while "from=" is an error, as wholeNumber
  // takes no empty text.
  auto text = httpd::QueryValue(r.RawQuery, key);
  if (!text) return def;
  auto v = wholeNumber(*text);
  if (!v) return common::Error(std::string("bad ") + key + ": a whole number is needed");
  return *v;
}

// A missing value becomes null instead of being left out, since the arrays are read index by index
// and a gap would shift all later entries.
jsonc::Json optional(const std::optional<double>& v) { return v ? jsonc::Json(*v) : jsonc::Json(nullptr); }

jsonc::Json toJson(const temps::Series& s) {
  jsonc::Json t = jsonc::Json::array(), temp = jsonc::Json::array(), min = jsonc::Json::array(),
              max = jsonc::Json::array(), target = jsonc::Json::array(), heating = jsonc::Json::array(),
              online = jsonc::Json::array(), standby = jsonc::Json::array(), hold = jsonc::Json::array();
  // Every array gets exactly one entry per point, which keeps them the same length.
  for (const temps::Point& p : s.Points) {
    t.push_back(p.T);
    temp.push_back(optional(p.Mean));
    min.push_back(optional(p.Min));
    max.push_back(optional(p.Max));
    target.push_back(optional(p.Target));
    // A raw sample is either heating or not, so it is sent as 1 or 0; otherwise the value is
    // rounded to three decimals, 0.66667 becoming 0.667.
    heating.push_back(s.Raw ? jsonc::Json(p.Heating > 0 ? 1 : 0)
                            : jsonc::Json(std::round(p.Heating * 1000) / 1000));
    online.push_back(p.Online);
    standby.push_back(p.Standby);
    hold.push_back(p.Hold);
  }
  jsonc::Json body = jsonc::Json::object();
  body["zone"] = s.Zone;
  body["deviceId"] = s.DeviceID;
  body["from"] = s.From;
  body["to"] = s.To;
  body["raw"] = s.Raw;
  body["stepMs"] = s.StepMs;
  body["t"] = std::move(t);
  body["temp"] = std::move(temp);
  body["min"] = std::move(min);
  body["max"] = std::move(max);
  body["target"] = std::move(target);
  body["heating"] = std::move(heating);
  // The three flags are filled for every point but sent only with raw samples; a client has to
  // expect them to be missing otherwise.
  if (s.Raw) {
    body["online"] = std::move(online);
    body["standby"] = std::move(standby);
    body["hold"] = std::move(hold);
  }
  return body;
}

}  // namespace

Temperatures::Temperatures(std::shared_ptr<temps::Store> store, common::Logger log,
                           std::chrono::milliseconds poll)
    : store_(std::move(store)), log_(std::move(log)), poll_(poll) {}

Routes Temperatures::routes() {
  // The handler holds this, so the object must outlive the returned routes.
  return {{"GET /api/temps", [this](const httpd::Request& r, httpd::Response& w) { serveTemps(r, w); },
           Waits::Work}};
}

// Checks the parameters one by one and answers at the first bad one, so the store is queried only
// with a named zone, whole-number times and a point count in range.
void Temperatures::serveTemps(const httpd::Request& r, httpd::Response& w) const {
  if (!store_) return fail(w, 404, "the temperature history is not available on this server");
  auto zone = httpd::QueryValue(r.RawQuery, "zone");
  if (!zone || zone->empty()) return fail(w, 400, "zone required");
  auto to = param(r, "to", common::UnixMillisNow());
  if (!to) return fail(w, 400, to.error());
  // The default is worked out even when from is given, so the subtraction must not overflow for
  // any to: one within a day of the lowest int64 gives from equal to to. Normally 1700000000000
  // gives 1699913600000.
  auto from = param(r, "from", *to > std::numeric_limits<int64_t>::min() + kDayMs ? *to - kDayMs : *to);
  if (!from) return fail(w, 400, from.error());
  auto points = param(r, "points", temps::DefaultPoints);
  if (!points) return fail(w, 400, points.error());
  // Has to precede the cast to int in the query, which could otherwise turn a huge count into a
  // different, acceptable one.
  if (*points < 1 || *points > temps::MaxPoints)
    return fail(w, 400, "bad points: from 1 to " + std::to_string(temps::MaxPoints));
  const std::string format = httpd::QueryValue(r.RawQuery, "format").value_or("json");
  if (format != "json" && format != "csv") return fail(w, 400, "bad format: json or csv");

  auto s = store_->Query(*zone, *from, *to, static_cast<int>(*points));
  if (!s) {
    // The store reports a zone it does not know with this code; it is answered as a bad parameter,
    // not as a missing page. Errors that are neither this nor invalid_argument count as the
    // server's own and give 500.
    if (s.error().Is(std::make_error_code(std::errc::no_such_file_or_directory)))
      return fail(w, 400, "unknown zone: " + *zone);
    if (s.error().Is(std::make_error_code(std::errc::invalid_argument))) return fail(w, 400, s.error());
    return fail(w, 500, s.error());
  }
  if (format == "json") return writeJSON(w, 200, toJson(*s));
  w.Status = 200;
  w.Header.Set("Content-Type", "text/csv; charset=utf-8");
  w.Header.Set("Content-Disposition", "attachment; filename=\"temps.csv\"");
  w.Header.Set("Cache-Control", "no-store");
  w.SetBody(temps::ToCSV(*s));
}

void Temperatures::Record(int64_t t, const LiveData& live, bool fahrenheit) {
  // Comes before the null check so that heating time is counted even where no history is kept.
  CountHeating(live, poll_);
  if (!store_) return;
  // Missing temperatures stay missing; a present one is converted only for a Fahrenheit hub, 68.5
  // becoming 36.5 / 1.8 = 20.28.
  const auto celsius = [fahrenheit](std::optional<double> v) { return Celsius(v, fahrenheit); };
  std::vector<temps::Sample> samples;
  for (const LiveDevice& d : live.Devices) {
    if (d.ZoneName.empty()) continue;  // an entry the decoder could not read
    temps::Sample s;
    s.DeviceID = d.DeviceID;
    s.Zone = d.ZoneName;
    s.Temperature = celsius(d.ActualTemp);
    s.Target = celsius(d.SetTemp);
    s.Heating = d.HeatOn;
    s.Standby = d.Standby;
    s.Hold = d.HoldOn;
    s.Online = !d.Offline;
    samples.push_back(std::move(s));
  }
  // The store logs its own faults (once each); the poll goes on whatever happens.
  try {
    (void)store_->Record(t, samples);
  } catch (const std::exception& e) {
    log_.Print(std::string("temps: recording: ") + e.what());
  }
}

}  // namespace server
