// The system-call helpers against what makes a plain read or write come back early:
// a signal that interrupts it (EINTR when nothing had moved yet, else a short count)
// and a file that never ends.

#include "common/sys.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace {

std::atomic<int> interrupts{0};

// SIGUSR1 with a handler that asks for no restart, for as long as it lives, so that a
// blocked read or write of the thread it is sent to comes back.
class Interrupting {
 public:
  Interrupting() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { interrupts.fetch_add(1); };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, &old_);
  }
  ~Interrupting() { ::sigaction(SIGUSR1, &old_, nullptr); }
  Interrupting(const Interrupting&) = delete;
  Interrupting& operator=(const Interrupting&) = delete;

 private:
  struct sigaction old_ {};
};

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      Read = common::Fd(fds[0]);
      Write = common::Fd(fds[1]);
    }
  }
  common::Fd Read, Write;
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// 4 MiB through a 64 KiB pipe read slowly: the writer waits in write(2) most of
// the time, and a signal there cuts the write short or, before its first byte,
// fails it with EINTR.
TEST(Sys, WriteAllGoesOnAfterInterruptedAndShortWrites) {
  Interrupting on;
  Pipe p;
  ASSERT_TRUE(p.Read.Valid());
  const std::string data = pattern(std::size_t{4} << 20);
  common::Error err;
  std::size_t written = 0;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    err = common::WriteAll(p.Write.Get(), data, "pipe", &written);
    done = true;
    p.Write.Reset();  // the end of the data for the reader
  });
  const int before = interrupts.load();
  std::string got;
  char buf[4096];
  for (ssize_t n = 1; n > 0;) {
    if (!done) ::pthread_kill(writer.native_handle(), SIGUSR1);
    n = ::read(p.Read.Get(), buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes of " << data.size();
  EXPECT_GT(interrupts.load(), before);
}

// A reader waiting on an empty pipe is interrupted before each piece arrives.
TEST(Sys, ReadAllGoesOnAfterInterruptedReads) {
  Interrupting on;
  Pipe p;
  ASSERT_TRUE(p.Read.Valid());
  common::Error err;
  std::string got;
  std::thread reader([&] { err = common::ReadAll(p.Read.Get(), got, "pipe"); });
  const int before = interrupts.load();
  std::string sent;
  // Each pause gives the reader time to wait in read(2) again; data sent at once
  // after the signal could reach it first and hide the interruption.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string piece = "piece " + std::to_string(i) + "\n";
    ASSERT_FALSE(common::WriteAll(p.Write.Get(), piece, "pipe"));
    sent += piece;
  }
  p.Write.Reset();
  reader.join();
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(got, sent);
  EXPECT_GT(interrupts.load(), before);
}

// A device that never ends (a FIFO fed forever, /dev/zero) must not hold the reader.
TEST(Sys, ReadAllStopsAtItsLimit) {
  auto fd = common::Open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(fd.ok()) << fd.error().Message();
  std::string out;
  const common::Error err = common::ReadAll(fd->Get(), out, "/dev/zero", 100000);
  EXPECT_TRUE(err.Is(std::make_error_code(std::errc::file_too_large))) << err.Message();
  EXPECT_EQ(err.Message().rfind("read /dev/zero: ", 0), 0u) << err.Message();
  EXPECT_GT(out.size(), 100000u);
}

}  // namespace
