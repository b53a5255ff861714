// Which networks the sweep covers: the private IPv4 /24s of the up, non-loopback
// interfaces, read from the system or from a table that tests supply.

#include <algorithm>
#include <array>

#include "common/netaddr.hpp"
#include "discover/discover.hpp"
#include "netif/netif.hpp"

namespace discover {

namespace {

// The IPv4 octets of an address listed with a mask, also from the IPv4-mapped IPv6
// form; nothing for IPv6 proper, addresses without a mask or bad text.
std::optional<std::array<uint8_t, 4>> maskedIPv4(const netif::Address& addr) {
  if (addr.Prefix < 0) return std::nullopt;
  auto ip = netif::ParseIP(addr.IP);
  if (!ip || !ip->Is4()) return std::nullopt;
  return ip->V4();
}

}  // namespace

std::string Subnet::String() const {
  return std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + ".0/24";
}

std::string Subnet::Host(int last) const {
  return std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + "." + std::to_string(last);
}

std::vector<Subnet> localSubnets() {
  auto interfaces = netif::SystemInterfaces();
  return localSubnets(interfaces ? *interfaces : std::vector<netif::Interface>{});
}

std::vector<Subnet> localSubnets(const std::vector<netif::Interface>& interfaces) {
  std::vector<Subnet> out;
  for (const auto& iface : interfaces) {
    if (!iface.Up || iface.Loopback) continue;
    for (const auto& addr : iface.Addrs) {
      auto ip = maskedIPv4(addr);
      if (!ip || !common::IsPrivateIPv4(*ip)) continue;
      // Always the /24 around our own address, whatever the real prefix: a /16
      // would be 65 534 probes, and a /25 still sits inside its /24.
      Subnet net{(*ip)[0], (*ip)[1], (*ip)[2]};
      if (std::find(out.begin(), out.end(), net) == out.end()) out.push_back(net);
    }
  }
  // Home networks are nearly always 192.168.x.0; sweep those before the rest.
  std::stable_sort(out.begin(), out.end(),
                   [](const Subnet& a, const Subnet& b) { return a.A == 192 && b.A != 192; });
  return out;
}

}  // namespace discover
