#pragma once
// Listening sockets opened with plain system calls, so that the failing call can be
// named in the error ("listen tcp 0.0.0.0:8484: bind: address already in use"), and
// the socket address texts used in errors and in Request::remote.

#include <sys/socket.h>

#include <string>

#include "common/error.hpp"
#include "common/fd.hpp"

namespace httpd {

struct ListenSocket {
  common::Fd Fd;     // non-blocking, close-on-exec, listening
  bool V6 = false;   // AF_INET6 (possibly dual-stack) rather than AF_INET
  int Port = 0;      // the port actually bound
  std::string Addr;  // the bound address as "ip:port" / "[ip]:port"
};

// Opens a TCP listener on host:port. A wildcard host ("", "0.0.0.0", "::") gets one
// IPv6 socket that also takes IPv4 where the system allows it, else an IPv4 socket.
// A name is resolved and its first IPv4 address (else its first address) is used.
common::Result<ListenSocket> openListener(const std::string& host, int port);

// "1.2.3.4:80", "[::1]:80" (with "%zone" where set); IPv4-mapped IPv6 addresses are
// written as IPv4, as a dual-stack listener reports IPv4 peers that way.
std::string formatSockaddr(const sockaddr* sa);

// Raises the soft limit of open files to the hard limit, once per process.
void raiseFileLimit();

}  // namespace httpd
