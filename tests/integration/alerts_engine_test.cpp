// The alerts engine with real webhook requests (libcurl) to receivers on loopback,
// in the test's own network namespace: the bodies of both forms, retries, a target
// that hangs, quiet hours, acknowledgement and a restart over the same alerts.db.

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

#include "alerts/alerts.hpp"
#include "common/clock.hpp"
#include "support/netns.hpp"
#include "support/tempdir.hpp"
#include "support/webhook_receiver.hpp"

namespace {

using namespace std::chrono_literals;
using jsonc::Json;

// Drives an alerts engine by hand: a test calls Observe with a one-zone house whose battery is low
// or fine, then waits at a webhook receiver or calls Settle before it looks at the result. The
// fixture's engine() copies the quiet hours when it builds the engine, so a test sets them first,
// whereas minute is read through a callback and can move while the engine runs. A second engine
// over the same path, built after the first is gone, plays a restart.
alerts::Observation house(bool lowBattery) {
  alerts::Observation o;
  o.At = common::UnixMillisNow();
  // Everything but the battery flag is constant, so going from true to false opens one alert and
  // then ends it.
  o.Zones.push_back({"Den <b>", false, lowBattery, 20.0, 20.0, false});
  // The hub's clock agrees with the observation, in seconds where At is in milliseconds; dividing
  // as double keeps the fraction.
  o.HubUtc = static_cast<double>(o.At) / 1000;
  return o;
}

class AlertEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }

  // The callbacks capture the fixture, so the engine must not outlive it. The tests hold it in a
  // local variable, which is destroyed before the fixture.
  std::unique_ptr<alerts::Engine> engine(std::vector<alerts::Webhook> hooks, std::string path = "") {
    alerts::Options o;
    o.Path = std::move(path);
    o.Initial.Webhooks = std::move(hooks);
    o.Initial.QuietFrom = quietFrom;
    o.Initial.QuietTo = quietTo;
    // Three attempts with a first pause of 100 ms. The retry test counts on both numbers.
    o.Delivery = {2000ms, 3, 100ms};
    // The time passed in is ignored in favour of the test's own minute. It is atomic because the
    // engine reads it in the background: the quiet-hours tests change it and then get the push
    // without another call.
    o.LocalMinute = [this](int64_t) { return minute.load(); };
    o.Save = [this](const Json& j) {
      saved = j;
      // An empty error reports that the save worked.
      return common::Error();
    };
    o.Logger = common::Logger([](std::string_view) {});
    return std::make_unique<alerts::Engine>(std::move(o));
  }

  testsupport::TempDir dir{"brasolo-alerts"};
  // Noon, as minutes since midnight.
  std::atomic<int> minute{12 * 60};
  // Equal ends mean no quiet hours, so tests that leave these alone get their pushes at once.
  int quietFrom = 0, quietTo = 0;
  // Stays null until the engine first saves, which lets a test show that refused settings were not
  // stored.
  Json saved;
};

TEST_F(AlertEngineTest, JsonAndNtfyBodiesForBeginningAndEnd) {
  testsupport::WebhookReceiver json, ntfy;
  auto e = engine({{json.Url(), "json"}, {ntfy.Url("/house"), "ntfy"}});
  e->Observe(house(true));
  auto got = json.WaitFor("\"begin\"", 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Method, "POST");
  EXPECT_EQ(got->Headers["content-type"], "application/json");
  const Json body = Json::parse(got->Body);
  EXPECT_EQ(body["kind"], "lowBattery");
  EXPECT_EQ(body["zone"], "Den <b>");
  EXPECT_TRUE(body["open"].get<bool>());
  EXPECT_GT(body["since"].get<int64_t>(), 0);
  EXPECT_NE(body["text"].get<std::string>().find("battery"), std::string::npos);
  auto push = ntfy.WaitFor("battery", 5s);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->Target, "/house");
  // The ntfy form sends the same sentence as the JSON text field as its whole body, and moves the
  // rest into headers.
  EXPECT_EQ(push->Body, body["text"].get<std::string>());
  EXPECT_EQ(push->Headers["title"], "Brasolo alert");
  EXPECT_EQ(push->Headers["priority"], "4");
  EXPECT_EQ(push->Headers["tags"], "warning,lowBattery");

  e->Observe(house(false));
  auto end = json.WaitFor("\"end\"", 5s);
  ASSERT_TRUE(end);
  const Json ended = Json::parse(end->Body);
  EXPECT_FALSE(ended["open"].get<bool>());
  // The end refers to the alert that began, so a receiver can pair the two by id.
  EXPECT_EQ(ended["id"], body["id"]);
  EXPECT_GE(ended["until"].get<int64_t>(), body["since"].get<int64_t>());
  EXPECT_TRUE(ntfy.WaitFor("fine again", 5s));
  // One request per change of state, with no repeats.
  EXPECT_EQ(json.Hits().size(), 2u);
}

TEST_F(AlertEngineTest, FailedDeliveryIsRetriedWithBackOff) {
  testsupport::WebhookReceiver r;
  r.Answer(503);
  auto e = engine({{r.Url(), "json"}});
  e->Observe(house(true));
  ASSERT_TRUE(r.WaitFor("begin", 5s, 1));  // the second attempt
  // The third attempt is the last one allowed, so it has to meet a 200 for the delivery to count
  // as ok.
  r.Answer(200);
  // The last argument passes over that many matching requests, so 2 waits for the third.
  ASSERT_TRUE(r.WaitFor("begin", 5s, 2));
  const auto hits = r.Hits();
  ASSERT_EQ(hits.size(), 3u);
  // The pause doubles: 100 ms, then 200 ms.
  EXPECT_GE(hits[1].At - hits[0].At, 90ms);
  // The bounds sit 10 ms below the pauses to leave room for timing jitter.
  EXPECT_GE(hits[2].At - hits[1].At, 190ms);
  // The receiver counts the third attempt before the engine has its answer.
  auto attempts = [&] {
    // Until a delivery is recorded, last is not an object and counts as 0 attempts.
    const Json l = e->SettingsJson()["targets"][0]["last"];
    return l.is_object() ? l.value("attempts", 0) : 0;
  };
  // Polls for up to 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && attempts() < 3; ++i) std::this_thread::sleep_for(10ms);
  const Json last = e->SettingsJson()["targets"][0]["last"];
  EXPECT_TRUE(last["ok"].get<bool>()) << last.dump();
  EXPECT_EQ(last["attempts"], 3);
}

TEST_F(AlertEngineTest, TargetThatHangsDelaysNothingElse) {
  // Accepts connections and never answers.
  const int hang = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // The port stays zero from the initialiser, so the system picks a free one, and getsockname
  // reads it back for the URL.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(hang, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Without any accept call the kernel still completes connections into the backlog, so the client
  // connects, sends its request and waits for a reply.
  ASSERT_EQ(::listen(hang, 16), 0);
  socklen_t len = sizeof a;
  ::getsockname(hang, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string hangUrl = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";

  testsupport::WebhookReceiver good;
  // The good target stands last, so delivering to the targets one after another would make it wait
  // for the hanging one.
  auto e = engine({{hangUrl, "json"}, {"http://127.0.0.1:1/refused", "json"}, {good.Url(), "json"}});
  const auto start = std::chrono::steady_clock::now();
  e->Observe(house(true));
  auto got = good.WaitFor("begin", 5s);
  ASSERT_TRUE(got);
  EXPECT_LT(got->At - start, 1s);
  // The list and the settings answer at once meanwhile.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(e->List()["alerts"].size(), 1u);
  EXPECT_EQ(e->SettingsJson()["targets"].size(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);
  // The engine goes at once too: the hanging attempt is ended.
  const auto going = std::chrono::steady_clock::now();
  // Destroying the engine is what is being timed, so it happens here and not at the end of the
  // scope.
  e.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - going, 1500ms);
  ::close(hang);
}

TEST_F(AlertEngineTest, QuietHoursHoldPushesBackButNotTheList) {
  // The span wraps past midnight, from minute 1320 to 420; 23:00 is minute 1380 and lies inside
  // it.
  quietFrom = 22 * 60;
  quietTo = 7 * 60;
  minute = 23 * 60;
  testsupport::WebhookReceiver r;
  auto e = engine({{r.Url(), "json"}});
  e->Observe(house(true));
  // No request will announce that the observation was handled, so the test settles the engine
  // before reading the list.
  e->Settle();
  EXPECT_EQ(e->List()["alerts"].size(), 1u);
  // A test push is not held.
  ASSERT_FALSE(e->Test("webhook:0"));
  EXPECT_TRUE(r.WaitFor("\"test\":true", 5s));
  EXPECT_FALSE(r.WaitFor("lowBattery", 1500ms));
  // The end minute is already outside the quiet hours, so the held push goes out at 7:00 itself.
  minute = 7 * 60;
  EXPECT_TRUE(r.WaitFor("lowBattery", 3s));
}

// A restart in the night loses nothing the quiet hours held back, and sends nothing
// twice once they have ended.
TEST_F(AlertEngineTest, QuietHoursHoldBackAcrossARestart) {
  quietFrom = 22 * 60;
  quietTo = 7 * 60;
  minute = 23 * 60;
  testsupport::WebhookReceiver r;
  const std::string db = dir.File("alerts.db");
  {
    // The inner scope destroys this engine before the next one opens the same database.
    auto e = engine({{r.Url(), "json"}}, db);
    e->Observe(house(true));
    e->Settle();
    e->Observe(house(false));  // begun and ended in the night
    e->Settle();
  }
  {
    auto e = engine({{r.Url(), "json"}}, db);
    EXPECT_FALSE(r.WaitFor("lowBattery", 1500ms));
    minute = 7 * 60;
    // Waiting for the end also covers the beginning, because the two held pushes go out in the
    // order they happened.
    auto end = r.WaitFor("\"end\"", 3s);
    ASSERT_TRUE(end);
    const auto hits = r.Hits();
    ASSERT_EQ(hits.size(), 2u);
    const Json begun = Json::parse(hits[0].Body), ended = Json::parse(end->Body);
    EXPECT_EQ(begun["state"], "begin");
    // The alert is over by the time this is sent, yet the body must show it as it stood when it
    // began.
    EXPECT_TRUE(begun["open"].get<bool>()) << "the beginning as it was";
    EXPECT_NE(begun["text"], ended["text"]);
    EXPECT_EQ(begun["id"], ended["id"]);
  }
  auto e = engine({{r.Url(), "json"}}, db);
  // Passes over the two pushes already received, so a match here would be a duplicate sent after
  // the second restart.
  EXPECT_FALSE(r.WaitFor("lowBattery", 1500ms, 2));
}

TEST_F(AlertEngineTest, RestartRaisesNothingAgainAndKeepsAcknowledgement) {
  testsupport::WebhookReceiver r;
  const std::string db = dir.File("alerts.db");
  int64_t id = 0;
  {
    auto e = engine({{r.Url(), "json"}}, db);
    e->Observe(house(true));
    ASSERT_TRUE(r.WaitFor("begin", 5s));
    // The receiver sees a request before the engine has its answer, so the engine settles before
    // the restart is played.
    e->Settle();
    id = e->List()["alerts"][0]["id"].get<int64_t>();
    EXPECT_TRUE(e->Acknowledge(id));
    // An id that is not in the list is reported as false.
    EXPECT_FALSE(e->Acknowledge(id + 100));
    e->Settle();
  }
  auto e = engine({{r.Url(), "json"}}, db);
  const Json list = e->List()["alerts"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], id);
  EXPECT_TRUE(list[0]["open"].get<bool>());
  EXPECT_TRUE(list[0]["acknowledged"].get<bool>());
  // The battery is still low, which must match the open alert loaded from the file and not begin a
  // second one.
  e->Observe(house(true));
  e->Settle();
  EXPECT_FALSE(r.WaitFor("begin", 500ms, 1));
  e->Observe(house(false));
  auto end = r.WaitFor("end", 5s);
  ASSERT_TRUE(end);
  EXPECT_EQ(Json::parse(end->Body)["id"], id);
}

TEST_F(AlertEngineTest, SettingsAreSavedAndSecretsNeverShown) {
  auto e = engine({});
  EXPECT_TRUE(e->Update(Json{{"webhooks", {{{"url", "gopher://x"}}}}}));
  // The refused update must not have reached the save callback.
  EXPECT_TRUE(saved.is_null());
  ASSERT_FALSE(
      e->Update(Json{{"webhooks", {{{"url", "https://h.lan/a?token=s3cret"}}}},
                     {"email", {{"url", "smtp://m.lan:587"}, {"password", "pw9"}, {"to", {"a@b"}}}}}));
  // What is saved keeps the full URL, since it is needed to deliver; the settings given out below
  // must hide the token and the password.
  EXPECT_EQ(saved["webhooks"][0]["url"], "https://h.lan/a?token=s3cret");
  const std::string shown = jsonc::Write(e->SettingsJson());
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("pw9"), std::string::npos) << shown;
  // A true result is an error: there is one webhook, so index 5 names no target, while the e-mail
  // target was set above.
  EXPECT_TRUE(e->Test("webhook:5"));
  EXPECT_FALSE(e->Test("email"));
}

}  // namespace
