/*
 * Opens TCP listeners and turns socket addresses into text. openListener tries a wildcard host as
 * dual-stack IPv6 with IPv4 as the fallback, and sends any other host through resolve. tryListen
 * makes each attempt and hands back the failing call with its errno, from which listenError builds
 * the message. raiseFileLimit stands apart and works on the process's limits.
 */
#include "httpd/listen.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "common/fd.hpp"
#include "common/netaddr.hpp"
#include "common/text.hpp"

namespace httpd {
namespace {

// Error texts in the lower-case form of the system's messages ("address already in use").
std::string errnoText(int err) { return common::LowerFirst(std::generic_category().message(err)); }

common::Error listenError(const std::string& addr, const char* call, int err) {
  return common::Error("listen tcp " + addr + ": " + call + ": " + errnoText(err),
                       std::error_code(err, std::generic_category()));
}

// ss has room for either family; len is the size in use, which bind is given.
struct Address {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family() const { return ss.ss_family; }
};

Address wildcard(int family, int port) {
  Address a;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    a.len = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&a.ss);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    in->sin_port = htons(static_cast<uint16_t>(port));
    a.len = sizeof(sockaddr_in);
  }
  return a;
}

// Resolves a literal or a name; numeric hosts never reach a resolver.
common::Result<Address> resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is already a number, so AI_NUMERICSERV keeps getaddrinfo from looking up service
  // names.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) {
    std::string why = (rc == EAI_NONAME || rc == EAI_NODATA) ? "no such host" : gai_strerror(rc);
    return common::Error("listen tcp: lookup " + host + ": " + common::LowerFirst(why));
  }
  const addrinfo* pick = nullptr;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
    if (!pick && ai->ai_family == AF_INET6) pick = ai;
  }
  Address a;
  if (pick) {
    // ai_addr belongs to the list, so it is copied out before freeaddrinfo.
    std::memcpy(&a.ss, pick->ai_addr, pick->ai_addrlen);
    a.len = pick->ai_addrlen;
  }
  freeaddrinfo(list);
  if (!pick) return common::Error("listen tcp: lookup " + host + ": no suitable address");
  return a;
}

// One attempt on one address; `dualStack` clears IPV6_V6ONLY. The failing call and
// its errno come back so the caller can decide on a fallback.
struct Attempt {
  common::Fd fd;  // listening, or invalid after a failure
  const char* call = nullptr;
  int err = 0;
};

// Each failure returns at once with the call's name; errno is copied into the result before s is
// destroyed, since cleanup could change it.
Attempt tryListen(const Address& a, bool dualStack) {
  common::Fd s(::socket(a.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!s.Valid()) return {{}, "socket", errno};
  int on = 1, off = 0;
  // IPV6_V6ONLY has to be cleared before bind; the system's default may be on, which would shut
  // IPv4 clients out.
  if (dualStack && ::setsockopt(s.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
    return {{}, "setsockopt", errno};
  // Lets a restarted dashboard bind while connections of the previous run linger in
  // TIME_WAIT; a port that another socket listens on still fails.
  if (::setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return {{}, "setsockopt", errno};
  if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0) return {{}, "bind", errno};
  // The kernel caps the backlog at net.core.somaxconn.
  if (::listen(s.Get(), 4096) != 0) return {{}, "listen", errno};
  return {std::move(s), nullptr, 0};
}

// IPv6 unusable on this machine, as opposed to a real failure such as a port in use.
bool noIPv6(const Attempt& at) {
  // ENOPROTOOPT counts only when it comes from setsockopt. EADDRINUSE is not listed, so a taken
  // port is reported instead of being tried again on IPv4.
  return at.err == EAFNOSUPPORT || at.err == EPROTONOSUPPORT || at.err == EADDRNOTAVAIL ||
         (at.call && std::strcmp(at.call, "setsockopt") == 0 && at.err == ENOPROTOOPT);
}

}  // namespace

std::string formatSockaddr(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return common::JoinHostPort(buf, ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    int port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buf, sizeof buf);
      return common::JoinHostPort(buf, port);
    }
    inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    std::string host = buf;
    char ifname[IF_NAMESIZE] = {};
    // A link-local address is ambiguous without its interface; the number is written when no name
    // is found for the index.
    if (in6->sin6_scope_id != 0) {
      if (if_indextoname(in6->sin6_scope_id, ifname))
        host += std::string("%") + ifname;
      else
        host += "%" + std::to_string(in6->sin6_scope_id);
    }
    return common::JoinHostPort(host, port);
  }
  return "?";
}

common::Result<ListenSocket> openListener(const std::string& hostIn, int port) {
  std::string host = hostIn;
  // getaddrinfo takes an IPv6 literal without brackets, so "[::1]" becomes "::1"; "[]" becomes
  // empty and thus a wildcard.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Checked before wildcard narrows the port to 16 bits, where 65536 would turn into 0 and bind
  // some free port.
  if (port < 0 || port > 65535)
    return common::Error("listen tcp: address " + std::to_string(port) + ": invalid port");
  const std::string shown = common::JoinHostPort(host, port);

  Attempt at;
  bool v6 = false;
  std::string addrText = shown;
  if (host.empty() || host == "0.0.0.0" || host == "::") {
    at = tryListen(wildcard(AF_INET6, port), true);
    v6 = at.fd.Valid();
    // The second attempt replaces the first, so an error then reports the IPv4 failure; v6 is
    // already false.
    if (!at.fd.Valid() && noIPv6(at)) at = tryListen(wildcard(AF_INET, port), false);
  } else {
    auto addr = resolve(host, port);
    if (!addr) return addr.error();
    addrText = formatSockaddr(reinterpret_cast<const sockaddr*>(&addr->ss));
    v6 = addr->family() == AF_INET6;
    at = tryListen(*addr, false);
  }
  if (!at.fd.Valid()) return listenError(addrText, at.call, at.err);

  // Port 0 lets the kernel choose, so address and port are read back from the socket rather than
  // taken from the arguments.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(at.fd.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
    return listenError(addrText, "getsockname", errno);
  ListenSocket ls;
  ls.Fd = std::move(at.fd);
  ls.V6 = v6;
  ls.Addr = formatSockaddr(reinterpret_cast<const sockaddr*>(&ss));
  ls.Port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                     : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return ls;
}

void raiseFileLimit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit rl{};
    // Ends here if the limit cannot be read or the soft one has reached the hard one; call_once
    // still counts this as done, so later calls do not retry.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
    rlim_t want = rl.rlim_max;
    if (want == RLIM_INFINITY) {
      // Linux refuses an infinite file limit; its ceiling is fs.nr_open.
      unsigned long nrOpen = 0;
      std::ifstream("/proc/sys/fs/nr_open") >> nrOpen;
      if (nrOpen == 0) return;
      want = nrOpen;
    }
    rl.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &rl);
  });
}

}  // namespace httpd
