#pragma once
// Moves the test process into a network namespace of its own with only a loopback
// interface, so that the programs it starts can use fixed ports and can never reach
// the machine's real networks. Each test suite gets a namespace of its own, made at
// its first call: the files of one test program then never see each other's links,
// addresses or ports. Needs root (CI and the development machines run as root);
// elsewhere the tests that need it are skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace testsupport {

// A new network namespace for the calling thread, with its loopback interface up;
// threads started later inherit it. False when it cannot be made (not root).
inline bool NewPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = false;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP;
    ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return ok;
}

// The running test suite's namespace, made at its first call. Call it from the
// test's main thread (SetUpTestSuite, SetUp or the test itself).
inline bool EnterPrivateNetwork() {
  static const ::testing::TestSuite* madeFor = nullptr;
  static bool tried = false, ok = false;
  const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  if (!tried || suite != madeFor) {
    tried = true;
    madeFor = suite;
    ok = NewPrivateNetwork();
  }
  return ok;
}

// Adds a veth pair to the private namespace (entering it first if need be), gives
// `name` the addresses in order ("192.168.77.1/24"; the first of a network is its
// primary) and brings both ends up. The far end, `peer`, holds no address, so what
// is sent to any other address of those networks goes unanswered. A link already
// there is kept as it is. False outside a private namespace or on failure.
inline bool AddVethLink(const std::string& name, const std::string& peer,
                        std::initializer_list<const char*> addresses, bool multicast = false) {
  if (!EnterPrivateNetwork()) return false;
  if (if_nametoindex(name.c_str()) != 0) return true;
  std::string cmd = "ip link add " + name + " type veth peer name " + peer;
  for (const char* a : addresses) cmd += std::string(" && ip addr add ") + a + " dev " + name;
  cmd +=
      " && ip link set " + peer + " up && ip link set " + name + (multicast ? " multicast on" : "") + " up";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace testsupport

#define REQUIRE_PRIVATE_NETWORK()                                       \
  do {                                                                  \
    if (!testsupport::EnterPrivateNetwork())                            \
      GTEST_SKIP() << "needs root to make a private network namespace"; \
  } while (0)
