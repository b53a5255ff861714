// The names this machine goes by: its host name and, when the resolver knows one,
// its fully qualified name.

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostinfo/hostinfo.hpp"

namespace hostinfo {

std::vector<std::string> MachineNames() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return {};
  std::vector<std::string> names{buf};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(buf, nullptr, &hints, &res) == 0) {
    if (res && res->ai_canonname && names[0] != res->ai_canonname) names.emplace_back(res->ai_canonname);
    freeaddrinfo(res);
  }
  return names;
}

}  // namespace hostinfo
