// Alerts against the built dashboard and the hub simulator on 127.0.0.1 inside a
// private network namespace, with a webhook receiver of the test's own: each rule's
// alert and its end, driven by the simulator's faults and physics; the list, its
// acknowledgement and the gauges; a restart that raises nothing again.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"
#include "support/webhook_receiver.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jsonc::Json;
using testsupport::Process;

namespace {

// Drives the dashboard as a real process: a test changes the simulated house or hub, then waits
// for the webhook body that the change should cause. The id in that body ties the push to the
// entry in /api/alerts and to the later end of the same alert. The number of requests received is
// noted before a change wherever older ones could match, so the wait skips them. Text that does
// not parse becomes a null Json, which is why tests check is_object() before they read fields.
Json parsed(const std::string& text) {
  auto v = jsonc::Parse(text);
  return v ? *v : Json();
}

class AlertsTest : public ::testing::Test {
 protected:
  // The order matters: the receiver must exist before the file is written, because its URL goes
  // into it, and the file must exist before startDashboard. The 0.001 hours of cannotKeepUp are
  // 3.6 seconds, about twelve polls of 300 ms and well within the 15 seconds pushed allows.
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    sim_ = std::make_unique<testsupport::Sim>(std::vector<std::string>{}, 4242);
    ASSERT_TRUE(sim_->Ok());
    receiver_ = std::make_unique<testsupport::WebhookReceiver>();
    // The waits are cut short so that each rule shows within a poll or two.
    std::ofstream(tmp_.Path() / "config.json")
        << R"({"hubHost":"127.0.0.1","hubPort":4242,"extraPorts":[],"historyPollMs":300,"hubTimeoutMs":500,
              "alerts":{"rules":{"hubDown":{"minutes":0},"zoneOffline":{"minutes":0},
                                 "cannotKeepUp":{"hours":0.001}},
                        "webhooks":[{"url":")"
        << receiver_->Url() << R"(","format":"json"}]}})";
  }

  // Each start uses the same data folder, so a second call within a test finds what the first
  // dashboard stored.
  std::unique_ptr<Process> startDashboard() {
    auto p =
        std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{},
                                  std::map<std::string, std::string>{{"QUILMO_DATA", tmp_.Path().string()},
                                                                     {"QUILMO_NAME_URL", "\x01unset"}});
    EXPECT_TRUE(p->WaitFor("dashboard on")) << p->Stderr();
    return p;
  }

  // The first zone and its target, from the status.
  std::pair<std::string, double> firstZone() {
    auto r = testsupport::Get(8484, "/api/status");
    EXPECT_TRUE(r && r->status == 200);
    const Json s = parsed(r ? r->body : "");
    const Json& d = s["live"]["devices"][0];
    // The target may be text or a number: "20.5" and 20.5 both give 20.5.
    const Json& t = d["SET_TEMP"];
    return {d["ZONE_NAME"].get<std::string>(),
            t.is_string() ? std::stod(t.get<std::string>()) : t.get<double>()};
  }

  // The webhook's body of `kind` in `state` (of the zone, for a zone's rule), from
  // the n-th request on. The simulated house has a low battery of its own elsewhere.
  Json pushed(const std::string& kind, const std::string& state, std::size_t from,
              const std::string& zone = "") {
    // These fragments are sought in the raw body, so they are spelled as compact JSON, without a
    // space after the colon.
    std::vector<std::string> parts = {"\"kind\":\"" + kind + "\"", "\"state\":\"" + state + "\""};
    // Written through jsonc so that a quote in the zone's name is escaped as it would be in the
    // body.
    if (!zone.empty()) parts.push_back("\"zone\":" + jsonc::Write(Json(zone)));
    auto hit = receiver_->WaitFor(parts, 15s, from);
    EXPECT_TRUE(hit) << "no " << state << " of " << kind;
    return hit ? parsed(hit->Body) : Json();
  }

  // Declared first and so destroyed last: the folder outlives the simulator, the receiver and the
  // test's own dashboard handle.
  testsupport::TempDir tmp_{"brasolo-alerts"};
  std::unique_ptr<testsupport::Sim> sim_;
  std::unique_ptr<testsupport::WebhookReceiver> receiver_;
};

TEST_F(AlertsTest, EachRuleBeginsAndEnds) {
  auto dash = startDashboard();
  const std::string zone = firstZone().first;
  // Held at a temperature of its own, the target stays put whatever the schedule's
  // clock does meanwhile.
  const double target = 20;
  ASSERT_TRUE(sim_->Command("HOLD", Json::array({Json{{"hours", 2}, {"minutes", 0}, {"temp", target}},
                                                 Json::array({zone})}))
                  .is_object());
  const Json named = zone;
  // Left open on purpose: each row appends its members and the closing brace, as in
  // {"name":"Hall","temp":4}.
  const std::string z = R"({"name":)" + jsonc::Write(named);
  // Rows share one house and one dashboard, so Mend must also leave a fit starting state for the
  // next row. After cannotKeepUp the zone is at 21 with power 3, and frost then drops it to 4.
  struct Row {
    const char* Kind;
    std::function<void()> Provoke, Mend;
    bool ZoneRule;
  };
  const testsupport::Sim& sim = *sim_;
  // With the target held at 20, cold is 15 and warm is 21, one on each side of it.
  const std::string cold = jsonc::Number(target - 5);
  const std::string warm = jsonc::Number(target + 1);
  const Row rows[] = {
      {"lowBattery", [&] { sim.SetZone(z + R"(,"lowBattery":true})"); },
       [&] { sim.SetZone(z + R"(,"lowBattery":false})"); }, true},
      {"zoneOffline", [&] { sim.SetZone(z + R"(,"offline":true})"); },
       [&] { sim.SetZone(z + R"(,"offline":false})"); }, true},
      // A stuck valve: heating all along, and the room stays cold.
      {"cannotKeepUp", [&] { sim.SetZone(z + R"(,"power":0,"temp":)" + cold + "}"); },
       [&] { sim.SetZone(z + R"(,"power":3,"temp":)" + warm + "}"); }, true},
      {"frost", [&] { sim.SetZone(z + R"(,"temp":4})"); },
       [&] { sim.SetZone(z + R"(,"temp":)" + warm + "}"); }, true},
      {"hubClock", [&] { sim.SetHub(R"({"clockOffset":600})"); }, [&] { sim.SetHub(R"({"clockOffset":0})"); },
       false},
      {"hubDown", [&] { sim.Faults(R"({"silent":true})"); }, [&] { sim.Faults("{}"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Kind);
    // Taken before Provoke; a count taken afterwards could already include the begin, and the wait
    // would miss it.
    std::size_t from = receiver_->Hits().size();
    row.Provoke();
    const Json begun = pushed(row.Kind, "begin", from, row.ZoneRule ? zone : "");
    ASSERT_TRUE(begun.is_object());
    EXPECT_TRUE(begun["open"].get<bool>());
    EXPECT_FALSE(begun["text"].get<std::string>().empty());
    if (row.ZoneRule) {
      EXPECT_EQ(begun["zone"], zone);
    }
    // For a hub rule the key must be absent, not merely empty.
    EXPECT_EQ(begun.contains("zone"), row.ZoneRule);

    auto list = parsed(testsupport::Get(8484, "/api/alerts")->body)["alerts"];
    bool listed = false;
    for (const auto& a : list) listed = listed || (a["id"] == begun["id"] && a["open"].get<bool>());
    EXPECT_TRUE(listed) << list.dump();

    from = receiver_->Hits().size();
    row.Mend();
    const Json ended = pushed(row.Kind, "end", from, row.ZoneRule ? zone : "");
    // The end belongs to the alert that began, so it keeps its id.
    EXPECT_EQ(ended["id"], begun["id"]);
    EXPECT_FALSE(ended["open"].get<bool>());
  }
}

TEST_F(AlertsTest, ListAcknowledgementAndGauges) {
  auto dash = startDashboard();
  const auto [zone, target] = firstZone();
  sim_->SetZone(R"({"name":)" + jsonc::Write(Json(zone)) + R"(,"lowBattery":true})");
  const Json begun = pushed("lowBattery", "begin", 0, zone);
  ASSERT_TRUE(begun.is_object());

  auto metrics = testsupport::Get(8484, "/metrics");
  ASSERT_TRUE(metrics);
  // Only the gauge's presence is checked, up to the space before its value, since another low
  // battery in the house adds to the count. Frost, which nothing provoked, must be exactly 0.
  EXPECT_NE(metrics->body.find("brasolo_alerts_open{kind=\"lowBattery\"} "), std::string::npos);
  EXPECT_NE(metrics->body.find("brasolo_alerts_open{kind=\"frost\"} 0"), std::string::npos);

  // The refused bodies go first: a well-formed id that no alert has, an id of the wrong type, and
  // broken JSON. The last uses the id from the webhook, so begun must be known by now.
  struct Post {
    std::string Body;
    int Status;
  } posts[] = {{"{\"acknowledge\":999999}", 404},
               {"{\"acknowledge\":\"x\"}", 400},
               {"[", 400},
               {"{\"acknowledge\":" + std::to_string(begun["id"].get<int64_t>()) + "}", 200}};
  for (const Post& p : posts) {
    auto r = testsupport::Request("127.0.0.1", 8484, "POST", "/api/alerts", p.Body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, p.Status) << p.Body << ": " << r->body;
  }
  const Json list = parsed(testsupport::Get(8484, "/api/alerts")->body)["alerts"];
  bool acknowledged = false;
  // Acknowledging does not remove the alert: it must still be listed, now marked.
  for (const auto& a : list)
    acknowledged = acknowledged || (a["id"] == begun["id"] && a["acknowledged"].get<bool>());
  EXPECT_TRUE(acknowledged) << list.dump();
}

TEST_F(AlertsTest, RestartRaisesNothingAgain) {
  auto dash = startDashboard();
  const auto [zone, target] = firstZone();
  const std::string z = R"({"name":)" + jsonc::Write(Json(zone));
  sim_->SetZone(z + R"(,"lowBattery":true})");
  const Json begun = pushed("lowBattery", "begin", 0, zone);
  ASSERT_TRUE(begun.is_object());
  dash->Signal(SIGTERM);
  // The old process must be gone before the next starts, as both use port 8484 and the same
  // folder. The assignment below would not ensure this, because it builds the new process before
  // it destroys the old one.
  ASSERT_TRUE(dash->Wait(10s));
  const std::size_t before = receiver_->Hits().size();
  dash = startDashboard();
  // Several polls of the same low batteries.
  std::this_thread::sleep_for(2s);
  // The sleep has already covered about six polls, so 10 ms is enough to look through what
  // arrived. The fragment names no zone or rule, so a repeated begin of any alert fails the test.
  EXPECT_FALSE(receiver_->WaitFor("\"begin\"", 10ms, before));
  sim_->SetZone(z + R"(,"lowBattery":false})");
  const Json ended = pushed("lowBattery", "end", before, zone);
  // The same id and start time show that the new process took up the stored alert instead of
  // opening another.
  EXPECT_EQ(ended["id"], begun["id"]);
  EXPECT_EQ(ended["since"], begun["since"]);
}

}  // namespace
