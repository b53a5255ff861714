#pragma once
// A small file system of the test's own: a child process enters a private mount
// namespace, mounts a tmpfs of the given size on a folder and runs the test's body
// there, so that the body may fill it up or remount it read-only without touching
// the machine. The body reports its first failed check through `fail`, which ends
// the child; a reason starting with "skip:" means the machine cannot host the test.

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace testsupport {

using FailFn = std::function<void(const std::string& why)>;

// Runs body(fail) in a child with a tmpfs of `size` (a mount option such as "64k")
// mounted on `folder`. Returns "" when the body returned, else the reason given.
inline std::string InPrivateTmpfs(const std::string& folder, const std::string& size,
                                  const std::function<void(const FailFn&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    FailFn fail = [&](const std::string& why) {
      (void)!::write(fds[1], why.data(), why.size());
      ::_exit(1);
    };
    if (::getuid() != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("skip: no user namespace");
      const std::string map = "0 " + std::to_string(::getuid()) + " 1";
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << map;
    } else if (::unshare(CLONE_NEWNS) != 0) {
      fail("skip: no mount namespace");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      fail("skip: cannot mount a tmpfs");
    body(fail);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string why;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (why.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    why = "the child ended with status " + std::to_string(status);
  return why;
}

// Remounts the tmpfs on `folder` read-only or writable again; false on failure.
inline bool RemountTmpfs(const std::string& folder, bool readOnly) {
  return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

}  // namespace testsupport

// Runs the body (a lambda, which may hold commas) as InPrivateTmpfs does, skipping
// the test when the machine cannot host it and failing it with the body's reason.
#define RUN_IN_PRIVATE_TMPFS(folder, size, ...)                                     \
  do {                                                                              \
    const std::string why = testsupport::InPrivateTmpfs(folder, size, __VA_ARGS__); \
    if (why.rfind("skip:", 0) == 0) GTEST_SKIP() << why;                            \
    EXPECT_EQ(why, "");                                                             \
  } while (0)
