// LAN address selection and the multicast interface list over injected interface tables.

#include "netif/lanaddr.hpp"

#include <gtest/gtest.h>

#include "hostinfo/probes.hpp"

using netif::Address;
using netif::Interface;

namespace {

// Builds an interface that is up, not loopback and multicast-capable, so the address cases vary
// just name and addresses. The index stays 0 because LanAddresses returns address texts alone.
Interface up(std::string name, std::vector<Address> addrs) {
  return Interface{0, std::move(name), true, false, true, std::move(addrs)};
}

const Interface loopback{1, "lo", true, true, false, {{"127.0.0.1", 8}, {"::1", 128}}};

struct LanCase {
  // Becomes part of the test's name, so GoogleTest needs it unique and made of letters, digits and
  // underscores.
  const char* name;
  // Only an address inside an interface's network earns the bonus; an empty text or a host name
  // leaves the other scores to decide.
  std::string hubHost;
  std::vector<Interface> interfaces;
  // Compared as a whole vector, so order and duplicates count as well as membership.
  std::vector<std::string> want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in LanCase's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const LanCase& c, std::ostream* os) { *os << c.name; }

class LanAddresses : public testing::TestWithParam<LanCase> {};

TEST_P(LanAddresses, BestFirst) {
  EXPECT_EQ(netif::LanAddresses(GetParam().hubHost, GetParam().interfaces), GetParam().want);
}

const std::vector<Interface> wiredAndWireless = {loopback, up("eth0", {{"10.0.0.5", 24}}),
                                                 up("wlan0", {{"192.168.1.20", 24}})};

INSTANTIATE_TEST_SUITE_P(
    Table, LanAddresses,
    testing::Values(
        // 100 for the hub's network beats 10 for 192.
        LanCase{"HubNetworkFirst", "10.0.0.9", wiredAndWireless, {"10.0.0.5", "192.168.1.20"}},
        LanCase{"NoHubHost192First", "", wiredAndWireless, {"192.168.1.20", "10.0.0.5"}},
        LanCase{"HubHostIsANameNoBonus", "quilmo.lan", wiredAndWireless, {"192.168.1.20", "10.0.0.5"}},
        LanCase{"HubOutsideEveryNetwork", "10.0.1.9", wiredAndWireless, {"192.168.1.20", "10.0.0.5"}},
        // 110 against 100: both bonuses add up.
        LanCase{"HubOn192Network",
                "192.168.1.40",
                {up("eth0", {{"10.1.1.1", 8}}), up("wlan0", {{"192.168.1.20", 24}})},
                {"192.168.1.20", "10.1.1.1"}},
        // The interface's own mask decides: /16 holds the hub, /24 would not.
        LanCase{"InterfaceMaskDecides",
                "192.168.7.40",
                {up("eth0", {{"192.168.1.20", 24}}), up("eth1", {{"192.168.2.20", 16}})},
                {"192.168.2.20", "192.168.1.20"}},
        // -40 for a VPN's 192 address sinks below a plain 10.x address (0).
        LanCase{"VpnDemoted",
                "",
                {up("vpn0", {{"192.168.100.2", 24}}), up("eth0", {{"10.0.0.5", 24}})},
                {"10.0.0.5", "192.168.100.2"}},
        // -50 and -40 for the demoted; the hub bonus still outweighs demotion (50 against 10).
        LanCase{"DemotedScoresKeepOrder",
                "172.16.5.1",
                {up("VirtualBox Host-Only", {{"10.9.0.1", 24}}), up("tailscale-lan", {{"192.168.50.1", 24}}),
                 up("vmware1", {{"172.16.5.2", 24}}), up("vEthernet (WSL)", {{"192.168.9.9", 24}}),
                 up("wlan0", {{"192.168.1.20", 24}})},
                {"172.16.5.2", "192.168.1.20", "192.168.50.1", "192.168.9.9", "10.9.0.1"}},
        // Not a private range: left out whatever the name; wg0 carries none of the words.
        LanCase{"TailscaleAddressLeftOutWgNotDemoted",
                "",
                {up("tailscale0", {{"100.101.102.103", 32}}), up("wg0", {{"10.8.0.2", 24}}),
                 up("eth0", {{"172.20.0.3", 16}})},
                {"10.8.0.2", "172.20.0.3"}},
        LanCase{"PrivateRangeBounds",
                "",
                {up("eth0", {{"172.15.255.1", 24},
                             {"172.16.0.1", 24},
                             {"172.31.255.1", 24},
                             {"172.32.0.1", 24},
                             {"192.167.1.1", 24},
                             {"192.169.1.1", 24},
                             {"11.0.0.1", 8},
                             {"9.255.255.1", 8}})},
                {"172.16.0.1", "172.31.255.1"}},
        LanCase{"NoPrivateAddressAtAll",
                "",
                {loopback,
                 up("eth0", {{"169.254.3.4", 16}, {"203.0.113.7", 24}, {"fd00::5", 64}, {"fe80::1", 64}})},
                {}},
        LanCase{"DownAndLoopbackNeverContribute",
                "10.0.0.9",
                {Interface{2, "eth0", false, false, true, {{"10.0.0.5", 24}}},
                 Interface{3, "lo-alias", true, true, false, {{"192.168.1.1", 24}}}},
                {}},
        LanCase{"AddressWithoutMaskSkipped",
                "",
                {up("eth0", {{"192.168.1.20", -1}, {"10.0.0.5", 8}})},
                {"10.0.0.5"}},
        LanCase{"MappedIPv4CountsAndMaskCoversItsTail",
                "10.0.0.9",
                {up("eth0", {{"::ffff:10.0.0.5", 120}, {"::ffff:10.0.1.5", 120}})},
                {"10.0.0.5", "10.0.1.5"}},
        LanCase{"GarbageSkipped", "", {up("eth0", {{"", 24}, {"10.0.0", 24}, {"10.0.0.5/24", 24}})}, {}},
        // Equal scores keep interface order, then address order; duplicates stay.
        LanCase{"StableAndDuplicatesKept",
                "",
                {up("eth0", {{"10.0.0.7", 24}, {"192.168.1.3", 24}, {"10.0.0.5", 24}}),
                 up("eth1", {{"192.168.1.2", 24}, {"10.0.0.7", 24}})},
                {"192.168.1.3", "192.168.1.2", "10.0.0.7", "10.0.0.5", "10.0.0.7"}},
        LanCase{"NoInterfaces", "10.0.0.9", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpInterfaces, UpNotLoopbackMulticastInSystemOrder) {
  // eth1 and tun0 each differ from eth0 in one flag, so each shows one condition alone; loopback
  // fails two, being neither multicast-capable nor allowed as loopback.
  std::vector<Interface> table = {
      loopback,
      Interface{2, "eth0", true, false, true, {{"10.0.0.5", 24}}},
      Interface{3, "eth1", false, false, true, {{"10.0.1.5", 24}}},         // down
      Interface{4, "tun0", true, false, false, {{"10.8.0.1", 24}}},         // no multicast
      Interface{5, "tailscale0", true, false, true, {{"100.64.0.1", 32}}},  // a VPN still counts
      Interface{6, "wlan0", true, false, true, {}},                         // addresses play no part
  };
  std::vector<std::string> names;
  for (const auto& i : netif::UpInterfaces(table)) names.push_back(i.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"eth0", "tailscale0", "wlan0"}));
}

// On this machine: only private IPv4 addresses come back, and no loopback one.
TEST(LanAddressesSystem, OnlyPrivateIPv4) {
  // Without a table argument the machine's own interfaces are read, so the test fixes no
  // addresses, just properties. A machine with no private address passes with an empty list.
  for (const auto& ip : netif::LanAddresses("")) {
    auto parsed = netif::ParseIP(ip);
    // Must stop the test on failure, since the next line dereferences parsed and reads its first
    // IPv4 byte.
    ASSERT_TRUE(parsed && parsed->Is4()) << ip;
    EXPECT_NE(parsed->V4()[0], 127) << ip;
  }
  for (const auto& i : netif::UpInterfaces()) EXPECT_FALSE(i.Loopback) << i.Name;
}

}  // namespace
