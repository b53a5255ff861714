// The status cache against the hub simulator: one collection of eight commands
// shared by everyone who asks meanwhile, the cache's lifetime, force and
// invalidate, a collection that fails half-way, and the body's form.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/server_request.hpp"
#include "support/sim.hpp"

namespace {

using namespace std::chrono_literals;
using servertest::request;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<std::string> kStatusCommands = {
    R"({"GET_LIVE_DATA":0})", R"({"GET_SYSTEM":0})", R"({"GET_ENGINEERS":0})", R"({"GET_PROFILES":0})",
    R"({"GET_HOLIDAY":0})",   R"({"FIRMWARE":0})",   R"({"GET_ZONES":0})",     R"({"DEVICES_SN":0})",
};

// A failed status answer before any good collection: the error, and the error
// state's members (since when collections fail, no last status); "" when the body
// is not that.
std::string errorBeforeAnyStatus(std::string_view body) {
  auto v = jsonc::Parse(body);
  if (!v || !v->is_object() || !v->contains("error") || !(*v)["error"].is_string()) return "";
  if (!(*v)["serverTime"].is_number() || !(*v)["failingSince"].is_number() || !(*v)["lastStatus"].is_null())
    return "";
  return (*v)["error"].get<std::string>();
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(sim.Port(), 0); }

  std::shared_ptr<server::Server> newServer(std::chrono::milliseconds cache = 60s,
                                            std::chrono::milliseconds hubTimeout = 2s) {
    server::Options opt;
    opt.Hub = hub::New("127.0.0.1", sim.Port(), hubTimeout);
    opt.StatusCache = cache;
    return server::New(std::move(opt));
  }

  // The answer, with its body copied into w.body for the checks.
  static httpd::Response get(server::Server& srv, const std::string& query = "") {
    httpd::Response w;
    srv.ServeHTTP(request("GET", "/api/status", query), w);
    w.SetBody(std::string(w.Body()));
    return w;
  }

  // The same request from n threads released together.
  static std::vector<httpd::Response> getTogether(server::Server& srv, int n,
                                                  std::function<std::string(int)> query) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<httpd::Response>> calls;
    for (int i = 0; i < n; ++i)
      calls.push_back(std::async(std::launch::async, [&, i, start] {
        start.wait();
        return get(srv, query(i));
      }));
    go.set_value();
    std::vector<httpd::Response> out;
    for (auto& c : calls) out.push_back(c.get());
    return out;
  }

  testsupport::Sim sim{{"--zones", "6"}};
};

TEST_F(StatusTest, TenSimultaneousRequestsCauseEightCommands) {
  auto srv = newServer();
  // The first command is slow, so that every request arrives during the collection;
  // forced ones join it too.
  sim.Faults(R"({"delayMs":300,"only":"GET_LIVE_DATA"})");
  sim.Clear();
  auto replies = getTogether(*srv, 10, [](int i) { return i % 2 ? "force=1" : ""; });
  for (const auto& w : replies) {
    EXPECT_EQ(w.Status, 200) << w.Body();
    EXPECT_EQ(w.Body(), replies[0].Body());
  }
  EXPECT_EQ(sim.Commands(), kStatusCommands);
}

TEST_F(StatusTest, BodyHoldsTheTenMembersWithTheRepliesUnchanged) {
  auto srv = newServer();
  sim.Faults(R"({"fail":"GET_HOLIDAY","failText":"busy <now>"})");
  const auto before = std::chrono::system_clock::now();
  auto w = get(*srv);
  ASSERT_EQ(w.Status, 200) << w.Body();
  EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.Header.Get("Cache-Control"), "no-store");
  ASSERT_FALSE(w.Body().empty());
  EXPECT_EQ(w.Body().back(), '\n');
  EXPECT_EQ(w.Body().find('\n'), w.Body().size() - 1);  // compact

  auto body = jsonc::Parse(w.Body());
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"engineers", "fetchedAt", "firmware", "holiday", "live",
                                            "profiles", "serials", "serverTime", "system", "zones"}));
  // The hub's own error object is passed on as a reply like any other, escaped
  // as every JSON text we write.
  EXPECT_THAT(w.Body(), HasSubstr(R"("holiday":{"error":"busy \u003cnow\u003e"})"));
  EXPECT_THAT(w.Body(), HasSubstr(R"("firmware":{"firmware version":"2218"})"));
  EXPECT_EQ((*body)["live"]["devices"].size(), 6u);

  // fetchedAt and serverTime name the same moment, in whole seconds and in ms.
  const int64_t ms = (*body)["serverTime"].get<int64_t>();
  const int64_t beforeMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  EXPECT_GE(ms, beforeMs);
  EXPECT_LT(ms, beforeMs + 10000);
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char want[32];
  std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%SZ", &tm);
  EXPECT_EQ((*body)["fetchedAt"], want);
}

struct LifetimeCase {
  const char* name;
  std::chrono::milliseconds cache;
  bool invalidate;
  std::chrono::milliseconds wait;
  const char* query;
  bool collects;  // eight new commands, or none
  friend void PrintTo(const LifetimeCase& c, std::ostream* os) { *os << c.name; }
};

class StatusLifetime : public StatusTest, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(StatusLifetime, SecondRequest) {
  const auto& c = GetParam();
  auto srv = newServer(c.cache);
  auto first = get(*srv);
  ASSERT_EQ(first.Status, 200) << first.Body();
  sim.Clear();
  if (c.invalidate) srv->invalidate();
  std::this_thread::sleep_for(c.wait);

  // The service answers at once, off the workers, exactly when no collection is due,
  // with the same answer, sent from the cached result itself, and never asks the hub;
  // otherwise its answer waits for a collection, and no thread waits with it.
  // A fresh collection is told by a later serverTime, and the simulator can answer
  // all eight commands within one millisecond: let the clock move on first.
  if (c.collects) std::this_thread::sleep_for(2ms);
  httpd::Response now;
  const auto taken = servertest::serve(*srv, request("GET", "/api/status", c.query), now);
  EXPECT_EQ(taken, c.collects ? servertest::Taken::Deferred : servertest::Taken::AtOnce);
  const bool answered = taken == servertest::Taken::AtOnce;
  if (answered) {
    EXPECT_EQ(sim.Count(), 0);
    EXPECT_EQ(now.Status, 200);
    EXPECT_EQ(now.Header.All(), first.Header.All());
    EXPECT_EQ(now.Body(), first.Body());
    EXPECT_EQ(now.Body().data(), srv->Status()->getStatus(false)->get()->Body.data());
  }

  auto second = answered ? get(*srv, c.query) : now;
  ASSERT_EQ(second.Status, 200) << second.Body();
  EXPECT_EQ(sim.Count(), c.collects ? 8 : 0);
  const auto a = *jsonc::Parse(first.Body()), b = *jsonc::Parse(second.Body());
  if (c.collects) {
    EXPECT_NE(a["serverTime"], b["serverTime"]);
  } else {
    // A cached answer repeats the moment of its collection.
    EXPECT_EQ(second.Body(), first.Body());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusLifetime,
                         ::testing::Values(LifetimeCase{"fresh", 60s, false, 0ms, "", false},
                                           LifetimeCase{"otherParameter", 60s, false, 0ms, "forced=1", false},
                                           LifetimeCase{"force", 60s, false, 0ms, "force=1", true},
                                           LifetimeCase{"forceEmpty", 60s, false, 0ms, "force=", true},
                                           LifetimeCase{"forceAlone", 60s, false, 0ms, "x=1&force", true},
                                           LifetimeCase{"invalidated", 60s, true, 0ms, "", true},
                                           LifetimeCase{"expired", 150ms, false, 200ms, "", true},
                                           LifetimeCase{"negativeLifetime", -1ms, false, 0ms, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusTest, AFailureAtTheThirdCommandEndsTheCollection) {
  // GET_ENGINEERS never answers; the hub client gives up after a second, long
  // enough for the waiters below to join.
  auto srv = newServer(60s, 1s);
  auto collectAndJoin = [&] {
    sim.Faults(R"({"silent":true,"only":"GET_ENGINEERS"})");
    sim.Clear();
    auto collector = std::async(std::launch::async, [&] { return get(*srv); });
    for (int i = 0; i < 100 && sim.Count() < 3; ++i) std::this_thread::sleep_for(10ms);
    auto waiters = getTogether(*srv, 3, [](int i) { return i ? "force" : ""; });
    auto first = collector.get();
    // The commands after the failed one were never sent, and nobody collected again.
    EXPECT_EQ(sim.Commands(), std::vector<std::string>(kStatusCommands.begin(), kStatusCommands.begin() + 3));
    sim.Faults("{}");
    return std::make_pair(first, waiters);
  };

  {
    SCOPED_TRACE("empty cache");
    auto [first, waiters] = collectAndJoin();
    EXPECT_EQ(first.Status, 500);
    EXPECT_THAT(first.Body(), StartsWith(R"({"error":"hub gave no reply: )"));
    for (const auto& w : waiters) {
      EXPECT_EQ(w.Status, 500);
      EXPECT_EQ(errorBeforeAnyStatus(w.Body()), "hub unreachable") << w.Body();
    }
  }
  {
    SCOPED_TRACE("older result");
    auto older = get(*srv);
    ASSERT_EQ(older.Status, 200);
    srv->invalidate();
    auto [first, waiters] = collectAndJoin();
    EXPECT_EQ(first.Status, 500);
    // The failed answer carries the older result, and since when collections fail.
    auto state = jsonc::Parse(first.Body());
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["lastStatus"]["fetchedAt"], (*jsonc::Parse(older.Body()))["fetchedAt"]);
    EXPECT_TRUE((*state)["failingSince"].is_number());
    for (const auto& w : waiters) {
      EXPECT_EQ(w.Status, 200);
      EXPECT_EQ(w.Body(), older.Body());
    }
    // The failure left the older result stale: the next request collects.
    sim.Clear();
    EXPECT_EQ(get(*srv).Status, 200);
    EXPECT_EQ(sim.Count(), 8);
  }
}

TEST_F(StatusTest, OnlyASuccessfulActionMakesTheNextStatusFresh) {
  struct Case {
    const char* action;
    int status;
    int commands;  // the action's and those of the next /api/status
  } cases[] = {
      {R"({"action":"setTemp","zones":["Café"],"temp":21})", 200, 1 + 8},
      {R"({"action":"setTemp","zones":["Café"],"temp":99})", 500, 0},
      {R"({"action":"setTemp","zones":["Attic"],"temp":21})", 500, 1},
  };
  auto srv = newServer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_EQ(get(*srv).Status, 200);
    sim.Clear();
    auto r = request("POST", "/api/action");
    r.Body = c.action;
    httpd::Response w;
    srv->ServeHTTP(r, w);
    EXPECT_EQ(w.Status, c.status) << w.Body();
    EXPECT_EQ(get(*srv).Status, 200);
    EXPECT_EQ(sim.Count(), c.commands);
  }
}

TEST_F(StatusTest, NoHubAddressYet) {
  server::Options opt;
  opt.Hub = hub::New("", sim.Port(), 1s);
  auto srv = server::New(std::move(opt));
  httpd::Response now;
  EXPECT_EQ(servertest::serve(*srv, request("GET", "/api/status"), now), servertest::Taken::Deferred)
      << "nothing cached yet: answered with a collection";
  EXPECT_EQ(errorBeforeAnyStatus(now.Body()), "no hub found yet") << now.Body();
  auto w = get(*srv);
  EXPECT_EQ(w.Status, 500);
  EXPECT_EQ(errorBeforeAnyStatus(w.Body()), "no hub found yet") << w.Body();
}

TEST_F(StatusTest, TheResultCarriesTheDecodedDevicesAndClock) {
  auto srv = newServer();
  auto s = srv->Status()->getStatus(false);
  ASSERT_TRUE(s) << s.error().Message();
  const auto& st = **s;
  ASSERT_EQ(st.Live.Devices.size(), 6u);
  EXPECT_EQ(st.Live.Devices[2].ZoneName, "Café");
  EXPECT_EQ(st.Live.Devices[2].DeviceID, 3);
  EXPECT_TRUE(st.Live.Devices[5].LowBattery);
  EXPECT_EQ(st.System.NtpOn, "Running");
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(st.System.UTC, now, 5);
  // Callers within the lifetime share the very same result.
  EXPECT_EQ(srv->Status()->getStatus(false)->get(), s->get());
}

TEST_F(StatusTest, TheKeypadPinNeverLeavesTheDashboard) {
  const auto hubDevices = sim.Command("GET_LIVE_DATA")["devices"];
  auto srv = newServer();
  auto w = get(*srv);
  ASSERT_EQ(w.Status, 200) << w.Body();
  auto body = jsonc::Parse(w.Body());
  ASSERT_TRUE(body);
  const auto& devices = (*body)["live"]["devices"];
  ASSERT_EQ(devices.size(), hubDevices.size());
  int withPin = 0;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::string pin = hubDevices[i]["PIN_NUMBER"];
    if (pin.empty()) {
      EXPECT_EQ(devices[i]["PIN_NUMBER"], "") << "a zone with no PIN still says so";
      continue;
    }
    ++withPin;
    EXPECT_EQ(devices[i]["PIN_NUMBER"], "****");
    EXPECT_THAT(w.Body(), Not(HasSubstr("\"" + pin + "\"")));
  }
  EXPECT_GT(withPin, 0) << "the simulated house has a locked zone";
}

TEST(StatusDecode, LiveReplies) {
  struct Case {
    const char* reply;
    std::vector<std::tuple<std::string, int64_t, bool, bool>> want;
  } cases[] = {
      {R"({"devices":[{"ZONE_NAME":"A","DEVICE_ID":2,"OFFLINE":true,"LOW_BATTERY":false,"X":1}]})",
       {{"A", 2, true, false}}},
      // Names match without regard to case.
      {R"({"Devices":[{"zone_name":"B","device_id":7,"offline":false,"low_battery":true}]})",
       {{"B", 7, false, true}}},
      // Members of the wrong type stay empty; the rest of the entry still counts.
      {R"({"devices":[{"ZONE_NAME":5,"DEVICE_ID":1.5,"OFFLINE":"yes","LOW_BATTERY":true}]})",
       {{"", 0, false, true}}},
      {R"({"devices":[{"ZONE_NAME":"C","DEVICE_ID":99999999999999999999}]})", {{"C", 0, false, false}}},
      // An entry that is not an object is an empty device.
      {R"({"devices":[3,{"ZONE_NAME":"D","DEVICE_ID":4}]})", {{"", 0, false, false}, {"D", 4, false, false}}},
      {R"({"devices":{"ZONE_NAME":"E"}})", {}},
      {R"({"error":"busy"})", {}},
      {R"([1,2])", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    std::vector<std::tuple<std::string, int64_t, bool, bool>> got;
    for (const auto& d : server::decodeLive(c.reply).Devices)
      got.emplace_back(d.ZoneName, d.DeviceID, d.Offline, d.LowBattery);
    EXPECT_EQ(got, c.want);
  }
}

// The temperatures and flags that the temperature history records.
TEST(StatusDecode, LiveTemperaturesAndFlags) {
  struct Case {
    const char* device;
    std::optional<double> actual, set;
    bool heat, standby, hold;
  } cases[] = {
      {R"({"ACTUAL_TEMP":"20.5","SET_TEMP":"21.0","HEAT_ON":true,"STANDBY":false,"HOLD_ON":true})", 20.5, 21,
       true, false, true},
      {R"({"actual_temp":19.25,"set_temp":-2,"heat_on":false,"standby":true})", 19.25, -2, false, true,
       false},
      // Texts that are not wholly a number, and other types, give no temperature.
      {R"({"ACTUAL_TEMP":"20.5C","SET_TEMP":""})", std::nullopt, std::nullopt, false, false, false},
      {R"({"ACTUAL_TEMP":"nan","SET_TEMP":"inf"})", std::nullopt, std::nullopt, false, false, false},
      {R"({"ACTUAL_TEMP":true,"SET_TEMP":null,"HEAT_ON":"yes","STANDBY":1})", std::nullopt, std::nullopt,
       false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const auto live = server::decodeLive(std::string(R"({"devices":[)") + c.device + "]}");
    ASSERT_EQ(live.Devices.size(), 1u);
    const auto& d = live.Devices[0];
    EXPECT_EQ(d.ActualTemp, c.actual);
    EXPECT_EQ(d.SetTemp, c.set);
    EXPECT_EQ(d.HeatOn, c.heat);
    EXPECT_EQ(d.Standby, c.standby);
    EXPECT_EQ(d.HoldOn, c.hold);
  }
}

TEST(StatusDecode, SystemReplies) {
  struct Case {
    const char* reply;
    std::string ntp;
    double utc;
  } cases[] = {
      {R"({"NTP_ON":"Running","UTC":1730614502,"FORMAT":2})", "Running", 1730614502},
      {R"({"ntp_on":"Stopped","utc":1730614502.75})", "Stopped", 1730614502.75},
      {R"({"NTP_ON":true,"UTC":"now"})", "", 0},
      {R"({"error":"busy"})", "", 0},
      {R"("text")", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto s = server::decodeSystem(c.reply);
    EXPECT_EQ(s.NtpOn, c.ntp);
    EXPECT_EQ(s.UTC, c.utc);
  }
}

}  // namespace
