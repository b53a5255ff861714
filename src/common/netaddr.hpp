#pragma once
// Address texts and ranges that several packages agree on.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// "host:port", with an IPv6 literal in brackets ("[::1]:8484").
inline std::string JoinHostPort(std::string_view host, int port) {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16: the home network's ranges.
// Link-local, shared (CGNAT) and public space are other people's networks.
constexpr bool IsPrivateIPv4(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

}  // namespace common
