// The insights answer: the energy estimate only with a boiler power and a price,
// the comparisons, the hub's clock from its system reply, the refusals of the
// route, and the heating-seconds counter.

#include "server/insights.hpp"

#include <gtest/gtest.h>

#include <string>

#include "metrics/metrics.hpp"
#include "support/log_lines.hpp"
#include "support/server_request.hpp"
#include "support/tempdir.hpp"
#include "temps/temps.hpp"

namespace {

using jsonc::Json;
using namespace std::chrono_literals;

// Feeds hand-built figures, hub replies and query strings to the insights code and checks the
// JSON, clock, status and metrics text that come back. The two JSON tests share twoZonesOneDay, so
// changing its seconds changes the hours, energy and cost they expect. The route test opens a
// store file in a temporary directory, while the counter test reads the process-wide metrics
// registry through scrape.
constexpr int64_t kHour = 3600000;

server::InsightFigures twoZonesOneDay() {
  server::InsightFigures f;
  // Two bounds enclose one period, so each zone below carries one entry in Seconds.
  f.Bounds = {0, 24 * kHour};
  temps::ZoneHeating a, b;
  a.Zone = "Hall";
  a.Seconds = {2 * 3600};
  b.Zone = "Kitchen <b>";
  // With the 7200 s of the first zone this makes 9000 s, the 2.5 house hours the tests expect.
  b.Seconds = {1800};
  f.Zones = {a, b};
  // The week differs by 3 - 2 = 1 hour, which is 50 percent of the previous 2. The month's
  // previous value is zero, so no percentage can be formed from it.
  f.Week = {.From = 0, .To = 1, .PrevFrom = 0, .PrevTo = 1, .Current = 3 * 3600, .Previous = 2 * 3600};
  f.Month = {.Current = 3600, .Previous = 0};
  return f;
}

TEST(InsightsAnswer, EstimateOnlyWithBoilerPowerAndPrice) {
  struct Case {
    const char* name;
    double kw, price;
    bool estimate;
  } cases[] = {
      {"neither", 0, 0, false},
      {"power only", 24, 0, false},
      {"price only", 0, 0.3, false},
      {"both", 24, 0.3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json j =
        server::insightsJson(twoZonesOneDay(), {.Poll = 60s, .BoilerKw = c.kw, .PricePerKwh = c.price});
    // A mismatch ends the test here, before the lines below read fields of an estimate that is
    // absent.
    ASSERT_EQ(j.contains("estimate"), c.estimate) << j.dump();
    if (!c.estimate) continue;
    // 2.5 hours at 24 kW are 60 kWh, and 60 times the price of 0.3 is 18.
    EXPECT_DOUBLE_EQ(j["estimate"]["kWh"].get<double>(), 2.5 * 24);
    EXPECT_DOUBLE_EQ(j["estimate"]["cost"].get<double>(), 18);
    EXPECT_NE(j["estimate"]["assumption"].get<std::string>().find("24 kW"), std::string::npos);
  }
}

TEST(InsightsAnswer, HouseTotalsAndComparisons) {
  const Json j = server::insightsJson(twoZonesOneDay(), {});
  EXPECT_EQ(j["house"]["heatingHours"].get<double>(), 2.5);
  EXPECT_EQ(j["house"]["periods"][0]["heatingHours"].get<double>(), 2.5);
  EXPECT_EQ(j["zones"][1]["zone"], "Kitchen <b>");
  EXPECT_EQ(j["zones"][1]["periods"][0]["heatingHours"].get<double>(), 0.5);
  // The fixture gives no temperatures, and that must show as null rather than as a mean of 0.
  EXPECT_TRUE(j["zones"][0]["meanTemp"].is_null());
  const Json& week = j["comparisons"]["week"];
  EXPECT_EQ(week["heatingHours"].get<double>(), 3);
  EXPECT_EQ(week["previous"]["heatingHours"].get<double>(), 2);
  EXPECT_EQ(week["changeHours"].get<double>(), 1);
  EXPECT_EQ(week["changePercent"].get<double>(), 50);
  EXPECT_TRUE(j["comparisons"]["month"]["changePercent"].is_null()) << "nothing a year ago to compare with";
}

TEST(InsightsAnswer, HubClockFromItsSystemReply) {
  struct Case {
    const char* system;
    int offset;
    std::string dst;
  } cases[] = {
      {R"({"TIME_ZONE": 0, "DST_AUTO": true, "DST_REGION": "UK"})", 0, "UK"},
      {R"({"TIME_ZONE": 5.5, "DST_AUTO": false, "DST_REGION": "UK"})", 330, ""},
      {R"({"TIME_ZONE": 12, "DST_AUTO": true, "DST_REGION": "NZ"})", 720, "NZ"},
      {R"({"TIME_ZONE": -3.5, "DST_AUTO": true})", -210, "EU"},
      {R"({"TIME_ZONE": 99})", 0, ""},
      {R"(null)", 0, ""},
  };
  // Hours become minutes, fractions and sign included: 5.5 gives 330 and -3.5 gives -210. With
  // DST_AUTO false the region is ignored, and with it true but no region the rule falls back to
  // EU. An offset of 99 is rejected, which leaves the same clock as a null reply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    auto system = jsonc::Parse(c.system);
    ASSERT_TRUE(system.ok());
    const temps::WallClock clock = server::HubClock(*system);
    EXPECT_EQ(clock.OffsetMinutes, c.offset);
    EXPECT_EQ(clock.Dst, c.dst);
  }
}

TEST(InsightsRoute, RefusesBadQueriesAndNeedsTheStore) {
  testsupport::TempDir dir{"brasolo-insights"};
  testsupport::LogLines log;
  temps::Options opt;
  opt.Logger = log.Logger();
  auto store = temps::Store::Open(dir.File("temps.db"), opt);
  ASSERT_TRUE(store.ok());
  // The second part has a null store, so even the empty query that the first answers with 200 gets
  // 404.
  const server::Insights with(*store, nullptr, {}), without(nullptr, nullptr, {});
  struct Case {
    // A reference, so the table uses the two parts above without copying them; they must outlive
    // it.
    const server::Insights& part;
    const char* query;
    int status;
  } cases[] = {
      {with, "", 200},
      {with, "range=year&by=month", 200},
      {with, "from=0&to=86400000&by=week", 200},
      {with, "by=hour", 400},
      {with, "range=decade", 400},
      {with, "from=5", 400},
      {with, "from=10&to=5", 400},
      {with, "from=0&to=253402300799999&by=day", 400},
      {without, "", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A fresh response per case keeps one case's status and body out of the next.
    httpd::Response w;
    c.part.serve(servertest::request("GET", "/api/insights", c.query), w);
    EXPECT_EQ(w.Status, c.status) << w.Body();
  }
}

// Returns the whole default registry as text. Other tests in the process may have added series, so
// callers search it for lines instead of comparing all of it.
std::string scrape() {
  std::string out;
  metrics::Writer w(out);
  metrics::Default().Write(w);
  return out;
}

TEST(InsightsCounter, CountsAPollPeriodPerHeatingPoll) {
  server::LiveData live;
  live.Devices = {{.ZoneName = "Counted \"hall\"", .DeviceID = 901, .HeatOn = true},
                  {.ZoneName = "Counted off", .DeviceID = 902, .HeatOn = false},
                  {.ZoneName = "Counted offline", .DeviceID = 903, .Offline = true, .HeatOn = true}};
  // Three polls of 1.5 s give 4.5 s for the heating zone. The offline zone stays at 0 although
  // HeatOn is true, and the zones at 0 still get a line of their own. Quotes in a zone name must
  // come out escaped in the label.
  for (int i = 0; i < 3; ++i) server::CountHeating(live, 1500ms);
  const std::string text = scrape();
  for (const char* want :
       {"brasolo_zone_heating_seconds_total{zone=\"Counted \\\"hall\\\"\",device_id=\"901\"} 4.5\n",
        "brasolo_zone_heating_seconds_total{zone=\"Counted off\",device_id=\"902\"} 0\n",
        "brasolo_zone_heating_seconds_total{zone=\"Counted offline\",device_id=\"903\"} 0\n",
        "# TYPE brasolo_zone_heating_seconds_total counter\n"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
}

}  // namespace
