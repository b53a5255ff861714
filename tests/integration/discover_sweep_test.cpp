// Find and sweep over real sockets, inside a network namespace of the test's own:
// a veth interface on 192.168.77.1/24 (and 10.77.0.1/24) where a fake hub listens
// at 192.168.77.50. Every other address of those networks drops what it is sent.
// Nothing here can reach the machine's real networks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "discover/discover.hpp"
#include "netif/netif.hpp"
#include "support/netns.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int hubPort = 4242;
constexpr int silentPort = 4243;  // nothing listens there

// Made once per process, only in a namespace that holds nothing but loopback.
bool makeTestNetwork() {
  static bool ok = [] {
    auto before = netif::SystemInterfaces();
    if (!before) return false;
    for (const auto& iface : *before)
      if (iface.Name != "lo") return false;  // not the namespace we made: touch nothing
    // A veth pair whose far end holds no address: what is sent to any other
    // address of the two networks goes unanswered.
    return testsupport::AddVethLink("qtest0", "qtest1",
                                    {"192.168.77.1/24", "192.168.77.50/24", "10.77.0.1/24"});
  }();
  return ok;
}

// Answers every connection on ip:port with one firmware reply, NUL-terminated.
class FakeHub {
 public:
  FakeHub(const char* ip, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ip, &addr.sin_addr);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 16) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeHub() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++connections_;
      timeval tv{1, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[256];
      for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
        if (std::memchr(buf, 0, n)) break;
      static const char reply[] = "{\"firmware version\":\"x\"}";
      (void)!write(c, reply, sizeof reply);  // sizeof keeps the terminating NUL
      close(c);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class DiscoverSweep : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    if (!makeTestNetwork()) GTEST_SKIP() << "cannot make a veth pair in the private namespace";
  }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST_F(DiscoverSweep, SystemInterfacesGiveTheTestNetworks192First) {
  std::vector<std::string> got;
  for (const auto& s : discover::localSubnets()) got.push_back(s.String());
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.77.0/24", "10.77.0.0/24"}));
}

TEST_F(DiscoverSweep, FindsTheHubOnTheLocalNetwork) {
  FakeHub hub("192.168.77.50", hubPort);
  ASSERT_TRUE(hub.ok());
  auto start = std::chrono::steady_clock::now();
  auto got = discover::Find(cancel::Context::Background(), "", hubPort);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->IP, "192.168.77.50");
  EXPECT_EQ(got->Firmware, "x");
  EXPECT_EQ(hub.connections(), 1);
  EXPECT_LT(seconds(took), 3.0);  // the first round holds .50
}

TEST_F(DiscoverSweep, AnsweringGivenHostNeedsNoSweep) {
  FakeHub hub("192.168.77.50", hubPort);
  ASSERT_TRUE(hub.ok());
  auto start = std::chrono::steady_clock::now();
  auto got = discover::Find(cancel::Context::Background(), "192.168.77.50", hubPort);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->IP, "192.168.77.50");
  EXPECT_LT(seconds(std::chrono::steady_clock::now() - start), 0.5);
}

TEST_F(DiscoverSweep, SilentSubnetTakesAboutFourRounds) {
  auto start = std::chrono::steady_clock::now();
  auto got = discover::sweep(cancel::Context::Background(), discover::Subnet{10, 77, 0}, silentPort);
  double took = seconds(std::chrono::steady_clock::now() - start);
  EXPECT_FALSE(got);
  // 254 probes of 0.8 s, 64 at a time: four rounds, not 200 s in a row.
  EXPECT_GT(took, 2.0);
  EXPECT_LT(took, 8.0);
}

TEST_F(DiscoverSweep, SearchEndsAtItsDeadlineMidSweep) {
  auto [ctx, cancelFn] = cancel::Context::WithTimeout(cancel::Context::Background(), 1s);
  auto start = std::chrono::steady_clock::now();
  auto got = discover::Find(ctx, "", silentPort);
  double took = seconds(std::chrono::steady_clock::now() - start);
  cancelFn();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "context deadline exceeded");
  // Probes in flight at the deadline finish; the second network is never started.
  EXPECT_LT(took, 2.8);
}

}  // namespace
