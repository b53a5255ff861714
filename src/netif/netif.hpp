#pragma once
// The machine's network interfaces as the system lists them, in a form that tests
// can write out as a table, and the address parsing their readers share.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace netif {

// One address of an interface: the address text and its network prefix length,
// or -1 for an address listed without a network mask.
struct Address {
  std::string IP;
  int Prefix = -1;
};

// One network interface: index, name and flags as the system gives them, and its
// addresses in the system's order.
struct Interface {
  int Index = 0;
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  bool Multicast = false;
  std::vector<Address> Addrs;
};

using InterfaceLister = std::function<common::Result<std::vector<Interface>>()>;

// The machine's interfaces (getifaddrs) ordered by interface index; IPv4 alias
// labels ("eth0:1") are folded into their interface.
common::Result<std::vector<Interface>> SystemInterfaces();

// An IP address in 16-byte form; IPv4 addresses are held IPv4-mapped.
struct IP {
  std::array<uint8_t, 16> Bytes{};

  // True for IPv4, also when written in the IPv4-mapped IPv6 form.
  bool Is4() const;
  // The four octets of an IPv4 address (meaningful only when Is4).
  std::array<uint8_t, 4> V4() const;
  // IPv6 link-local unicast, fe80::/10.
  bool IsLinkLocal6() const;
  // Dotted decimal for IPv4, the usual compressed text for IPv6.
  std::string String() const;
};

// A literal IPv4 or IPv6 address (no zone, no brackets, no host names).
std::optional<IP> ParseIP(std::string_view text);

}  // namespace netif
