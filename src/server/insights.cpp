// GET /api/insights: the periods are cut on the hub's clock; the comparisons set a
// period under way against the same stretch of the one it is compared with, so that
// a Tuesday is not set against a whole week.

#include "server/insights.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <system_error>

#include "common/civil.hpp"
#include "common/clock.hpp"
#include "httpd/query.hpp"
#include "hub/hub.hpp"
#include "metrics/metrics.hpp"
#include "server/hub_status.hpp"
#include "server/respond.hpp"
#include "server/whole_number.hpp"
#include "temps/quarters.hpp"
#include "temps/temps.hpp"

namespace server {

namespace {

using jsonc::Json;
using temps::Period;

constexpr int64_t kDayMs = 86400000;
constexpr std::size_t kMaxPeriods = 4000;

// Never destroyed: the poller may still count while the program exits. Counted in
// milliseconds, shown in seconds.
metrics::CounterFamily& heatingCounts = []() -> metrics::CounterFamily& {
  auto* f = new metrics::CounterFamily(
      "brasolo_zone_heating_seconds_total",
      "Time the zone called for heat, counted one poll period per poll that found it "
      "heating.",
      {"zone", "device_id"});
  f->ShowDividedBy(1000);
  return *f;
}();

std::optional<Period> periodNamed(std::string_view s) {
  if (s == "day") return Period::Day;
  if (s == "week") return Period::Week;
  if (s == "month") return Period::Month;
  if (s == "year") return Period::Year;
  return std::nullopt;
}

const char* periodName(Period p) {
  switch (p) {
    case Period::Day:
      return "day";
    case Period::Week:
      return "week";
    case Period::Month:
      return "month";
    case Period::Year:
      return "year";
  }
  return "day";
}

// Rounds to six decimals: 5400 seconds give 1.5 and 100 seconds give 0.027778.
double hours(double seconds) { return std::round(seconds / 3600 * 1e6) / 1e6; }
double rounded(double v, double unit) { return std::round(v / unit) * unit; }
Json orNull(const std::optional<double>& v, double unit) {
  return v ? Json(rounded(*v, unit)) : Json(nullptr);
}

double sum(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}

// The local day holding t, as days since 1970 on the hub's clock.
int64_t localDay(const temps::WallClock& c, int64_t t) { return common::FloorDiv(c.ToLocal(t), kDayMs); }

Json comparison(const InsightFigures::Pair& p, const char* words) {
  Json j = Json::object();
  j["words"] = words;
  j["from"] = p.From;
  j["to"] = p.To;
  j["heatingHours"] = hours(p.Current);
  Json prev = Json::object();
  prev["from"] = p.PrevFrom;
  prev["to"] = p.PrevTo;
  prev["heatingHours"] = hours(p.Previous);
  j["previous"] = std::move(prev);
  j["changeHours"] = hours(p.Current - p.Previous);
  // A previous period without heating gives null, as there is nothing to divide by. With 10 hours
  // now against 8 before, changeHours is 2 and changePercent is 25.
  j["changePercent"] =
      p.Previous > 0 ? Json(rounded((p.Current - p.Previous) / p.Previous * 100, 0.1)) : Json(nullptr);
  return j;
}

}  // namespace

temps::WallClock HubClock(const Json& system) {
  temps::WallClock c;
  // An offset that is missing, not finite or beyond 14 hours either way leaves the clock's
  // default. Fractions of an hour count: 5.5 becomes 330 minutes.
  if (auto tz = hub::Member<double>(system, "TIME_ZONE"); tz && std::isfinite(*tz) && std::abs(*tz) <= 14)
    c.OffsetMinutes = static_cast<int>(std::lround(*tz * 60));
  if (hub::Member<bool>(system, "DST_AUTO").value_or(false)) {
    // Daylight saving switched on without a region is taken as EU; with DST_AUTO off or missing,
    // the region is not read at all.
    c.Dst = hub::Member<std::string>(system, "DST_REGION").value_or("");
    if (c.Dst.empty()) c.Dst = "EU";
  }
  return c;
}

// Bounds are the edges of the periods, one more than there are periods, and must not be empty:
// front and back are read, and size() - 1 would wrap. No zone may have more Seconds than there are
// periods, since they index both Bounds and house.
Json insightsJson(const InsightFigures& f, const InsightSettings& s) {
  Json body = Json::object();
  body["by"] = periodName(f.By);
  body["from"] = f.Bounds.front();
  body["to"] = f.Bounds.back();
  body["now"] = f.Now;
  body["utcOffset"] = f.UtcOffsetMinutes;
  body["pollSeconds"] = static_cast<double>(s.Poll.count()) / 1000;
  std::vector<double> house(f.Bounds.size() - 1, 0);
  Json zones = Json::array();
  for (const temps::ZoneHeating& z : f.Zones) {
    Json periods = Json::array();
    for (std::size_t i = 0; i < z.Seconds.size(); ++i) {
      periods.push_back({{"start", f.Bounds[i]}, {"heatingHours", hours(z.Seconds[i])}});
      // The house adds up raw seconds, not the rounded hours, so rounding errors do not pile up
      // over many zones.
      house[i] += z.Seconds[i];
    }
    Json j = Json::object();
    j["zone"] = z.Zone;
    j["deviceId"] = z.DeviceID;
    j["periods"] = std::move(periods);
    j["heatingHours"] = hours(sum(z.Seconds));
    j["meanTemp"] = orNull(z.Mean, 0.01);
    j["warmUpPerHour"] = orNull(z.WarmUp, 0.01);
    j["comfortShare"] = orNull(z.Comfort, 0.001);
    zones.push_back(std::move(j));
  }
  body["zones"] = std::move(zones);
  Json periods = Json::array();
  for (std::size_t i = 0; i < house.size(); ++i)
    periods.push_back({{"start", f.Bounds[i]}, {"heatingHours", hours(house[i])}});
  const double total = sum(house);
  body["house"] = {{"periods", std::move(periods)}, {"heatingHours", hours(total)}};
  body["comparisons"] = {
      {"week", comparison(f.Week, "this week so far against last week to the same time")},
      {"month", comparison(f.Month, "this month so far against the same month a year ago to the same day")}};
  // Both settings must be above zero; with only one of them the whole estimate is left out, energy
  // included.
  if (s.BoilerKw > 0 && s.PricePerKwh > 0) {
    // The total is in zone seconds, so two zones heating through the same hour count as two hours.
    // For example, 36000 seconds at 20 kW are 200 kWh, and at a price of 0.12 they cost 24. The
    // cost is taken from the unrounded energy.
    const double kwh = total / 3600 * s.BoilerKw;
    Json e = Json::object();
    e["kWh"] = rounded(kwh, 0.01);
    e["cost"] = rounded(kwh * s.PricePerKwh, 0.01);
    e["boilerKw"] = s.BoilerKw;
    e["pricePerKwh"] = s.PricePerKwh;
    e["assumption"] = "An estimate: every zone's heating hours times the boiler's " +
                      jsonc::Write(Json(s.BoilerKw)) +
                      " kW, as if the boiler ran at full power for each zone whenever it called for heat.";
    body["estimate"] = std::move(e);
  }
  return body;
}

Insights::Insights(std::shared_ptr<temps::Store> store, std::shared_ptr<HubStatus> status, InsightSettings s)
    : store_(std::move(store)), status_(std::move(status)), settings_(s) {}

Routes InsightRoutes(std::shared_ptr<const Insights> part) {
  return {{"GET /api/insights",
           [part = std::move(part)](const httpd::Request& r, httpd::Response& w) { part->serve(r, w); },
           Waits::Work}};
}

void Insights::serve(const httpd::Request& r, httpd::Response& w) const {
  if (!store_) return fail(w, 404, "the temperature history is not available on this server");
  const StatusPtr latest = status_ ? status_->Latest() : nullptr;
  temps::WallClock clock;
  // Values[i] belongs to statusCommands[i], so the system reply is found by its key. The last
  // status serves however old it is, and no collection is started here; without one the clock
  // keeps its defaults.
  for (std::size_t i = 0; latest && i < statusCommands.size(); ++i)
    if (std::string_view(statusCommands[i].Key) == "system") clock = HubClock(latest->Values[i]);
  const auto by = periodNamed(httpd::QueryValue(r.RawQuery, "by").value_or("day"));
  if (!by) return fail(w, 400, "bad by: day, week, month or year");
  const int64_t now = common::UnixMillisNow();

  int64_t from = 0, to = 0;
  auto fromText = httpd::QueryValue(r.RawQuery, "from"), toText = httpd::QueryValue(r.RawQuery, "to");
  // Either parameter alone selects the explicit range, and range is then not read.
  if (fromText || toText) {
    auto f = wholeNumber(fromText.value_or("")), t = wholeNumber(toText.value_or(""));
    if (!f || !t) return fail(w, 400, "bad range: from and to are both needed, in Unix ms");
    if (*f >= *t || *f < 0 || *t > temps::MaxTime) return fail(w, 400, "bad range: from must come before to");
    from = *f;
    to = *t;
  } else {
    const std::string range = httpd::QueryValue(r.RawQuery, "range").value_or("month");
    int days = 0;
    if (range == "week") days = 7;
    if (range == "month") days = 30;
    if (range == "year") days = 365;
    if (!days) return fail(w, 400, "bad range: week, month or year");
    const int64_t today = localDay(clock, now);
    // The range ends at the next local midnight, so today is included whole. On day 20000 a week
    // runs from the start of day 19994 to the start of day 20001. The start is then moved back to
    // the start of its period, so that the first bar is a whole one: by month, it falls on the
    // first of the month.
    to = clock.FromLocal((today + 1) * kDayMs);
    from = temps::PeriodStart(clock, *by, clock.FromLocal((today - days + 1) * kDayMs));
  }

  InsightFigures f;
  f.By = *by;
  f.Now = now;
  f.UtcOffsetMinutes = static_cast<int>(clock.OffsetAt(now) / 60000);
  // Explicit ranges keep their ends; the periods between are the calendar's.
  const int64_t shortest[] = {23 * 3600000LL, 7 * kDayMs - 3600000, 28 * kDayMs - 3600000, 365 * kDayMs};
  if ((to - from) / shortest[static_cast<int>(*by)] >= static_cast<int64_t>(kMaxPeriods))
    return fail(w, 400, "bad range: too many periods");
  f.Bounds = temps::PeriodBounds(clock, *by, from, to);
  f.Bounds.front() = std::max(f.Bounds.front(), from);
  // Only an explicit range is cut at its end; a named one keeps the end that PeriodBounds gives
  // its last period.
  if (fromText) f.Bounds.back() = std::min(f.Bounds.back(), to);

  temps::HeatingQuery q{f.Bounds, settings_.Poll.count(), true};
  auto zones = store_->Heating(q);
  if (!zones) return fail(w, 500, zones.error());
  std::set<int64_t> present;
  if (latest)
    for (const LiveDevice& d : latest->Live.Devices) present.insert(d.DeviceID);
  // A zone the hub still lists is shown even without samples; one it no longer lists stays only
  // while the range holds samples of it.
  for (auto& z : *zones)
    if (z.Samples > 0 || present.contains(z.DeviceID)) f.Zones.push_back(std::move(z));

  // The comparisons: each one query of four bounds whose middle period is left out.
  auto compare = [&](InsightFigures::Pair& p) -> common::Error {
    temps::HeatingQuery cq{{p.PrevFrom, p.PrevTo, p.From, p.To}, settings_.Poll.count(), false};
    auto c = store_->Heating(cq);
    if (!c) return c.error();
    // Every zone returned counts towards the house here, even one left out of f.Zones above.
    for (const auto& z : *c) {
      p.Previous += z.Seconds[0];
      p.Current += z.Seconds[2];
    }
    return {};
  };
  const int64_t local = clock.ToLocal(now);
  f.Week.From = temps::PeriodStart(clock, Period::Week, now);
  f.Week.To = now;
  // One millisecond before this week lies in the week before, whatever its length; subtracting
  // seven days of milliseconds would miss the start when the clocks changed.
  f.Week.PrevFrom = temps::PeriodStart(clock, Period::Week, f.Week.From - 1);
  // The elapsed time is measured and added in local time: 34 hours into this week on the wall
  // clock is set against 34 hours into the last, even if the clocks changed between them.
  f.Week.PrevTo = clock.FromLocal(clock.ToLocal(f.Week.PrevFrom) + (local - clock.ToLocal(f.Week.From)));
  int y, m, d;
  common::CivilFromDays(localDay(clock, now), y, m, d);
  f.Month.From = temps::PeriodStart(clock, Period::Month, now);
  f.Month.To = now;
  const int64_t yearAgo = common::DaysFromCivil(y - 1, m, 1) * kDayMs;
  // The first day of the month after, a year ago; for December that is 1 January of this year.
  const int64_t yearAgoEnd =
      (m == 12 ? common::DaysFromCivil(y, 1, 1) : common::DaysFromCivil(y - 1, m + 1, 1)) * kDayMs;
  f.Month.PrevFrom = clock.FromLocal(yearAgo);
  // The cap matters in a leap year: at noon on 29 February, 28.5 days have passed, which would
  // reach into March of the year before, so the earlier stretch stops at the end of its February.
  f.Month.PrevTo = clock.FromLocal(std::min(yearAgoEnd, yearAgo + (local - clock.ToLocal(f.Month.From))));
  for (auto* p : {&f.Week, &f.Month})
    if (auto e = compare(*p)) return fail(w, 500, e);

  writeJSON(w, 200, insightsJson(f, settings_));
}

void CountHeating(const LiveData& live, std::chrono::milliseconds poll) {
  // A negative period would turn into a huge count when cast to unsigned below.
  if (poll.count() <= 0) return;
  std::set<std::string_view> seen;  // the hub may list a zone twice
  for (const LiveDevice& d : live.Devices) {
    if (d.ZoneName.empty() || !seen.insert(d.ZoneName).second) continue;
    // The counter is looked up for idle and offline zones too; only the adding depends on heating.
    // A poll period of 60000 ms adds 60000, shown as 60 seconds.
    auto& c = heatingCounts.With({d.ZoneName, std::to_string(d.DeviceID)});
    if (d.HeatOn && !d.Offline) c.Add(static_cast<std::uint64_t>(poll.count()));
  }
}

}  // namespace server
