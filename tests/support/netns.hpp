#pragma once
// Moves the test process into a network namespace of its own with only a loopback
// interface, so that the programs it starts can use fixed ports and can never reach
// the machine's real networks. Needs root (CI and the development machines run as
// root); elsewhere the tests that need it are skipped.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace testsupport {

inline bool EnterPrivateNetwork() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (unshare(CLONE_NEWNET) != 0) return;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
      ifr.ifr_flags |= IFF_UP;
      ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(fd);
  });
  return ok;
}

}  // namespace testsupport

#define REQUIRE_PRIVATE_NETWORK()                                             \
  do {                                                                        \
    if (!testsupport::EnterPrivateNetwork())                                  \
      GTEST_SKIP() << "needs root to make a private network namespace";       \
  } while (0)
