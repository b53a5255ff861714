// The advertiser's decisions (when to publish, replace, keep or retry a
// registration, and what it logs) over a fake responder; the joined address text.
// The loop itself: its retries, its boundary for a responder that throws.

#include "mdns/mdns.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>

namespace {

using mdns::Service;

TEST(JoinIPs, EachAddressFollowedByAComma) {
  struct {
    std::vector<std::string> ips;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"192.168.1.20"}, "192.168.1.20,"},
      {{"192.168.1.20", "10.0.0.5"}, "192.168.1.20,10.0.0.5,"},
      // Order counts: the same set in another order is another text.
      {{"10.0.0.5", "192.168.1.20"}, "10.0.0.5,192.168.1.20,"},
  };
  for (const auto& c : cases) EXPECT_EQ(mdns::JoinIPs(c.ips), c.want);
}

// One shared record of what happened, in order: responder calls and log lines.
struct Events {
  std::vector<std::string> list;
  std::vector<Service> registered;
};

std::string joined(const std::vector<std::string>& ips) {
  std::string s;
  for (const auto& ip : ips) s += (s.empty() ? "" : " ") + ip;
  return s;
}

class FakeRegistration : public mdns::Registration {
 public:
  FakeRegistration(Events& e, std::string ips, std::shared_ptr<common::Error> lost)
      : events_(e), ips_(std::move(ips)), lost_(std::move(lost)) {}
  ~FakeRegistration() override { events_.list.push_back("withdraw " + ips_); }
  common::Error Failure() const override { return *lost_; }

 private:
  Events& events_;
  std::string ips_;
  std::shared_ptr<common::Error> lost_;
};

class FakeResponder : public mdns::Responder {
 public:
  explicit FakeResponder(Events& e) : events_(e) {}
  common::Result<std::unique_ptr<mdns::Registration>> Register(const Service& s) override {
    events_.registered.push_back(s);
    if (throwing > 0) {
      --throwing;
      events_.list.push_back("threw " + joined(s.IPs));
      throw std::runtime_error("D-Bus connection lost");
    }
    if (refuse) {
      events_.list.push_back("refused " + joined(s.IPs));
      return common::Error("Daemon not running");
    }
    events_.list.push_back("register " + joined(s.IPs));
    lost = std::make_shared<common::Error>();
    return std::unique_ptr<mdns::Registration>(
        std::make_unique<FakeRegistration>(events_, joined(s.IPs), lost));
  }
  bool refuse = false;
  int throwing = 0;                     // registrations that throw instead of answering
  std::shared_ptr<common::Error> lost;  // of the last registration made

 private:
  Events& events_;
};

// One step of a scenario: the state of the world, then publish (first step) or a
// re-check (every later step), and what must happen during it.
struct Step {
  std::vector<std::string> ips;   // what LanAddresses gives now
  bool refuse = false;            // the responder refuses registrations
  bool lost = false;              // the running registration ended on its own
  std::vector<std::string> want;  // events during the step
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const std::string A = "192.168.1.20", B = "10.0.0.5";
const std::string logA = "log mdns: advertising http://den.local:8484/ on [192.168.1.20]";
const std::string logAB = "log mdns: advertising http://den.local:8484/ on [192.168.1.20 10.0.0.5]";
const std::string logBA = "log mdns: advertising http://den.local:8484/ on [10.0.0.5 192.168.1.20]";

class AdvertiserSteps : public testing::TestWithParam<Scenario> {};

TEST_P(AdvertiserSteps, PublishesOnlyWhenNeeded) {
  Events events;
  FakeResponder responder(events);
  std::vector<std::string> ips;
  common::Logger log([&](std::string_view line) {
    events.list.push_back("log " + std::string(line.substr(0, line.size() - 1)));
  });
  mdns::Advertiser adv(
      "den", 8484, [&] { return ips; }, [] { return std::vector<netif::Interface>{}; }, responder, log);
  const auto& steps = GetParam().steps;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    ips = steps[i].ips;
    responder.refuse = steps[i].refuse;
    if (steps[i].lost)
      *responder.lost = common::Error("avahi-daemon connection lost: Daemon connection failed");
    events.list.clear();
    if (i == 0)
      adv.publish();
    else
      adv.tick();
    EXPECT_EQ(events.list, steps[i].want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdvertiserSteps,
    testing::Values(
        // mdnsIPs is empty until the first re-check, which therefore publishes once
        // more; after that an unchanged list changes nothing.
        Scenario{"FirstCheckRepublishesOnce",
                 {{{A}, false, false, {"register " + A, logA}},
                  {{A}, false, false, {"withdraw " + A, "register " + A, logA}},
                  {{A}, false, false, {}},
                  {{A}, false, false, {}}}},
        // The old registration goes before the new one is made.
        Scenario{"SecondAddressReplacesRegistration",
                 {{{A}, false, false, {"register " + A, logA}},
                  {{A}, false, false, {"withdraw " + A, "register " + A, logA}},
                  {{A, B}, false, false, {"withdraw " + A, "register " + A + " " + B, logAB}},
                  {{A, B}, false, false, {}}}},
        Scenario{"OrderChangeReplacesRegistration",
                 {{{A, B}, false, false, {"register " + A + " " + B, logAB}},
                  {{A, B}, false, false, {"withdraw " + A + " " + B, "register " + A + " " + B, logAB}},
                  {{B, A}, false, false, {"withdraw " + A + " " + B, "register " + B + " " + A, logBA}}}},
        Scenario{
            "NoAddressPublishesNothingSilently",
            {{{}, false, false, {}}, {{}, false, false, {}}, {{A}, false, false, {"register " + A, logA}}}},
        // The registration made with the old addresses is better than none; it is
        // replaced once addresses come back, even the same ones (the recorded list is
        // the empty one).
        Scenario{"AllAddressesGoneKeepsOldRegistration",
                 {{{A}, false, false, {"register " + A, logA}},
                  {{A}, false, false, {"withdraw " + A, "register " + A, logA}},
                  {{}, false, false, {}},
                  {{}, false, false, {}},
                  {{A}, false, false, {"withdraw " + A, "register " + A, logA}}}},
        // A refusal leaves no registration, so every re-check tries again even
        // though the list did not change.
        Scenario{"RefusedRetriedAtEveryCheck",
                 {{{A}, true, false, {"refused " + A, "log mdns: Daemon not running"}},
                  {{A}, true, false, {"refused " + A, "log mdns: Daemon not running"}},
                  {{A}, true, false, {"refused " + A, "log mdns: Daemon not running"}},
                  {{A}, false, false, {"register " + A, logA}},
                  {{A}, false, false, {}}}},
        // A refusal while replacing: the old one is gone already, the next check retries.
        Scenario{"RefusedReplacementRetried",
                 {{{A}, false, false, {"register " + A, logA}},
                  {{A, B},
                   true,
                   false,
                   {"withdraw " + A, "refused " + A + " " + B, "log mdns: Daemon not running"}},
                  {{A, B}, false, false, {"register " + A + " " + B, logAB}}}},
        // A registration the responder lost (daemon restarted, name taken) is
        // reported and made again at the next check.
        Scenario{"LostRegistrationReportedAndRemade",
                 {{{A}, false, false, {"register " + A, logA}},
                  {{A}, false, false, {"withdraw " + A, "register " + A, logA}},
                  {{A},
                   false,
                   true,
                   {"log mdns: avahi-daemon connection lost: Daemon connection failed", "withdraw " + A,
                    "register " + A, logA}},
                  {{A}, false, false, {}}}},
        // Lost while no address is left: reported, and nothing to publish until one comes.
        Scenario{"LostWithoutAddresses",
                 {{{A}, false, false, {"register " + A, logA}},
                  {{},
                   false,
                   true,
                   {"log mdns: avahi-daemon connection lost: Daemon connection failed", "withdraw " + A}},
                  {{}, false, false, {}},
                  {{A}, false, false, {"register " + A, logA}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Advertiser, RegistersWhatTheTableSays) {
  Events events;
  FakeResponder responder(events);
  std::vector<netif::Interface> ifs = {{3, "eth0", true, false, true, {}},
                                       {5, "wlan0", true, false, true, {}}};
  mdns::Advertiser adv(
      "den", 8484,
      [] {
        return std::vector<std::string>{"192.168.1.20", "10.0.0.5"};
      },
      [&] { return ifs; }, responder, common::Logger([](std::string_view) {}));
  adv.publish();
  ASSERT_EQ(events.registered.size(), 1u);
  const Service& s = events.registered[0];
  EXPECT_EQ(s.Instance, "Quilmo");
  EXPECT_EQ(s.Type, "_http._tcp");
  EXPECT_EQ(s.Domain, "local.");
  EXPECT_EQ(s.Port, 8484);
  EXPECT_EQ(s.Host, "den");
  EXPECT_EQ(s.IPs, (std::vector<std::string>{"192.168.1.20", "10.0.0.5"}));
  EXPECT_EQ(s.Text, std::vector<std::string>{"path=/"});
  ASSERT_EQ(s.Interfaces.size(), 2u);
  EXPECT_EQ(s.Interfaces[0].Index, 3);
  EXPECT_EQ(s.Interfaces[1].Index, 5);
}

// Runs advertise on a thread; fails the test instead of hanging when it does not end.
bool endsWithin(std::future<void>& f, std::chrono::seconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST(Advertise, EmptyNameReturnsAtOnceWithoutTheResponder) {
  Events events;
  FakeResponder responder(events);
  int logged = 0, listed = 0;
  auto f = std::async(std::launch::async, [&] {
    mdns::Advertise(
        cancel::Context::Background(), "", 8484,
        [&] {
          ++listed;
          return std::vector<std::string>{"192.168.1.20"};
        },
        common::Logger([&](std::string_view) { ++logged; }), std::chrono::milliseconds(1),
        [] { return std::vector<netif::Interface>{}; }, responder);
  });
  ASSERT_TRUE(endsWithin(f, std::chrono::seconds(5)));
  EXPECT_TRUE(events.list.empty());
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(logged, 0);
  // The system's variant must not reach the daemon either: it returns before making one.
  auto g = std::async(std::launch::async, [&] {
    mdns::Advertise(
        cancel::Context::Background(), "", 8484, [] { return std::vector<std::string>{"192.168.1.20"}; },
        common::Logger([&](std::string_view) { ++logged; }));
  });
  ASSERT_TRUE(endsWithin(g, std::chrono::seconds(5)));
  EXPECT_EQ(logged, 0);
}

// Runs Advertise for "den" on A on a thread of its own over `responder`, re-checking
// every `period`, until it logs that it advertises; then cancels it and waits for its
// end. `onLine` sees each line as it is logged, on the advertiser's thread (as
// Register runs). The lines logged, without their line feeds.
std::vector<std::string> advertiseUntilPublished(FakeResponder& responder, std::chrono::milliseconds period,
                                                 const std::function<void(const std::string&)>& onLine = {}) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  bool advertising = false;
  auto [ctx, stop] = cancel::Context::WithCancel(cancel::Context::Background());
  common::Logger log([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line.substr(0, line.size() - 1));
    if (onLine) onLine(lines.back());
    advertising = advertising || lines.back().starts_with("mdns: advertising");
    cv.notify_all();
  });
  auto f = std::async(std::launch::async, [&, ctx = ctx] {
    mdns::Advertise(
        ctx, "den", 8484, [] { return std::vector<std::string>{A}; }, log, period,
        [] { return std::vector<netif::Interface>{}; }, responder);
  });
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return advertising; }));
  }
  stop();
  EXPECT_TRUE(endsWithin(f, std::chrono::seconds(5)));
  std::lock_guard lock(mu);
  return lines;
}

TEST(Advertise, RetriesEveryPeriodAndWithdrawsWhenCancelled) {
  Events events;  // written by the advertiser's thread; read here once it has ended
  FakeResponder responder(events);
  responder.refuse = true;
  int refusals = 0;
  advertiseUntilPublished(responder, std::chrono::milliseconds(10), [&](const std::string& line) {
    // The responder accepts from the third retry on.
    if (line == "mdns: Daemon not running" && ++refusals == 3) responder.refuse = false;
  });
  // The first attempt and two re-checks refused, the third made it; later re-checks
  // with the same list (recorded by the re-check that registered) change nothing;
  // the registration is withdrawn when the context ends.
  EXPECT_EQ(events.list,
            (std::vector<std::string>{"refused 192.168.1.20", "refused 192.168.1.20", "refused 192.168.1.20",
                                      "register 192.168.1.20", "withdraw 192.168.1.20"}));
}

// A responder that throws: the loop logs it once while it repeats and goes on
// until a registration is made.
TEST(Advertise, ThrowingRoundsAreLoggedOnceAndTheLoopGoesOn) {
  Events events;
  FakeResponder responder(events);
  responder.throwing = 3;
  const auto lines = advertiseUntilPublished(responder, std::chrono::milliseconds(1));
  EXPECT_EQ(lines, (std::vector<std::string>{"mdns: D-Bus connection lost", logA.substr(4)}));
  EXPECT_EQ(events.list,
            (std::vector<std::string>{"threw 192.168.1.20", "threw 192.168.1.20", "threw 192.168.1.20",
                                      "register 192.168.1.20", "withdraw 192.168.1.20"}));
}

}  // namespace
