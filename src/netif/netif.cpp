/*
 * Turns the system's linked list of interface addresses into one record per interface, and
 * converts IP addresses between text and a 16-byte form. The listing yields an entry per address,
 * so entries are grouped by interface index while the list is alive, and everything kept is copied
 * before it is freed. IPv4 and IPv6 share the byte form, with IPv4 marked by a fixed prefix that
 * the parser writes and the other methods test.
 */
#include "netif/netif.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

namespace netif {

namespace {

constexpr std::array<uint8_t, 12> v4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int maskBits(const sockaddr* mask) {
  const uint8_t* p = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
    n = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(p[i]);
  return bits;
}

std::optional<Address> netAddr(const ifaddrs& e) {
  const sockaddr* a = e.ifa_addr;
  if (!a || (a->sa_family != AF_INET && a->sa_family != AF_INET6)) return std::nullopt;
  char buf[INET6_ADDRSTRLEN] = {};
  const void* raw = a->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  if (!inet_ntop(a->sa_family, raw, buf, sizeof buf)) return std::nullopt;
  // Only a mask of the address's own family means anything.
  int prefix = e.ifa_netmask && e.ifa_netmask->sa_family == a->sa_family ? maskBits(e.ifa_netmask) : -1;
  return Address{buf, prefix};
}

}  // namespace

common::Result<std::vector<Interface>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return common::Error::FromErrno("list network interfaces", errno);

  std::map<unsigned, Interface> byIndex;
  for (const ifaddrs* e = list; e; e = e->ifa_next) {
    if (!e->ifa_name) continue;
    std::string name(e->ifa_name);
    // Without a colon, find returns npos and substr keeps the whole name.
    name = name.substr(0, name.find(':'));
    unsigned index = if_nametoindex(name.c_str());
    if (index == 0) continue;  // gone since the listing
    auto [it, fresh] = byIndex.try_emplace(index);
    Interface& iface = it->second;
    // Name and flags come from the first entry seen for an index; later entries only add
    // addresses.
    if (fresh) {
      iface.Index = static_cast<int>(index);
      iface.Name = name;
      iface.Up = e->ifa_flags & IFF_UP;
      iface.Loopback = e->ifa_flags & IFF_LOOPBACK;
      iface.Multicast = e->ifa_flags & IFF_MULTICAST;
    }
    // Entries without an IP address, such as link-layer ones, add nothing here, but their
    // interface is still listed.
    if (auto a = netAddr(*e)) iface.Addrs.push_back(std::move(*a));
  }
  freeifaddrs(list);

  std::vector<Interface> out;
  out.reserve(byIndex.size());
  for (auto& [index, iface] : byIndex) out.push_back(std::move(iface));
  return out;
}

bool IP::Is4() const { return std::memcmp(Bytes.data(), v4InV6Prefix.data(), v4InV6Prefix.size()) == 0; }

std::array<uint8_t, 4> IP::V4() const { return {Bytes[12], Bytes[13], Bytes[14], Bytes[15]}; }

// The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
bool IP::IsLinkLocal6() const { return !Is4() && Bytes[0] == 0xfe && (Bytes[1] & 0xc0) == 0x80; }

std::string IP::String() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (Is4()) return inet_ntop(AF_INET, Bytes.data() + 12, buf, sizeof buf) ? buf : "";
  return inet_ntop(AF_INET6, Bytes.data(), buf, sizeof buf) ? buf : "";
}

std::optional<IP> ParseIP(std::string_view text) {
  std::string s(text);
  IP ip;
  if (inet_pton(AF_INET, s.c_str(), ip.Bytes.data() + 12) == 1) {
    std::memcpy(ip.Bytes.data(), v4InV6Prefix.data(), v4InV6Prefix.size());
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.Bytes.data()) == 1) return ip;
  return std::nullopt;
}

}  // namespace netif
