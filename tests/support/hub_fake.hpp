#pragma once
// A fake hub on loopback for the hub client's tests: every accepted connection
// reads one command up to its NUL and then runs the test's behaviour, which
// writes whatever bytes it likes (or nothing) before the connection is closed.
// It records the commands received and the most connections open at once.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

class FakeHub {
 public:
  // Writes the reply (or does nothing) on the connection `fd`; the command has
  // already been read.
  using Behaviour = std::function<void(int fd, const std::string& command)>;

  explicit FakeHub(Behaviour b, bool ipv6 = false) : behaviour_(std::move(b)) {
    listenFd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ok_ = ok_ && ::listen(listenFd_, 64) == 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ok_) acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~FakeHub() {
    stop_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    if (acceptor_.joinable()) acceptor_.join();
    std::lock_guard lk(m_);
    for (auto& t : workers_) t.join();
  }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int maxOpen() const { return maxOpen_; }

  std::vector<std::string> commands() const {
    std::lock_guard lk(m_);
    return commands_;
  }

  // Waits until at least n commands have arrived or the time is up.
  bool waitCommands(std::size_t n, std::chrono::milliseconds within) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, within, [&] { return commands_.size() >= n; });
  }

  // Behaviours.
  static Behaviour Reply(std::string bytes) {
    return [bytes](int fd, const std::string&) { writeAll(fd, bytes); };
  }
  // Accepts and reads but never answers; returns when the client hangs up.
  static Behaviour Silent() {
    return [](int fd, const std::string&) { waitHangUp(fd, std::chrono::seconds(10)); };
  }

  static void writeAll(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  static void waitHangUp(int fd, std::chrono::milliseconds most) {
    pollfd p{fd, POLLIN, 0};
    char c[256];
    const auto end = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 50) > 0 && ::recv(fd, c, sizeof c, 0) <= 0) return;
    }
  }

 private:
  void acceptLoop() {
    while (!stop_) {
      int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      std::lock_guard lk(m_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    const int open = ++open_;
    for (int m = maxOpen_; open > m && !maxOpen_.compare_exchange_weak(m, open);) {
    }
    std::string cmd;
    char c;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0 && ::recv(fd, &c, 1, 0) == 1) {
      cmd.push_back(c);
      if (c == '\0') break;
    }
    {
      std::lock_guard lk(m_);
      commands_.push_back(cmd);
    }
    cv_.notify_all();
    behaviour_(fd, cmd);
    --open_;
    ::close(fd);
  }

  Behaviour behaviour_;
  int listenFd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> maxOpen_{0};
  std::thread acceptor_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> commands_;
  std::vector<std::thread> workers_;
};

// A loopback port with nothing listening on it, for as long as this lives: the port
// stays bound (a connection to it is refused), so no other program can take it.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace hubtest
