/*
 * Turns interface listings into a ranked list of private IPv4 addresses, and filters the same kind
 * of listing for multicast use. Each accepted address becomes a candidate whose score is the sum
 * of independent rules, and a sort by that score gives the order returned. The overloads without a
 * list fetch the system's interfaces and hand them to the overload that does the work; when the
 * listing fails, its error is dropped and the result is empty.
 */
#include "netif/lanaddr.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/ascii.hpp"
#include "common/netaddr.hpp"

namespace netif {

namespace {

// One candidate address of a single call.
struct cand {
  std::string ip;
  int score = 0;
};

using v4 = std::array<uint8_t, 4>;

// Whether `ip` lies in the network of `addr` under a prefix of `bits` (0 to 32).
bool sameNetwork(const v4& addr, int bits, const v4& ip) {
  uint32_t a = uint32_t(addr[0]) << 24 | uint32_t(addr[1]) << 16 | uint32_t(addr[2]) << 8 | addr[3];
  uint32_t b = uint32_t(ip[0]) << 24 | uint32_t(ip[1]) << 16 | uint32_t(ip[2]) << 8 | ip[3];
  // Shifting a 32-bit value by 32 is undefined, so both ends are handled apart: 0 or less gives an
  // empty mask, under which every address matches, and 32 or more compares all the bits. 24 gives
  // 0xFFFFFF00.
  uint32_t mask = bits <= 0 ? 0 : bits >= 32 ? ~uint32_t{0} : ~uint32_t{0} << (32 - bits);
  return (a & mask) == (b & mask);
}

// Names of VPN and virtual adapters, whose addresses a phone can rarely reach.
bool demoted(std::string name) {
  name = common::LowerASCII(std::move(name));
  for (std::string_view w : {"vpn", "wireguard", "tailscale", "virtual", "vethernet", "vmware"})
    if (name.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

std::vector<std::string> LanAddresses(const std::string& hubHost, const std::vector<Interface>& interfaces) {
  std::optional<v4> hub;
  if (auto ip = netif::ParseIP(hubHost); ip && ip->Is4()) hub = ip->V4();

  std::vector<cand> cands;
  for (const auto& iface : interfaces) {
    if (!iface.Up || iface.Loopback) continue;
    bool down = demoted(iface.Name);
    for (const auto& a : iface.Addrs) {
      if (a.Prefix < 0) continue;
      auto ip = netif::ParseIP(a.IP);
      if (!ip || !ip->Is4() || !common::IsPrivateIPv4(ip->V4())) continue;
      // A mask written for the IPv4-mapped form covers the 96 bits before the address too.
      bool mapped = a.IP.find(':') != std::string::npos;
      int bits = mapped ? a.Prefix - 96 : a.Prefix;
      cand c{ip->String(), 0};
      // The adjustments add up: a VPN adapter on the hub's network in 192.x gets 100 + 10 - 50 =
      // 60, still ahead of an ordinary 192.x address with 10.
      if (hub && sameNetwork(ip->V4(), bits, *hub)) c.score += 100;
      if (ip->V4()[0] == 192) c.score += 10;
      if (down) c.score -= 50;
      cands.push_back(std::move(c));
    }
  }
  std::stable_sort(cands.begin(), cands.end(),
                   [](const cand& a, const cand& b) { return a.score > b.score; });

  std::vector<std::string> out;
  out.reserve(cands.size());
  for (auto& c : cands) out.push_back(std::move(c.ip));
  return out;
}

std::vector<std::string> LanAddresses(const std::string& hubHost) {
  auto list = netif::SystemInterfaces();
  if (!list) return {};
  return LanAddresses(hubHost, *list);
}

std::vector<Interface> UpInterfaces(const std::vector<Interface>& interfaces) {
  std::vector<Interface> out;
  for (const auto& iface : interfaces)
    if (iface.Up && !iface.Loopback && iface.Multicast) out.push_back(iface);
  return out;
}

std::vector<Interface> UpInterfaces() {
  auto list = netif::SystemInterfaces();
  if (!list) return {};
  return UpInterfaces(*list);
}

}  // namespace netif
