// The sweep over fake interface tables and a fake probe: no packet leaves the process.

#include "discover/discover.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using netif::Interface;

namespace {

// --- localSubnets ---

struct SubnetCase {
  const char* name;
  std::vector<Interface> interfaces;
  std::vector<std::string> want;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name when a check
// fails, instead of dumping the bytes of the struct.
void PrintTo(const SubnetCase& c, std::ostream* os) { *os << c.name; }

// An address written "ip/prefix", or a bare "ip" for one listed without a mask.
netif::Address addr(const std::string& text) {
  auto slash = text.find('/');
  if (slash == std::string::npos) return {text, -1};
  return {text.substr(0, slash), std::stoi(text.substr(slash + 1))};
}

// Fixes the two fields that no case varies (the leading 0 and the last true), so a case differs
// only in name, flags and addresses.
Interface link(std::string name, bool up, bool loopback, const std::vector<std::string>& addrs) {
  Interface iface{0, std::move(name), up, loopback, true, {}};
  for (const auto& a : addrs) iface.Addrs.push_back(addr(a));
  return iface;
}

// Shorthand for the usual case: an interface that is up and is not a loopback.
Interface up(std::string name, const std::vector<std::string>& addrs) {
  return link(std::move(name), true, false, addrs);
}

class LocalSubnets : public testing::TestWithParam<SubnetCase> {};

// Compares whole vectors, so the order of the subnets and the absence of duplicates are checked
// along with their values.
TEST_P(LocalSubnets, SweepsPrivateSlash24sIn192FirstOrder) {
  std::vector<std::string> got;
  for (const auto& s : discover::localSubnets(GetParam().interfaces)) got.push_back(s.String());
  EXPECT_EQ(got, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocalSubnets,
    testing::Values(
        SubnetCase{"TwoAddressesOneInterface",
                   {up("eth0", {"192.168.1.20/24", "192.168.1.21/24"})},
                   {"192.168.1.0/24"}},
        SubnetCase{"SameSlash24OnTwoInterfaces",
                   {up("eth0", {"10.1.2.3/24"}), up("wlan0", {"10.1.2.99/16"})},
                   {"10.1.2.0/24"}},
        SubnetCase{"Net192BeforeNet10",
                   {up("eth0", {"10.0.0.5/8"}), up("wlan0", {"192.168.1.20/24"})},
                   {"192.168.1.0/24", "10.0.0.0/24"}},
        SubnetCase{"Stable192FirstKeepsListingOrder",
                   {up("a", {"172.20.5.1/16", "10.9.9.9/8"}), up("b", {"192.168.7.2/24", "192.168.0.3/24"})},
                   {"192.168.7.0/24", "192.168.0.0/24", "172.20.5.0/24", "10.9.9.0/24"}},
        SubnetCase{"Slash16GivesOnlyOwnSlash24", {up("eth0", {"192.168.1.20/16"})}, {"192.168.1.0/24"}},
        SubnetCase{"Slash25WidenedToSlash24", {up("eth0", {"192.168.1.200/25"})}, {"192.168.1.0/24"}},
        SubnetCase{"Non192Private172Bounds",
                   {up("eth0", {"172.15.0.1/24", "172.16.0.1/24", "172.31.255.1/24", "172.32.0.1/24"})},
                   {"172.16.0.0/24", "172.31.255.0/24"}},
        SubnetCase{"OtherPeoplesNetworksNeverSwept",
                   {up("eth0", {"169.254.10.20/16", "100.64.3.4/10", "8.8.8.8/24", "192.169.1.1/24",
                                "11.0.0.1/8", "192.0.2.1/24"})},
                   {}},
        SubnetCase{"IPv4MappedCountsAsIPv4",
                   {up("eth0", {"::ffff:10.3.4.5/104", "::ffff:8.8.4.4/120"})},
                   {"10.3.4.0/24"}},
        SubnetCase{"IPv6AndIPv4CompatibleIgnored",
                   {up("eth0", {"fd00::1/64", "fe80::1/64", "::10.3.4.5/96", "2001:db8::1/64"})},
                   {}},
        SubnetCase{
            "AddressWithoutMaskIgnored", {up("eth0", {"192.168.1.20", "10.0.0.1/8"})}, {"10.0.0.0/24"}},
        SubnetCase{"GarbageAddressIgnored", {up("eth0", {"not-an-ip/24", "192.168.1/24", ""})}, {}},
        SubnetCase{"DownAndLoopbackInterfacesIgnored",
                   {link("eth1", false, false, {"192.168.5.5/24"}), link("lo", true, true, {"10.0.0.1/8"}),
                    link("weird-lo", true, true, {"192.168.9.9/24"}), up("lo-named-but-not", {"10.7.7.7/8"})},
                   {"10.7.7.0/24"}},
        SubnetCase{"NoInterfaces", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the fake probe ---

// Answers from a table of addresses, optionally after a delay; records every call
// and the greatest number of probes running at once.
class FakeProbe {
 public:
  struct Answer {
    std::string firmware;
    std::chrono::milliseconds delay{0};
  };
  // silentDelay is how long a host missing from the table takes to fail. A non-zero value keeps
  // probes overlapping long enough for the tests to observe parallel work.
  explicit FakeProbe(std::chrono::milliseconds silentDelay = 0ms) : silentDelay_(silentDelay) {}
  // Call this before any probe runs, since the probes read the table without taking the lock. A
  // second answer for the same host replaces the first.
  void answer(const std::string& host, std::string firmware, std::chrono::milliseconds delay = 0ms) {
    answers_[host] = Answer{std::move(firmware), delay};
  }

  // The returned function holds a pointer to this object, so the FakeProbe must outlive every
  // probe made through it. It may run on many threads at once.
  discover::ProbeFunc func() {
    return [this](const std::string& host, int port, std::chrono::nanoseconds timeout) {
      // The pre-increment yields the count including this probe, so each thread gets its own
      // reading to offer as the maximum.
      int now = ++inFlight_;
      int seen = maxInFlight_.load();
      // Raises the maximum without a lock. When the exchange fails, seen is reloaded with the
      // current value, so the loop ends as soon as another thread has stored something at least as
      // large. With now = 5 and seen = 3, if another thread stores 6 first, seen becomes 6 and
      // there is nothing left to do.
      while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
      }
      {
        // The lock covers the recording alone and is released before the sleep below. Holding it
        // longer would make the probes run one after another.
        std::lock_guard lock(mu_);
        calls_.push_back({host, port, timeout});
      }
      // Failure is the default; a table hit replaces it with the firmware text.
      common::Result<std::string> out = common::Error("no hub");
      auto it = answers_.find(host);
      if (it != answers_.end()) {
        std::this_thread::sleep_for(it->second.delay);
        out = it->second.firmware;
      } else {
        std::this_thread::sleep_for(silentDelay_);
      }
      // Counted down only after the delay, so a sweep that returned with a worker still probing
      // would leave inFlight above zero.
      --inFlight_;
      return out;
    };
  }

  struct Call {
    std::string host;
    int port;
    std::chrono::nanoseconds timeout;
  };
  // Returns a copy taken under the lock, so a test can look at the calls while probes are still
  // being added.
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Hosts appear in the order their probes were recorded, and the order checks in the Find tests
  // rely on that.
  std::vector<std::string> hosts() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.host);
    return out;
  }
  int inFlight() const { return inFlight_; }
  int maxInFlight() const { return maxInFlight_; }

 private:
  std::chrono::milliseconds silentDelay_;
  std::map<std::string, Answer> answers_;  // written before probing starts
  // Guards calls_ only; mutable so that the const calls() can lock it.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

const discover::Subnet net192{192, 168, 1};

// --- sweep ---

TEST(Sweep, SilentSubnetProbesEachHostOnceInAboutFourRounds) {
  // With 64 probes at once, 254 hosts take four rounds (64 + 64 + 64 + 62), about 160 ms at 40 ms
  // each.
  FakeProbe probe(40ms);
  auto start = std::chrono::steady_clock::now();
  auto got = discover::sweep(cancel::Context::Background(), net192, 4242, probe.func());
  auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(got);
  auto calls = probe.calls();
  // A multiset keeps duplicates, so a host probed twice fails the comparison just as a skipped one
  // does.
  std::multiset<std::string> hosts;
  for (const auto& c : calls) {
    hosts.insert(c.host);
    EXPECT_EQ(c.port, 4242);
    EXPECT_EQ(c.timeout, 800ms);
  }
  std::multiset<std::string> want;
  for (int i = 1; i <= 254; ++i) want.insert("192.168.1." + std::to_string(i));
  EXPECT_EQ(hosts, want);  // .0 and .255 never, every other host exactly once
  EXPECT_LE(probe.maxInFlight(), 64);
  EXPECT_GE(probe.maxInFlight(), 16);  // parallel, though a busy machine may start threads late
  EXPECT_EQ(probe.inFlight(), 0);
  // Four rounds of 40 ms, not 254 probes in a row (10 s).
  EXPECT_LT(took, 2s);
}

TEST(Sweep, FirstAnswerToCompleteWinsAndStopsTheRest) {
  FakeProbe probe(100ms);
  // The lower address answers too, but 300 ms later, so the result shows that completion time
  // decides and not address order. The 100 ms silence keeps the other workers busy while "fast"
  // comes in.
  probe.answer("192.168.1.5", "slow", 300ms);
  probe.answer("192.168.1.6", "fast");
  auto got = discover::sweep(cancel::Context::Background(), net192, 4242, probe.func());

  ASSERT_TRUE(got);
  EXPECT_EQ(got->IP, "192.168.1.6");
  EXPECT_EQ(got->Firmware, "fast");
  // The first round was in flight; no later addresses were taken up.
  auto hosts = probe.hosts();
  // One round is at most 64 probes. The limit of 127, half of the 254 hosts, leaves room for
  // workers that take another address before the answer is noticed.
  EXPECT_LE(hosts.size(), 127u);
  EXPECT_EQ(std::count(hosts.begin(), hosts.end(), "192.168.1.200"), 0);
  EXPECT_EQ(probe.inFlight(), 0);  // every worker ended before sweep returned
}

TEST(Sweep, CancellationStopsTakingAddresses) {
  FakeProbe probe(50ms);
  auto [ctx, cancelFn] = cancel::Context::WithCancel(cancel::Context::Background());
  // Waits for the first recorded probe, so the cancellation reaches a sweep already under way and
  // not one that has yet to start. The thread works on its own copy of the cancel function.
  std::thread canceller([&, fn = cancelFn] {
    while (probe.calls().empty()) std::this_thread::sleep_for(1ms);
    fn();
  });
  auto got = discover::sweep(ctx, net192, 4242, probe.func());
  // Must come before the checks: a failed ASSERT returns early, and destroying a thread that is
  // still joinable terminates the program.
  canceller.join();

  EXPECT_FALSE(got);
  // Each worker finishes the probe it had; none takes another address.
  EXPECT_LE(probe.calls().size(), 127u);
  EXPECT_EQ(probe.inFlight(), 0);
}

// --- Find ---

discover::Network fakeNetwork(FakeProbe& probe, std::vector<Interface> interfaces, int* listings = nullptr) {
  // The interface list is captured by value, but the counter and the probe are only referred to,
  // so both must outlive the network. Leaving listings null turns the counting off.
  return discover::Network{[interfaces, listings]() -> common::Result<std::vector<Interface>> {
                             if (listings) ++*listings;
                             return interfaces;
                           },
                           probe.func()};
}

// A host name, not an address, so the test can tell that the result carries the given text and not
// some resolved form.
TEST(Find, AnsweringGivenHostReturnedAsWrittenWithoutSweep) {
  FakeProbe probe;
  probe.answer("quilmo.lan", "3.1");
  int listings = 0;
  auto got = discover::Find(cancel::Context::Background(), "quilmo.lan", 4343,
                            fakeNetwork(probe, {up("eth0", {"192.168.1.20/24"})}, &listings));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->IP, "quilmo.lan");
  EXPECT_EQ(got->Firmware, "3.1");
  // Zero listings shows that the interfaces are not even looked up once the given host has
  // answered.
  EXPECT_EQ(listings, 0);
  ASSERT_EQ(probe.calls().size(), 1u);
  EXPECT_EQ(probe.calls()[0].port, 4343);
  // A host named by the caller gets 1500 ms, longer than the 800 ms of a swept address.
  EXPECT_EQ(probe.calls()[0].timeout, 1500ms);
}

TEST(Find, SilentGivenHostThenSubnetsIn192FirstOrder) {
  FakeProbe probe;
  probe.answer("10.0.0.77", "2.0");
  auto got =
      discover::Find(cancel::Context::Background(), "192.168.1.99", 4242,
                     fakeNetwork(probe, {up("eth0", {"10.0.0.5/8"}), up("wlan0", {"192.168.1.20/24"})}));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->IP, "10.0.0.77");
  EXPECT_EQ(got->Firmware, "2.0");

  auto hosts = probe.hosts();
  ASSERT_GE(hosts.size(), 256u);
  EXPECT_EQ(hosts[0], "192.168.1.99");
  // All of 192.168.1.0/24 was swept before the first 10.x probe.
  auto first10 =
      std::find_if(hosts.begin(), hosts.end(), [](const auto& h) { return h.rfind("10.", 0) == 0; });
  EXPECT_EQ(first10 - hosts.begin(), 255);
}

struct NotFoundCase {
  const char* name;
  std::string host;
  std::vector<Interface> interfaces;
  std::string hubAt;  // an address that would answer, outside what is swept
  // The exact number of probes expected, which shows both that the sweep was complete and that it
  // did not stray outside its subnets.
  std::size_t probes;
};
void PrintTo(const NotFoundCase& c, std::ostream* os) { *os << c.name; }

class FindNotFound : public testing::TestWithParam<NotFoundCase> {};

TEST_P(FindNotFound, ReportsNotFound) {
  const auto& c = GetParam();
  FakeProbe probe;
  probe.answer(c.hubAt, "9.9");
  auto got = discover::Find(cancel::Context::Background(), c.host, 4242, fakeNetwork(probe, c.interfaces));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "no Quilmo found on the local network");
  // The error is matched by identity as well as by text, so callers can tell "not found" from
  // other failures without comparing messages.
  EXPECT_TRUE(got.error().Is(discover::notFound()));
  EXPECT_EQ(probe.calls().size(), c.probes);
}

// The counts add up from one probe for a given host and 254 for each swept subnet: 0 when no
// address is private, 1 for a silent host without interfaces, 508 for two subnets.
INSTANTIATE_TEST_SUITE_P(
    Table, FindNotFound,
    testing::Values(
        NotFoundCase{"NoPrivateNetwork", "", {up("eth0", {"100.64.1.2/10"})}, "100.64.1.3", 0},
        NotFoundCase{"GivenHostSilentNoNetwork", "192.168.1.2", {}, "192.168.1.3", 1},
        NotFoundCase{"HubOutsideOwnSlash24", "", {up("eth0", {"192.168.1.20/16"})}, "192.168.2.7", 254},
        NotFoundCase{
            "EverySubnetSilent", "", {up("eth0", {"10.0.0.5/8", "192.168.1.20/24"})}, "172.16.0.1", 508}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed listing is treated like an empty one: the caller sees "not found", not the "no netlink"
// error.
TEST(Find, InterfaceListingFailureMeansNoSubnets) {
  FakeProbe probe;
  discover::Network net{
      []() -> common::Result<std::vector<Interface>> { return common::Error("no netlink"); }, probe.func()};
  auto got = discover::Find(cancel::Context::Background(), "", 4242, net);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(discover::notFound()));
}

TEST(Find, EndedContextStopsAfterFirstSubnetWithoutSweptProbes) {
  struct Case {
    const char* name;
    bool timeout;  // else cancelled
    std::string want;
  };
  for (const Case& c :
       {Case{"cancelled", false, "context canceled"}, Case{"deadline", true, "context deadline exceeded"}}) {
    SCOPED_TRACE(c.name);
    FakeProbe probe;
    // This address lies in the first subnet and would answer, so a single swept probe could turn
    // the expected failure into a find.
    probe.answer("192.168.1.50", "1.0");
    // A timeout of 0 ms has run out from the start, while the other context ends only through the
    // fn() call below. The two ways of ending must be reported with different messages.
    auto [ctx, fn] = c.timeout ? cancel::Context::WithTimeout(cancel::Context::Background(), 0ms)
                               : cancel::Context::WithCancel(cancel::Context::Background());
    if (!c.timeout) fn();
    auto got = discover::Find(ctx, "192.168.1.2", 4242,
                              fakeNetwork(probe, {up("eth0", {"192.168.1.20/24", "10.0.0.5/8"})}));
    ASSERT_FALSE(got);
    // The reason the context ended is reported in place of "not found", because the search was cut
    // short and proved nothing about the network.
    EXPECT_EQ(got.error().Message(), c.want);
    // The given host is still tried; no swept address is.
    EXPECT_EQ(probe.hosts(), std::vector<std::string>{"192.168.1.2"});
    fn();
  }
}

// An answer from the given host counts as success even though the context had ended before the
// call.
TEST(Find, GivenHostIsTriedEvenOnAnEndedContext) {
  FakeProbe probe;
  probe.answer("192.168.1.2", "1.0");
  auto [ctx, fn] = cancel::Context::WithCancel(cancel::Context::Background());
  fn();
  auto got = discover::Find(ctx, "192.168.1.2", 4242, fakeNetwork(probe, {up("eth0", {"192.168.1.20/24"})}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->IP, "192.168.1.2");
}

}  // namespace
