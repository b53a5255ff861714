// GET /api/temps and the poller's recording into temps.db: what a poll of the
// simulator leaves there, the answers and refusals of the route, and where it runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "history/history.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/log_lines.hpp"
#include "support/server_request.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"
#include "temps/temps.hpp"

namespace {

using namespace std::chrono_literals;
using servertest::request;
using ::testing::HasSubstr;

// The expected JSON below spells this value out as 1736121600000. It also falls on a quarter-hour
// boundary, which the single-point answer relies on.
constexpr int64_t kT0 = 1736121600000;  // 2025-01-06T00:00:00Z

// The tests and the server share one store: a test seeds it directly and asks through the route,
// or polls through the server and reads the store.
class TempsRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sim.Port(), 0);
    temps::Options topt;
    topt.Logger = log.Logger();
    auto t = temps::Store::Open(dir.File("temps.db"), topt);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    store = *t;
  }

  // Each call builds its own hub client and server on the same simulator, while the temperature
  // store stays the fixture's. With withTemps false, opt.Temps is left unset.
  std::shared_ptr<server::Server> newServer(bool withTemps = true) {
    server::Options opt;
    opt.Hub = hub::New("127.0.0.1", sim.Port(), 2s);
    opt.History = history::Store::Open(dir.File("history.jsonl"), 120s);
    if (withTemps) opt.Temps = store;
    return server::New(std::move(opt));
  }

  // The query must arrive already percent-encoded.
  static httpd::Response get(server::Server& srv, const std::string& query) {
    httpd::Response w;
    srv.ServeHTTP(request("GET", "/api/temps", query), w);
    return w;
  }

  // Members are destroyed in reverse order, so the fixture's reference to the store goes before
  // the log and the folder it uses. The six zones are the count the poll test expects.
  testsupport::Sim sim{{"--zones", "6"}};
  testsupport::TempDir dir{"brasolo-server"};
  testsupport::LogLines log;
  std::shared_ptr<temps::Store> store;
};

// One poll records every zone of the collection it made, with the values of its
// live reply, and sends nothing more to the hub.
TEST_F(TempsRouteTest, PollRecordsEveryZoneFromItsCollection) {
  auto srv = newServer();
  // The count below is meant for the poll alone, so commands sent earlier must not be in it.
  sim.Clear();
  // Taken before the poll, so that the window from here to now holds the sample whatever
  // millisecond it was stamped with.
  const int64_t before = common::UnixMillisNow();
  srv->poller().pollOnce(true);
  EXPECT_EQ(sim.Commands().size(), server::statusCommands.size());
  auto st = srv->Status()->getStatus(false);  // the poll's own collection, still fresh
  ASSERT_TRUE(st.ok());
  const auto& devices = (*st)->Live.Devices;
  // Checked first because a loop over an empty list would pass without comparing anything.
  ASSERT_EQ(devices.size(), 6u);
  for (const auto& d : devices) {
    SCOPED_TRACE(d.ZoneName);
    auto s = store->Query(d.ZoneName, before, common::UnixMillisNow(), 500);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    ASSERT_EQ(s->Points.size(), 1u);
    const temps::Point& p = s->Points[0];
    EXPECT_EQ(s->DeviceID, d.DeviceID);
    EXPECT_EQ(p.Online, !d.Offline);
    // Without this, two empty optionals would compare equal on the next line.
    ASSERT_TRUE(d.ActualTemp.has_value());
    EXPECT_EQ(p.Mean, d.ActualTemp);
    EXPECT_EQ(p.Target, d.SetTemp);
    EXPECT_EQ(p.Heating, d.HeatOn ? 1 : 0);
    EXPECT_EQ(p.Standby, d.Standby);
  }
}

// A hub set to °F: its readings are kept in °C, the unit of the whole history.
TEST_F(TempsRouteTest, PollOfAHubInFahrenheitRecordsCelsius) {
  auto srv = newServer();
  // Sent before the poll, so that its collection already reports F.
  ASSERT_TRUE(hub::New("127.0.0.1", sim.Port(), 2s)->Send(hub::Command("SET_TEMP_FORMAT", "F")));
  const int64_t before = common::UnixMillisNow();
  srv->poller().pollOnce(true);
  auto st = srv->Status()->getStatus(false);
  ASSERT_TRUE(st.ok());
  ASSERT_EQ((*st)->System.Unit, "F");
  for (const auto& d : (*st)->Live.Devices) {
    SCOPED_TRACE(d.ZoneName);
    auto s = store->Query(d.ZoneName, before, common::UnixMillisNow(), 500);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    ASSERT_EQ(s->Points.size(), 1u);
    ASSERT_TRUE(d.ActualTemp && d.SetTemp && s->Points[0].Mean && s->Points[0].Target);
    // The store keeps tenths of a degree.
    EXPECT_NEAR(*s->Points[0].Mean, (*d.ActualTemp - 32) / 1.8, 0.06);
    // Rounding to a tenth moves a value by at most 0.05, hence 0.06: 70°F is 21.11°C, kept as
    // 21.1.
    EXPECT_NEAR(*s->Points[0].Target, (*d.SetTemp - 32) / 1.8, 0.06);
    // A set point left in Fahrenheit, such as 70, fails here independently of the formula above.
    EXPECT_LT(*s->Points[0].Target, 36);
  }
}

// A hub that cannot be reached records nothing and the poll goes on.
TEST_F(TempsRouteTest, FailedPollRecordsNothing) {
  auto srv = newServer();
  // Zones are listed afterwards instead of querying one, so not even a zone without samples may
  // remain.
  sim.Faults(R"({"drop":true})");
  srv->poller().pollOnce(true);
  auto zones = store->Zones();
  ASSERT_TRUE(zones.ok());
  EXPECT_TRUE(zones->empty());
}

TEST_F(TempsRouteTest, Answers) {
  temps::Sample s;
  s.DeviceID = 4;
  s.Zone = "Kitchen & Dining";
  s.Temperature = 20.5;
  s.Target = 21;
  s.Heating = true;
  ASSERT_FALSE(store->Record(kT0, {s}));
  // The sample is reused: target 21 and heating on carry over, which is why the answer has [21,21]
  // and [1,1].
  s.Temperature = 19;
  s.Online = false;
  ASSERT_FALSE(store->Record(kT0 + 60000, {s}));
  auto srv = newServer();

  // The plus stands for a space and %26 for the ampersand, which would otherwise end the
  // parameter.
  const std::string zone = "zone=Kitchen+%26+Dining";
  // Both ends count: the second sample lies exactly at "to" and is still in the raw answer.
  const std::string range = "&from=" + std::to_string(kT0) + "&to=" + std::to_string(kT0 + 60000);
  // With points=1 the two samples become one 900000 ms step starting at kT0. Its temperature is
  // 20.5, not the average 19.75, so the offline reading of 19 stays out. The twenty-digit "to"
  // exceeds the int64 maximum, about 9.2e18, and must be refused, not wrapped.
  struct Case {
    std::string query;
    int status;
    std::string body;  // a part of the body
  } cases[] = {
      {zone + range, 200,
       R"({"zone":"Kitchen \u0026 Dining","deviceId":4,"from":1736121600000,"to":1736121660000,"raw":true,)"
       R"("stepMs":0,"t":[1736121600000,1736121660000],"temp":[20.5,19],"min":[20.5,19],"max":[20.5,19],)"
       R"("target":[21,21],"heating":[1,1],"online":[true,false],"standby":[false,false],"hold":[false,false]})"},
      {zone + range + "&points=1", 200, R"("raw":false,"stepMs":900000,"t":[1736121600000],"temp":[20.5],)"},
      {zone + range + "&format=csv", 200,
       "time,zone,temperature,target,heating,standby,hold,online\r\n"
       "2025-01-06T00:00:00.000Z,Kitchen & Dining,20.5,21.0,1,0,0,1\r\n"},
      {zone, 200, R"("t":[],)"},  // the last day: nothing recorded then
      {"", 400, R"({"error":"zone required"})"},
      {"zone=", 400, R"({"error":"zone required"})"},
      {"zone=Attic" + range, 400, R"({"error":"unknown zone: Attic"})"},
      {zone + "&from=5&to=4", 400, "bad range"},
      {zone + "&from=-5&to=4", 400, "bad range"},
      {zone + range + "&points=0", 400, "bad points"},
      {zone + range + "&points=10001", 400, "bad points"},
      {zone + range + "&points=ten", 400, "bad points: a whole number is needed"},
      {zone + "&from=1.5", 400, "bad from"},
      {zone + "&to=", 400, "bad to"},
      {zone + "&to=99999999999999999999", 400, "bad to"},
      {zone + range + "&format=xml", 400, "bad format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto w = get(*srv, c.query);
    EXPECT_EQ(w.Status, c.status);
    EXPECT_THAT(w.Body(), HasSubstr(c.body));
    // Refusals must carry the header too.
    EXPECT_EQ(w.Header.Get("Cache-Control"), "no-store");
  }
  auto csv = get(*srv, zone + range + "&format=csv");
  EXPECT_EQ(csv.Header.Get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_THAT(std::string(csv.Header.Get("Content-Disposition")), HasSubstr("attachment"));
}

TEST_F(TempsRouteTest, RunsOnAWorkerAndNeedsTheStore) {
  auto srv = newServer();
  httpd::Response ignored;
  // A non-null return stands for work still to be run, so the response is not looked at. The other
  // requests use ServeHTTP, whose response is read straight after.
  EXPECT_NE(srv->Serve(request("GET", "/api/temps", "zone=A"), ignored), nullptr);
  httpd::Response w;
  srv->ServeHTTP(request("POST", "/api/temps"), w);
  // The request has no zone either, so 405 shows the method is judged before the parameters.
  EXPECT_EQ(w.Status, 405);

  auto without = newServer(false);
  // Zone A is unknown in any case, but with a store that gives 400; 404 therefore means the route
  // itself is absent.
  EXPECT_EQ(get(*without, "zone=A").Status, 404);
  without->poller().pollOnce(true);  // and polls without it
}

}  // namespace
