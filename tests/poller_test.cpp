// The history poller: the snapshots it builds from the simulator's state and
// faults (and, where exact values matter, from a scripted hub), its timing, and
// the notes of start and stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <stdexcept>
#include <thread>

#include "history/history.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/hub_fake.hpp"
#include "support/log_lines.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Strings = std::vector<std::string>;

// Drives the poller in two ways: one round at a time through pollOnce on the test's own thread, or
// through a Run loop on a second thread while the test watches for its effects. Results are read
// back mostly from the history store, with the simulator's request count showing when the hub was
// really asked. The store belongs to the fixture rather than to a server, so several servers made
// in one test append to the same history. A server comes from newServer, which also sets the hub
// member that some tests change while Run is going.
class PollerTest : public ::testing::Test {
 protected:
  std::shared_ptr<server::Server> newServer(const std::string& host, int port,
                                            std::chrono::milliseconds poll = 60s) {
    hub = hub::New(host, port, 1s);
    server::Options opt;
    opt.Hub = hub;
    opt.History = store;
    opt.PollInterval = poll;
    return server::New(std::move(opt));
  }

  // Reads the whole history afresh, oldest first, so back() is the latest record and an index
  // stays valid as more are added.
  std::vector<history::Snapshot> snaps() const { return store->Since(0); }

  // Waits until the history holds n snapshots; false when that takes too long.
  bool waitSnaps(std::size_t n, std::chrono::milliseconds within = 5s) const {
    const auto end = std::chrono::steady_clock::now() + within;
    // n is a minimum: extra snapshots also pass. The size is tested before the deadline, so a
    // snapshot that arrives during the last sleep still counts.
    while (store->Since(0).size() < n)
      if (std::chrono::steady_clock::now() > end)
        return false;
      else
        std::this_thread::sleep_for(5ms);
    return true;
  }

  // Must stay above store, whose initialiser calls dir.File. Members are destroyed in reverse
  // order, so this reference to the store is dropped before the directory object goes.
  testsupport::TempDir dir{"brasolo-server"};
  std::shared_ptr<history::Store> store = history::Store::Open(dir.File("history.jsonl"), 600s);
  // Null until newServer or the test itself assigns it.
  std::shared_ptr<hub::Hub> hub;
};

class PollerSimTest : public PollerTest {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs against port 0.
  void SetUp() override { ASSERT_NE(sim.Port(), 0); }
  testsupport::Sim sim{{"--zones", "6"}};
};

TEST_F(PollerSimTest, SnapshotOfTheHubsState) {
  auto srv = newServer("127.0.0.1", sim.Port());
  // Zones by id: Living Room, Kitchen & Dining, Café, Main Bedroom, Bathroom, Study
  // (Study reports a low battery from the start).
  sim.SetZone(R"({"name":"Living Room","offline":true,"lowBattery":true})");
  sim.SetZone(R"({"name":"Bathroom","offline":true,"lowBattery":true})");
  sim.SetHub(R"({"clockOffset":3600.4})");
  srv->poller().pollOnce(false);

  auto all = snaps();
  ASSERT_EQ(all.size(), 1u);
  const auto& s = all[0];
  EXPECT_EQ(s.Hub, true);
  EXPECT_EQ(s.Ntp, "Running");
  // The simulator reports whole seconds, so 3600.4 s ahead reads as 3599 or 3600.
  EXPECT_GE(s.Drift, 3599);
  // Cutting the hub's clock to whole seconds takes off less than 1 s, which leaves between 3599.4
  // and 3600.4; the drift then drops its own fraction.
  EXPECT_LE(s.Drift, 3600);
  EXPECT_THAT(s.Zones,
              ElementsAre("Living Room", "Kitchen & Dining", "Café", "Main Bedroom", "Bathroom", "Study"));
  // Name order, unlike Zones: Living Room has the lower id but comes after Bathroom.
  EXPECT_THAT(s.Off, ElementsAre("Bathroom", "Living Room"));
  EXPECT_THAT(s.Low, ElementsAre("Bathroom", "Living Room", "Study"));
  EXPECT_TRUE(s.Err.empty());
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  EXPECT_NEAR(static_cast<double>(s.T), static_cast<double>(now.count()), 5000);

  // The poll refreshed the status cache that /api/status serves.
  sim.Clear();
  // With the request count just cleared, a count still at 0 after this call proves that the answer
  // came from the cache.
  EXPECT_TRUE(srv->Status()->getStatus(false));
  EXPECT_EQ(sim.Count(), 0);
}

TEST_F(PollerSimTest, UnchangedStateIsRecordedOnlyWhenForced) {
  auto srv = newServer("127.0.0.1", sim.Port());
  srv->poller().pollOnce(true);
  srv->poller().pollOnce(false);
  EXPECT_EQ(snaps().size(), 1u);
  sim.Clear();
  srv->poller().pollOnce(true);
  EXPECT_EQ(snaps().size(), 2u);
  // Just one poll ran since Clear, so 8 requests are the cost of one collection. The Run tests
  // below count in the same unit.
  EXPECT_EQ(sim.Count(), 8);  // every poll collects afresh
  sim.SetZone(R"({"name":"Café","offline":true})");
  srv->poller().pollOnce(false);
  ASSERT_EQ(snaps().size(), 3u);
  EXPECT_THAT(snaps().back().Off, ElementsAre("Café"));
}

TEST_F(PollerSimTest, FailedPollsKeepTheLastZones) {
  auto srv = newServer("127.0.0.1", sim.Port());
  srv->poller().pollOnce(false);
  // A copy from the last good poll, to compare with what each failed poll carries over.
  const Strings zones = snaps().back().Zones;
  ASSERT_EQ(zones.size(), 6u);

  struct Case {
    const char* faults;
    const char* err;  // the start of "err"
  } cases[] = {
      {R"({"drop":true})", "hub gave no reply: EOF"},
      {R"({"garbage":true,"only":"GET_SYSTEM"})", "hub returned non-JSON: <html>"},
      {R"({"delayMs":1500,"only":"GET_ZONES"})", "hub gave no reply: read tcp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    sim.Faults(c.faults);
    // Forced, because the cases all leave the hub unreachable and an unforced poll would record
    // only the first of them.
    srv->poller().pollOnce(true);
    const auto s = snaps().back();
    EXPECT_EQ(s.Hub, false);
    EXPECT_THAT(s.Err, StartsWith(c.err));
    EXPECT_LE(s.Err.size(), 120u);
    EXPECT_EQ(s.Zones, zones);
    // Only the zone list is carried over; the other readings are blank, so old values can't pass
    // for current ones.
    EXPECT_TRUE(s.Ntp.empty() && s.Drift == 0 && s.Off.empty() && s.Low.empty());
  }
  // A hub that stays unreachable is recorded once, even when the text changes.
  sim.Faults(R"({"drop":true})");
  // The last case failed with a read error and this fault gives EOF, so an equal count shows that
  // a new error text alone is not a change.
  const auto before = snaps().size();
  srv->poller().pollOnce(false);
  EXPECT_EQ(snaps().size(), before);
}

TEST_F(PollerTest, NoHubAddress) {
  auto srv = newServer("", 4242);
  // Recorded although unforced, since the history is still empty. No earlier poll succeeded, so
  // there are no zones to carry over.
  srv->poller().pollOnce(false);
  ASSERT_EQ(snaps().size(), 1u);
  EXPECT_EQ(snaps()[0].Hub, false);
  EXPECT_EQ(snaps()[0].Err, "no hub found yet");
  EXPECT_THAT(snaps()[0].Zones, IsEmpty());
}

// A hub scripted for exact values: devices out of id order, and a clock that is
// `offset` seconds off when it answers.
class ScriptedHub {
 public:
  explicit ScriptedHub(double offset)
      : fake_([offset](int fd, const std::string& cmd) {
          // Commands other than the two scripted below get an empty object.
          std::string reply = "{}";
          if (cmd.find("GET_LIVE_DATA") != std::string::npos) {
            reply = R"({"devices":[)"
                    R"({"ZONE_NAME":"C","DEVICE_ID":3,"OFFLINE":false,"LOW_BATTERY":true},)"
                    R"({"ZONE_NAME":"Z","DEVICE_ID":5,"OFFLINE":true,"LOW_BATTERY":false},)"
                    R"({"ZONE_NAME":"A","DEVICE_ID":1,"OFFLINE":false,"LOW_BATTERY":true},)"
                    R"({"ZONE_NAME":"B","DEVICE_ID":2,"OFFLINE":true,"LOW_BATTERY":false}]})";
          } else if (cmd.find("GET_SYSTEM") != std::string::npos) {
            // Read while answering, not when the fake is built, so the offset is not eroded by the
            // time the test takes to get here.
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            reply = R"({"NTP_ON":"Stopped","UTC":)" + jsonc::Number(now + offset) + "}";
          }
          // The terminator is pushed into the string so that its size counts it and it is sent
          // along.
          reply.push_back('\0');
          hubtest::FakeHub::writeAll(fd, reply);
        }) {}
  int port() const { return fake_.port(); }

 private:
  hubtest::FakeHub fake_;
};

TEST_F(PollerTest, DriftAndOrderFromExactReplies) {
  struct Case {
    double offset;
    // The fraction is dropped toward zero: -90.7 gives -90, where rounding or flooring would give
    // -91, and -0.4 gives 0, not -1.
    int64_t drift;
  } cases[] = {{90.2, 90}, {-0.4, 0}, {0.4, 0}, {-90.7, -90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    ScriptedHub fake(c.offset);
    auto srv = newServer("127.0.0.1", fake.port());
    // Forced so that every case adds a snapshot to the shared store; otherwise back() could be the
    // previous case's.
    srv->poller().pollOnce(true);
    const auto s = snaps().back();
    EXPECT_EQ(s.Drift, c.drift);
    EXPECT_EQ(s.Ntp, "Stopped");
    EXPECT_THAT(s.Zones, ElementsAre("A", "B", "C", "Z"));  // by device id
    // The script lists Z before B, and C before A, so neither list simply keeps the order of the
    // reply.
    EXPECT_THAT(s.Off, ElementsAre("B", "Z"));
    EXPECT_THAT(s.Low, ElementsAre("A", "C"));
  }
}

// A zone name that is not valid Unicode costs that name only: the snapshot keeps
// every zone, offline and low-battery ones included.
TEST_F(PollerTest, NamesThatAreNotUnicodeAreMendedNotLost) {
  hubtest::FakeHub fake([](int fd, const std::string& cmd) {
    std::string reply = "{}";
    if (cmd.find("GET_SYSTEM") != std::string::npos) reply = R"({"NTP_ON":"Running","UTC":0})";
    if (cmd.find("GET_LIVE_DATA") != std::string::npos)
      reply =
          "{\"devices\":["
          "{\"ZONE_NAME\":\"Caf\xe9\",\"DEVICE_ID\":1,\"OFFLINE\":true,\"LOW_BATTERY\":false},"
          R"({"ZONE_NAME":"Den\ud800","DEVICE_ID":2,"OFFLINE":false,"LOW_BATTERY":true},)"
          R"({"ZONE_NAME":"Hall","DEVICE_ID":3,"OFFLINE":false,"LOW_BATTERY":false}]})";
    reply.push_back('\0');
    hubtest::FakeHub::writeAll(fd, reply);
  });
  auto srv = newServer("127.0.0.1", fake.port());
  srv->poller().pollOnce(true);
  const auto s = snaps().back();
  EXPECT_EQ(s.Hub, true);
  // EF BF BD is U+FFFD in UTF-8: one replacement for each bad unit, with the rest of the name
  // kept.
  EXPECT_THAT(s.Zones, ElementsAre("Caf\xEF\xBF\xBD", "Den\xEF\xBF\xBD", "Hall"));
  EXPECT_THAT(s.Off, ElementsAre("Caf\xEF\xBF\xBD"));
  EXPECT_THAT(s.Low, ElementsAre("Den\xEF\xBF\xBD"));
}

TEST(PollerClip, Clip) {
  // 2 + 196 + 2 = 200 bytes. Cut at 120, it keeps both leading spaces and 118 x's, which shows
  // that length is judged before any trimming.
  const std::string long200 = "  " + std::string(196, 'x') + "  ";
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {long200, long200.substr(0, 120)},  // cut, not trimmed
      {"  dial tcp: connection refused \n", "dial tcp: connection refused"},
      {std::string(118, 'y') + " \t", std::string(118, 'y')},  // 120 bytes: trimmed
      {"\xC2\xA0no hub\xE3\x80\x80", "no hub"},                // Unicode spaces too
      {" \n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(server::clipOrTrim(c.in, 120), c.want);
  }
}

TEST_F(PollerSimTest, RunPollsAtOnceThenEveryPeriodAndStops) {
  auto srv = newServer("127.0.0.1", sim.Port(), 300ms);
  sim.Clear();
  // run is declared after srv and so destroyed first; the future of std::async waits for its task
  // there, so srv outlives the thread that uses it.
  auto run = std::async(std::launch::async, [&] { srv->Run(); });
  // Two records are due: the start note, which has no hub state, and the first poll.
  ASSERT_TRUE(waitSnaps(2));
  auto first = snaps();
  EXPECT_EQ(first[0].Note, "dashboard started");
  EXPECT_FALSE(first[0].Hub.has_value());
  EXPECT_EQ(first[1].Hub, true);
  EXPECT_LT(first[1].T - first[0].T, 500);  // no wait for an address already known

  // Periodic polls: each collects; a change shows in the next one.
  for (int i = 0; i < 300 && sim.Count() < 24; ++i) std::this_thread::sleep_for(10ms);
  // 24 requests are three collections. The unchanged ones add no snapshot, so the third record
  // awaited below can only come from the change to Study.
  EXPECT_GE(sim.Count(), 24);
  sim.SetZone(R"({"name":"Study","offline":true})");
  ASSERT_TRUE(waitSnaps(3));
  EXPECT_THAT(snaps()[2].Off, ElementsAre("Study"));

  srv->Stop();
  ASSERT_EQ(run.wait_for(3s), std::future_status::ready);
  auto last = snaps().back();
  EXPECT_EQ(last.Note, "dashboard stopped");
  EXPECT_FALSE(last.Hub.has_value());
  EXPECT_EQ(last.Zones, snaps()[2].Zones);
  const int after = sim.Count();
  std::this_thread::sleep_for(400ms);
  // The 400 ms sleep is longer than the 300 ms period, so a loop still running would have raised
  // the count.
  EXPECT_EQ(sim.Count(), after);  // no poll after Stop
}

TEST_F(PollerSimTest, PeriodThatIsNotPositiveFallsBackToAMinute) {
  auto srv = newServer("127.0.0.1", sim.Port(), -1ms);
  EXPECT_EQ(srv->poller().pollPeriod(), 60s);
  sim.Clear();
  auto run = std::async(std::launch::async, [&] { srv->Run(); });
  ASSERT_TRUE(waitSnaps(2));
  std::this_thread::sleep_for(300ms);
  // A period of -1 ms taken literally would have fitted many more collections into the 300 ms
  // sleep.
  EXPECT_EQ(sim.Count(), 8);  // the first poll only
  srv->Stop();
  EXPECT_EQ(run.wait_for(3s), std::future_status::ready);
}

TEST_F(PollerSimTest, WaitsForAHubAddress) {
  auto srv = newServer("", sim.Port(), 60s);
  auto run = std::async(std::launch::async, [&] { srv->Run(); });
  ASSERT_TRUE(waitSnaps(1));
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(snaps().size(), 1u);  // still waiting: no poll without an address
  hub->SetHost("127.0.0.1");
  // The 2 s limit is far below the 60 s period, so the poll must follow from the new address and
  // not from the next regular round.
  ASSERT_TRUE(waitSnaps(2, 2s));
  EXPECT_EQ(snaps()[1].Hub, true);
  srv->Stop();
  EXPECT_EQ(run.wait_for(3s), std::future_status::ready);
}

// A poll that throws is logged once and the poller goes on with its next round.
TEST_F(PollerSimTest, APollThatThrowsIsLoggedOnceAndPollingGoesOn) {
  hub = hub::New("127.0.0.1", sim.Port(), 1s);
  testsupport::LogLines lines;
  server::Options o;
  o.Hub = hub;
  o.History = store;
  o.PollInterval = 20ms;
  o.Logger = lines.Logger();
  auto opt = std::make_shared<const server::Options>(std::move(o));
  // Atomic because the poller's thread counts while the test's thread reads.
  std::atomic<int> polls{0};
  // Built directly rather than through newServer, to pass in a callback that fails: calls 1 to 3
  // throw and later ones return.
  server::Poller poller(opt, server::HubStatus::New(hub, 1ms), nullptr, [&] {
    if (++polls <= 3) throw std::runtime_error("the store went away");
  });
  auto [ctx, cancel] = cancel::Context::WithCancel(cancel::Context::Background());
  // ctx is a structured binding, which lambdas could not capture before C++20; the init capture
  // gives the thread its own copy.
  auto run = std::async(std::launch::async, [&, ctx = ctx] { poller.Run(ctx); });
  for (int i = 0; i < 300 && polls < 6; ++i) std::this_thread::sleep_for(10ms);
  cancel();
  ASSERT_EQ(run.wait_for(3s), std::future_status::ready);
  EXPECT_GE(polls, 6);
  // Compares the whole log: three throws with the same text leave one line, and the rounds that
  // succeed add none.
  EXPECT_EQ(lines.Lines(), Strings{"poller: the store went away"});
}

TEST_F(PollerTest, StopDuringTheWaitEndsRunWithoutAPoll) {
  auto srv = newServer("", 4242);
  auto run = std::async(std::launch::async, [&] { srv->Run(); });
  // Waits for the start note, so that Stop arrives when Run is already under way.
  ASSERT_TRUE(waitSnaps(1));
  srv->Stop();
  ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
  auto all = snaps();
  // Just the two notes: with no address, not even a failed poll is recorded.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Note, "dashboard started");
  EXPECT_EQ(all[1].Note, "dashboard stopped");
  srv->Stop();  // once only
  EXPECT_EQ(snaps().size(), 2u);
}

}  // namespace
