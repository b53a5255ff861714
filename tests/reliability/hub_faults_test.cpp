// The whole program against a misbehaving hub: whatever the hub does, the page, the
// log and the hub record keep answering at once, and /api/status fails with the
// hub's error within the configured time-out.

#include <gtest/gtest.h>

#include "auth/password.hpp"
#include "common/json.hpp"
#include "reliability/program.hpp"
#include "support/netns.hpp"

namespace {

using namespace std::chrono_literals;
using reliability::TimedGet;

// gcc names AddressSanitizer with a macro, clang as a feature.
#if defined(__has_feature)
#define BRASOLO_HAS_FEATURE(f) __has_feature(f)
#else
#define BRASOLO_HAS_FEATURE(f) 0
#endif
#if defined(__SANITIZE_ADDRESS__) || BRASOLO_HAS_FEATURE(address_sanitizer)
constexpr bool kPlainAllocator = false;  // the sanitizer holds freed memory back on purpose
#else
constexpr bool kPlainAllocator = true;
#endif

// Once the hub is healthy again, the memory a fault took is given back.
void ExpectMemoryBack(const testsupport::Process& program, long beforeKiB) {
  const long after = reliability::RssAnonKiB(program.Pid());
  if (kPlainAllocator) {
    EXPECT_LT(after - beforeKiB, 8 * 1024) << beforeKiB << " KiB before, " << after << " KiB after";
  }
}

struct FaultCase {
  const char* name;
  const char* faults;      // SIM_FAULTS argument
  int status;              // of /api/status
  const char* errorStart;  // start of its "error" text ("" when it succeeds)
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class HubFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Answers that come from memory, never from the hub.
void ExpectQuickAnswers(const char* fault) {
  for (const char* target : {"/", "/app.js", "/api/log", "/api/hub"}) {
    auto t = TimedGet(target, 2s);
    ASSERT_TRUE(t.reply) << fault << " " << target;
    EXPECT_EQ(t.reply->status, 200) << fault << " " << target;
    EXPECT_LT(t.took, 300ms) << fault << " " << target;
  }
}

TEST_P(HubFaultTest, DashboardKeepsAnswering) {
  REQUIRE_PRIVATE_NETWORK();
  const auto& c = GetParam();
  reliability::DataDir data;
  // A long history poll keeps the poller off the hub while the fault is on.
  data.WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "hubTimeoutMs": 1000,
                       "statusCacheMs": 1, "historyPollMs": 3600000})");
  auto sim = reliability::StartSim();
  auto program = reliability::StartProgram(data.path());
  ASSERT_TRUE(reliability::WaitForFirstPoll());

  ASSERT_EQ(TimedGet("/api/status").reply->status, 200) << "the healthy hub first";
  const long before = reliability::RssAnonKiB(program->Pid());
  ASSERT_NE(reliability::SimCommand(std::string(R"({"SIM_FAULTS":)") + c.faults + "}"), "");
  std::this_thread::sleep_for(20ms);  // past the status cache's life

  // Two status requests at once: one collects, the other joins it and gets either
  // the same failure or the older result.
  std::optional<reliability::Timed> other;
  std::thread second([&] { other = TimedGet("/api/status"); });
  auto status = TimedGet("/api/status");
  ExpectQuickAnswers(c.name);
  second.join();

  int failures = 0;
  for (const auto& t : {status, *other}) {
    ASSERT_TRUE(t.reply) << c.name;
    EXPECT_LT(t.took, 2500ms) << c.name << ": bounded by the hub time-out";
    if (t.reply->status == 200) continue;
    ++failures;
    EXPECT_EQ(t.reply->status, 500) << c.name;
    auto err = jsonc::Parse(t.reply->body);
    ASSERT_TRUE(err && err->contains("error")) << t.reply->body.substr(0, 300);
    EXPECT_TRUE((*err)["error"].get<std::string>().starts_with(c.errorStart))
        << c.name << " " << t.reply->body;
  }
  EXPECT_EQ(failures > 0, c.status != 200) << c.name;

  ASSERT_NE(reliability::SimCommand(R"({"SIM_FAULTS":{}})"), "");
  EXPECT_EQ(TimedGet("/api/status").reply->status, 200) << c.name << ": recovers once the hub does";
  ExpectMemoryBack(*program, before);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(5s), 0) << program->Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HubFaultTest,
    ::testing::Values(FaultCase{"silent", R"({"silent": true})", 500, "hub gave no reply: read tcp "},
                      FaultCase{"slow", R"({"delayMs": 3000})", 500, "hub gave no reply: read tcp "},
                      FaultCase{"drop", R"({"drop": true})", 500, "hub gave no reply: EOF"},
                      FaultCase{"garbage", R"({"garbage": true})", 500, "hub returned non-JSON: "},
                      // Cut at the reply cap instead of read whole.
                      FaultCase{"garbage50MB", R"({"garbage": true, "replyBytes": 50000000})", 500,
                                "hub reply too large: more than 4 MiB"},
                      // A hub that closes instead of sending the terminator still replied.
                      FaultCase{"noNul", R"({"noNul": true})", 200, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A 50 MB hub reply: the page and the memory-only answers keep coming while the
// dashboard reads it; the reply is cut at the cap (4 MiB) and the status fails
// with that reason at once, long before the time-out; once the hub answers
// normally again the memory it took is given back.
TEST(HubLargeReplyTest, DashboardKeepsAnsweringAndGivesTheMemoryBack) {
  REQUIRE_PRIVATE_NETWORK();
  reliability::DataDir data;
  data.WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "hubTimeoutMs": 15000,
                       "statusCacheMs": 1, "historyPollMs": 3600000})");
  auto sim = reliability::StartSim();
  auto program = reliability::StartProgram(data.path());
  ASSERT_TRUE(reliability::WaitForFirstPoll());
  ASSERT_EQ(TimedGet("/api/status").reply->status, 200);
  const long before = reliability::RssAnonKiB(program->Pid());

  ASSERT_NE(reliability::SimCommand(R"({"SIM_FAULTS":{"replyBytes":50000000,"only":"FIRMWARE"}})"), "");
  std::this_thread::sleep_for(20ms);  // past the status cache's life
  std::optional<reliability::Timed> status;
  std::thread slow([&] { status = TimedGet("/api/status", 60s); });
  std::this_thread::sleep_for(5ms);
  ExpectQuickAnswers("large reply");
  slow.join();
  ASSERT_TRUE(status->reply);
  EXPECT_LT(status->took, 10s) << "cut at the cap, not at the time-out";
  // The failure, or the older result for a request that joined a collection
  // under way; the command log shows the exchange cut at the cap either way.
  if (status->reply->status != 200) {
    // The error state: the error, with the last good status beside it.
    auto state = jsonc::Parse(status->reply->body);
    ASSERT_TRUE(state && state->is_object()) << status->reply->body.substr(0, 300);
    EXPECT_EQ((*state)["error"], "hub reply too large: more than 4 MiB");
    EXPECT_TRUE((*state)["lastStatus"].is_object());
  }
  auto log = jsonc::Parse(TimedGet("/api/log").reply->body);
  ASSERT_TRUE(log && log->is_array());
  bool cut = false;
  for (const auto& e : *log)
    cut = cut || (e["cmd"] == R"({"FIRMWARE":0})" && e["reply"] == "hub reply too large: more than 4 MiB" &&
                  e["ms"].get<int64_t>() < 10000);
  EXPECT_TRUE(cut) << log->dump().substr(0, 600);
  status.reset();

  ASSERT_NE(reliability::SimCommand(R"({"SIM_FAULTS":{}})"), "");
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(TimedGet("/api/status").reply->status, 200);
  ExpectMemoryBack(*program, before);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(5s), 0) << program->Stderr();
}

}  // namespace

namespace {

// A hung hub with many requests waiting on it: every answer that needs no hub comes
// at once, those that need a thread of their own (a temps.db read, the sign-in
// check) included. Hub work waits its turn on the hub's own thread, never on one
// that others need.
TEST(HubHungTest, NothingElseWaitsBehindTheRequestsThatWaitOnIt) {
  REQUIRE_PRIVATE_NETWORK();
  reliability::DataDir data;
  ASSERT_FALSE(auth::SetPassword(data.path().string(), "the household password"));
  data.WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "hubTimeoutMs": 3000,
                       "access": "changes", "historyPollMs": 3600000})");
  auto sim = reliability::StartSim();
  auto program = reliability::StartProgram(data.path());
  auto post = [](const std::string& target, const std::string& body) {
    auto start = std::chrono::steady_clock::now();
    auto r = testsupport::Request("127.0.0.1", 8484, "POST", target, body, 10s);
    return reliability::Timed{
        r, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  };
  const std::string temps = "/api/temps?zone=Living%20Room";
  // The first poll records the zones' temperatures.
  for (int i = 0; i < 200 && TimedGet(temps).reply->status != 200; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(TimedGet(temps).reply->status, 200);
  // Five wrong passwords from this address: the next attempt is refused without the
  // slow check, on a worker all the same.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(post("/signin", "password=wrong").reply->status, 401);

  ASSERT_NE(reliability::SimCommand(R"({"SIM_FAULTS":{"silent":true}})"), "");
  std::vector<std::thread> waiting;
  for (int i = 0; i < 20; ++i) waiting.emplace_back([] { TimedGet("/api/zone?name=Study", 1s); });
  std::this_thread::sleep_for(300ms);  // all of them in the dashboard's hands

  const struct {
    const char* method;
    std::string target;
    int status;
  } cases[] = {
      {"GET", temps, 200},          {"GET", temps + "&format=csv", 200}, {"POST", "/signin", 429},
      {"GET", "/api/history", 200}, {"GET", "/api/config", 200},         {"GET", "/metrics", 200},
  };
  for (const auto& c : cases) {
    const auto t = std::string(c.method) == "POST" ? post(c.target, "password=wrong") : TimedGet(c.target);
    EXPECT_TRUE(t.reply) << c.method << " " << c.target;
    if (!t.reply) continue;
    EXPECT_EQ(t.reply->status, c.status) << c.method << " " << c.target;
    EXPECT_LT(t.took, 100ms) << c.method << " " << c.target;
  }
  for (auto& t : waiting) t.join();
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(5s), 0) << program->Stderr();
}

}  // namespace
