// The names this machine goes by: its host name and, when the resolver knows one,
// its fully qualified name.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostinfo/hostinfo.hpp"

namespace hostinfo {

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::vector<std::string> MachineNames() {
  std::string host = HostName();
  if (host.empty()) return {};
  std::vector<std::string> names{host};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
    if (res && res->ai_canonname && names[0] != res->ai_canonname) names.emplace_back(res->ai_canonname);
    freeaddrinfo(res);
  }
  return names;
}

}  // namespace hostinfo
