// Which networks the sweep covers: the private IPv4 /24s of the up, non-loopback
// interfaces, read from the system or from a table that tests supply.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "discover/discover.hpp"

namespace discover {

namespace {

// The IPv4 octets of an address that carries a mask ("ip/prefix"), also from the
// IPv4-mapped IPv6 form; nothing for IPv6 proper, bare addresses or bad text.
std::optional<std::array<uint8_t, 4>> maskedIPv4(const std::string& addr) {
  auto slash = addr.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string ip = addr.substr(0, slash);
  std::array<uint8_t, 4> v4{};
  if (inet_pton(AF_INET, ip.c_str(), v4.data()) == 1) return v4;
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(v4.data(), v6.s6_addr + 12, 4);
    return v4;
  }
  return std::nullopt;
}

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16; link-local, shared (CGNAT) and
// public space are other people's networks.
bool isPrivate(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

int prefixLength(const sockaddr* mask) {
  const uint8_t* bytes = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    bytes = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(bytes[i]);
  return bits;
}

std::string addressText(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  const void* src = addr->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
  if (!inet_ntop(addr->sa_family, src, buf, sizeof buf)) return {};
  return buf;
}

// The link an entry belongs to: getifaddrs names IPv4 addresses by their label,
// which may be an alias such as "eth0:1".
unsigned linkIndex(const std::string& name) {
  if (unsigned i = if_nametoindex(name.c_str())) return i;
  auto colon = name.find(':');
  return colon == std::string::npos ? 0 : if_nametoindex(name.substr(0, colon).c_str());
}

}  // namespace

std::string Subnet::String() const {
  return std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + ".0/24";
}

std::string Subnet::Host(int last) const {
  return std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + "." + std::to_string(last);
}

common::Result<std::vector<Interface>> systemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return common::Error::FromErrno("list network interfaces", errno);

  // Interfaces by link index (the system's order), addresses in listing order.
  std::map<std::pair<unsigned, std::string>, Interface> byLink;
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    std::string name = e->ifa_name ? e->ifa_name : "";
    unsigned index = linkIndex(name);
    std::string linkName = name.substr(0, name.find(':'));
    Interface& iface = byLink[{index, index ? std::string() : name}];
    if (iface.Name.empty()) {
      iface.Name = linkName;
      iface.Up = e->ifa_flags & IFF_UP;
      iface.Loopback = e->ifa_flags & IFF_LOOPBACK;
    }
    if (!e->ifa_addr || (e->ifa_addr->sa_family != AF_INET && e->ifa_addr->sa_family != AF_INET6)) continue;
    std::string text = addressText(e->ifa_addr);
    if (text.empty()) continue;
    if (e->ifa_netmask) text += "/" + std::to_string(prefixLength(e->ifa_netmask));
    iface.Addrs.push_back(std::move(text));
  }
  freeifaddrs(list);

  std::vector<Interface> out;
  out.reserve(byLink.size());
  for (auto& [key, iface] : byLink) out.push_back(std::move(iface));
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
