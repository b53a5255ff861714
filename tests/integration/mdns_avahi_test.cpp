// The advertiser against a real avahi-daemon on a private D-Bus, inside a network
// namespace of its own: one veth link with a private address, so every multicast
// packet stays in the namespace. The daemon runs in a mount namespace of its own
// with an empty /run, so its pid file and socket never meet a daemon of the machine.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/defs.h>
#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "mdns/mdns.hpp"
#include "netif/lanaddr.hpp"
#include "support/log_lines.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The advertiser's log, waited on line by line.

// Runs a program to its end and gives its standard output.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  testsupport::Process p(program, args);
  if (!p.Wait(10s)) return "(still running)";
  return p.Stdout();
}

// Every IPv4 address published for `host`, asked through the daemon (avahi-resolve
// prints only the first answer).
std::set<std::string> addressesOf(const std::string& host) {
  struct Found {
    AvahiSimplePoll* poll;
    std::set<std::string> ips;
  } found{avahi_simple_poll_new(), {}};
  int err = 0;
  AvahiClient* c =
      avahi_client_new(avahi_simple_poll_get(found.poll), AvahiClientFlags(0), nullptr, nullptr, &err);
  if (c) {
    auto* b = avahi_record_browser_new(
        c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.c_str(), AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_A,
        AvahiLookupFlags(0),
        [](AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*, uint16_t,
           uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags, void* p) {
          auto* f = static_cast<Found*>(p);
          if (event == AVAHI_BROWSER_NEW && size == 4) {
            char text[AVAHI_ADDRESS_STR_MAX];
            AvahiAddress a{};
            a.proto = AVAHI_PROTO_INET;
            std::memcpy(&a.data.ipv4, rdata, 4);
            f->ips.insert(avahi_address_snprint(text, sizeof text, &a));
          } else if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) {
            avahi_simple_poll_quit(f->poll);
          }
        },
        &found);
    auto end = std::chrono::steady_clock::now() + 5s;
    while (b && std::chrono::steady_clock::now() < end && avahi_simple_poll_iterate(found.poll, 100) == 0) {
    }
    avahi_client_free(c);
  }
  avahi_simple_poll_free(found.poll);
  return found.ips;
}

class MdnsAvahiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::EnterPrivateNetwork()) return;
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-resolve",
                             "/usr/bin/avahi-browse", "/usr/bin/unshare"})
      if (access(tool, X_OK) != 0) return;
    networkReady_ = testsupport::AddVethLink("qm0", "qm1", {"192.168.79.1/24"}, true);
    // One folder, so one bus address, for the whole process: libdbus reads
    // DBUS_SYSTEM_BUS_ADDRESS only once.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir_ / "bus").string()).c_str(), 1);
  }
  void SetUp() override {
    if (!networkReady_) GTEST_SKIP() << "needs root for a private network namespace, dbus and avahi";
    std::system("ip addr del 192.168.79.2/24 dev qm0 2>/dev/null");
    fs::remove(dir_ / "bus");
    std::ofstream(dir_ / "bus.conf")
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)"
        << (dir_ / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
)";
    std::ofstream(dir_ / "avahi.conf") << "[server]\nhost-name=mdnstesthost\nuse-ipv4=yes\nuse-ipv6=no\n"
                                          "allow-interfaces=qm0\nenable-dbus=yes\n"
                                          "[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    bus_ = std::make_unique<testsupport::Process>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf").string(), "--nofork", "--nopidfile"});
    for (int i = 0; i < 250 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(dir_ / "bus")) << "dbus-daemon did not start";
    std::tie(ctx_, cancel_) = cancel::Context::WithCancel(cancel::Context::Background());
  }
  void TearDown() override {
    if (cancel_) stop();
    avahi_.reset();
    bus_.reset();
  }

  // The daemon's pid file and socket go to an empty /run of its own mount namespace
  // (-n: not even the machine's /run/mount is touched).
  void StartAvahi() {
    avahi_ = std::make_unique<testsupport::Process>(
        "/usr/bin/unshare",
        std::vector<std::string>{"-m", "sh", "-c",
                                 "mount -n -t tmpfs tmpfs /run && exec /usr/sbin/avahi-daemon -f " +
                                     (dir_ / "avahi.conf").string() +
                                     " --no-drop-root --no-chroot --no-rlimits --no-proc-title"});
    ASSERT_TRUE(avahi_->WaitFor("Server startup complete")) << avahi_->Stderr();
  }

  void Advertise(std::chrono::milliseconds period, const std::string& name = "den", int port = 8484) {
    advertisers_.emplace_back([this, ctx = ctx_, period, name, port] {
      mdns::Advertise(
          ctx, name, port, [] { return netif::LanAddresses(""); }, log_.Logger(), period);
    });
  }
  void stop() {
    cancel_();
    for (auto& t : advertisers_) t.join();
    advertisers_.clear();
  }

  static inline bool networkReady_ = false;
  static inline testsupport::TempDir tmp_{"brasolo-mdns"};  // the process's one bus folder
  static inline fs::path dir_ = tmp_.Path();
  std::unique_ptr<testsupport::Process> bus_, avahi_;
  testsupport::LogLines log_;
  cancel::Context ctx_ = cancel::Context::Background();
  cancel::CancelFunc cancel_;
  std::vector<std::thread> advertisers_;
};

TEST_F(MdnsAvahiTest, NameAndServiceResolveAndFollowTheAddresses) {
  StartAvahi();
  Advertise(500ms);
  ASSERT_TRUE(log_.WaitFor("mdns: advertising http://den.local:8484/ on [192.168.79.1]"))
      << testing::PrintToString(log_.Lines());

  EXPECT_EQ(run("/usr/bin/avahi-resolve", {"-4", "-n", "den.local"}), "den.local\t192.168.79.1\n");
  // Resolved service lines: =;interface;protocol;name;type;domain;host;address;port;txt
  std::string browse = run("/usr/bin/avahi-browse", {"-rtp", "_http._tcp"});
  EXPECT_NE(browse.find("=;qm0;IPv4;Quilmo;Web Site;local;den.local;192.168.79.1;8484;\"path=/\"\n"),
            std::string::npos)
      << browse;

  // A second address on the link: replaced within a period, both published.
  ASSERT_EQ(std::system("ip addr add 192.168.79.2/24 dev qm0"), 0);
  ASSERT_TRUE(log_.WaitFor("mdns: advertising http://den.local:8484/ on [192.168.79.1 192.168.79.2]"))
      << testing::PrintToString(log_.Lines());
  EXPECT_EQ(addressesOf("den.local"), (std::set<std::string>{"192.168.79.1", "192.168.79.2"}));
  for (const auto& line : log_.Lines()) EXPECT_TRUE(line.starts_with("mdns: advertising")) << line;
}

TEST_F(MdnsAvahiTest, SecondDashboardTakesTheNextServiceName) {
  StartAvahi();
  Advertise(1min);
  ASSERT_TRUE(log_.WaitFor("mdns: advertising http://den.local:8484/ on [192.168.79.1]"));
  Advertise(1min, "attic", 9000);
  ASSERT_TRUE(log_.WaitFor("mdns: advertising http://attic.local:9000/ on [192.168.79.1]"))
      << testing::PrintToString(log_.Lines());
  std::string browse = run("/usr/bin/avahi-browse", {"-rtp", "_http._tcp"});
  EXPECT_NE(browse.find("=;qm0;IPv4;Quilmo;Web Site;local;den.local;192.168.79.1;8484;\"path=/\"\n"),
            std::string::npos)
      << browse;
  // "Quilmo #2", escaped by the parsable output.
  EXPECT_NE(
      browse.find("=;qm0;IPv4;Quilmo\\032\\0352;Web Site;local;attic.local;192.168.79.1;9000;\"path=/\"\n"),
      std::string::npos)
      << browse;
}

TEST_F(MdnsAvahiTest, MissingDaemonLoggedAndRetriedAtEachCheck) {
  Advertise(200ms);
  // D-Bus runs but nothing owns avahi's name: refused at the start and at each check.
  const std::string refused = "mdns: cannot connect to avahi-daemon: Daemon not running";
  ASSERT_TRUE(log_.WaitFor(refused, 3)) << testing::PrintToString(log_.Lines());

  // The daemon comes: taken up at the next check.
  StartAvahi();
  ASSERT_TRUE(log_.WaitFor("mdns: advertising http://den.local:8484/ on [192.168.79.1]"))
      << testing::PrintToString(log_.Lines());
  EXPECT_EQ(run("/usr/bin/avahi-resolve", {"-4", "-n", "den.local"}), "den.local\t192.168.79.1\n");

  // The daemon goes away: the lost registration is reported and retried.
  avahi_.reset();
  ASSERT_TRUE(log_.WaitFor(refused, 4)) << testing::PrintToString(log_.Lines());
  for (const auto& line : log_.Lines()) EXPECT_TRUE(line.starts_with("mdns: ")) << line;
}

}  // namespace
