// GET /api/plan and the plan event against the built dashboard and the hub
// simulator on 127.0.0.1, inside a private network namespace: the hub on a wall
// clock half an hour off a whole zone from this machine's, late on a Sunday, so a
// zone's next level falls in the next week and a hold runs past midnight.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.hpp"
#include "support/event_client.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jsonc::Json;
using testsupport::Process;

namespace {

constexpr int hubPort = 4242;
constexpr int64_t offsetMinutes = 9 * 60 + 30;

Json parsed(const std::string& text) {
  auto v = jsonc::Parse(text);
  return v ? *v : Json();
}

// Unix seconds of a wall-clock time in the calendar.
int64_t wall(int y, int m, int d, int hh, int mm) {
  y -= m <= 2;
  const int64_t era = y / 400, yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return (era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468) * 86400 + hh * 3600 + mm * 60;
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    std::ofstream(data_ / "config.json") << R"({"hubHost": "127.0.0.1", "hubPort": 4242, "extraPorts": []})";
  }
  void TearDown() override {}
  void hubSays(const std::string& command) {
    auto r = testsupport::SimExchange("127.0.0.1", hubPort, command);
    ASSERT_TRUE(r) << command;
    ASSERT_EQ(r->find("error"), std::string::npos) << command << ": " << *r;
  }
  std::unique_ptr<Process> startDashboard() {
    auto p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{},
                                       std::map<std::string, std::string>{{"QUILMO_DATA", data_.string()},
                                                                          {"QUILMO_NAME_URL", "\x01unset"}});
    EXPECT_TRUE(p->WaitFor("dashboard on")) << p->Stderr();
    return p;
  }
  // The next plan event within limit, or null.
  static Json nextPlan(testsupport::EventClient& events, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto e = events.Next(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!e) break;
      if (e->Kind == "plan") return parsed(e->Data);
    }
    return nullptr;
  }
  static void act(const std::string& body) {
    auto r = testsupport::Request("127.0.0.1", 8484, "POST", "/api/action", body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << body << ": " << r->body;
  }

  testsupport::TempDir tmp_{"brasolo-plan"};
  fs::path data_ = tmp_.Path();
};

TEST_F(PlanTest, ServedAndPushedInTheHubsTime) {
  testsupport::Sim sim({}, hubPort);
  ASSERT_NE(sim.Port(), 0);
  // Sunday 3 January, 23:10 on the hub's clock, UTC+9:30 without daylight saving.
  hubSays(R"({"DST_OFF":0})");
  hubSays(R"({"TIME_ZONE":9.5})");
  hubSays(R"({"SET_FORMAT":"7DAY"})");
  hubSays(R"({"SET_DATE":[2027,1,3]})");
  hubSays(R"({"SET_TIME":[23,10]})");
  auto dash = startDashboard();

  auto r = testsupport::Get(8484, "/api/plan");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const Json plan = parsed(r->body);
  ASSERT_TRUE(plan.is_object()) << r->body;
  EXPECT_EQ(plan["utcOffset"], offsetMinutes);
  const int64_t at = plan["at"].get<int64_t>();
  EXPECT_NEAR(static_cast<double>(at), (wall(2027, 1, 3, 23, 10) - offsetMinutes * 60) * 1000.0, 120e3);
  ASSERT_GE(plan["zones"].size(), 6u);

  // The first zone's Sunday ends with its sleep level; Monday's wake comes next.
  const Json& first = plan["zones"][0];
  const std::string zone = first["zone"].get<std::string>();
  EXPECT_EQ(first["reason"], "schedule");
  const int64_t mondayWake = (wall(2027, 1, 4, 6, 30) - offsetMinutes * 60) * 1000;
  EXPECT_EQ(first["until"], mondayWake);
  EXPECT_EQ(first["next"]["at"], mondayWake);
  EXPECT_EQ(first["next"]["target"], 21);
  EXPECT_TRUE(first["words"].get<std::string>().ends_with("Sleep until Mon 06:30, then 21°"))
      << first["words"];
  // The sixth starts in standby.
  EXPECT_EQ(plan["zones"][5]["reason"], "standby");
  EXPECT_TRUE(plan["zones"][5]["words"].get<std::string>().starts_with("Off (frost protection at "));

  testsupport::EventClient events(8484);
  const Json opened = nextPlan(events);
  ASSERT_TRUE(opened.is_object()) << "a new stream is given the plan";
  EXPECT_EQ(opened["zones"], plan["zones"]);

  // An hour's hold runs past midnight into Monday; the sleep level follows it.
  act(R"({"action":"hold","zones":[")" + zone + R"("],"temp":23,"hours":1})");
  Json held = nextPlan(events);
  ASSERT_TRUE(held.is_object());
  const Json& h = held["zones"][0];
  EXPECT_EQ(h["reason"], "hold");
  EXPECT_EQ(h["target"], 23);
  EXPECT_NEAR(static_cast<double>(h["until"].get<int64_t>() - held["at"].get<int64_t>()), 3600e3, 61e3);
  EXPECT_EQ(h["next"]["target"], 16);
  EXPECT_TRUE(h["words"].get<std::string>().starts_with("Held at 23° until Mon 00:")) << h["words"];
  EXPECT_TRUE(h["words"].get<std::string>().ends_with(", then 16° (schedule)")) << h["words"];

  // New comfort levels are read at once, not after the levels' reread period.
  act(R"({"action":"setComfortLevels","zone":")" + zone +
      R"(","levels":{"sunday":{"sleep":["23:00",17.5]}}})");
  Json changed = nextPlan(events);
  ASSERT_TRUE(changed.is_object());
  EXPECT_EQ(changed["zones"][0]["next"]["target"], 17.5);
  EXPECT_TRUE(changed["zones"][0]["words"].get<std::string>().ends_with(", then 17.5° (schedule)"))
      << changed["zones"][0]["words"];
}

TEST_F(PlanTest, AStatusIsAnsweredBeforeTheComfortLevelsAreReadAgain) {
  testsupport::Sim sim({}, hubPort);
  ASSERT_NE(sim.Port(), 0);
  // Late on a Sunday, in the sleep level.
  hubSays(R"({"SET_FORMAT":"7DAY"})");
  hubSays(R"({"SET_DATE":[2027,1,3]})");
  hubSays(R"({"SET_TIME":[23,10]})");
  auto dash = startDashboard();
  testsupport::EventClient events(8484);
  const Json before = nextPlan(events);
  ASSERT_TRUE(before.is_object());

  // A schedule changed at the hub makes the next collection read the levels again,
  // and that read is slow.
  const Json zone = parsed(*testsupport::SimExchange("127.0.0.1", hubPort, R"({"GET_LIVE_DATA":0})"));
  const std::string name = zone["devices"][0]["ZONE_NAME"].get<std::string>();
  hubSays(R"({"SET_COMFORT_LEVELS":[{"sunday":{"sleep":["23:00",17.5]}},[")" + name + R"("]]})");
  sim.Faults(R"({"delayMs":1500,"only":"GET_PROFILE_0"})");

  const auto start = std::chrono::steady_clock::now();
  auto r = testsupport::Get(8484, "/api/status?force=1");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_LT(took, 1000ms) << "the status waited for the comfort levels";
  // The plan follows once the slow read is done.
  Json changed = nextPlan(events);
  ASSERT_TRUE(changed.is_object());
  EXPECT_NE(changed["zones"][0], before["zones"][0]);
}

}  // namespace
