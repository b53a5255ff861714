// Which networks the sweep covers: the private IPv4 /24s of the up, non-loopback
// interfaces, read from the system or from a table that tests supply.

#include <algorithm>
#include <array>

#include "discover/discover.hpp"
#include "hostinfo/netif.hpp"

namespace discover {

namespace {

// The IPv4 octets of an address that carries a mask ("ip/prefix"), also from the
// IPv4-mapped IPv6 form; nothing for IPv6 proper, bare addresses or bad text.
std::optional<std::array<uint8_t, 4>> maskedIPv4(const std::string& addr) {
  auto slash = addr.find('/');
  if (slash == std::string::npos) return std::nullopt;
  auto ip = hostinfo::ParseIP(std::string_view(addr).substr(0, slash));
  if (!ip || !ip->Is4()) return std::nullopt;
  return ip->V4();
}

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16; link-local, shared (CGNAT) and
// public space are other people's networks.
bool isPrivate(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

}  // namespace

std::string Subnet::String() const {
  return std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + ".0/24";
}

std::string Subnet::Host(int last) const {
  return std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + "." + std::to_string(last);
}

common::Result<std::vector<Interface>> systemInterfaces() {
  auto listed = hostinfo::systemInterfaces();
  if (!listed) return listed.error();
  std::vector<Interface> out;
  out.reserve(listed->size());
  for (const auto& link : *listed) {
    Interface& iface = out.emplace_back(Interface{link.Name, link.Up, link.Loopback, {}});
    for (const auto& a : link.Addrs)
      iface.Addrs.push_back(a.Prefix < 0 ? a.IP : a.IP + "/" + std::to_string(a.Prefix));
  }
  return out;
}

std::vector<Subnet> localSubnets() {
  auto interfaces = systemInterfaces();
  return localSubnets(interfaces ? *interfaces : std::vector<Interface>{});
}

std::vector<Subnet> localSubnets(const std::vector<Interface>& interfaces) {
  std::vector<Subnet> out;
  for (const auto& iface : interfaces) {
    if (!iface.Up || iface.Loopback) continue;
    for (const auto& addr : iface.Addrs) {
      auto ip = maskedIPv4(addr);
      if (!ip || !isPrivate(*ip)) continue;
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
