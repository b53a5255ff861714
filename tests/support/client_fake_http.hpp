#pragma once
// A stand-in for a running dashboard on 127.0.0.1: answers each request with a
// canned reply chosen by its target, can trickle a reply slowly, or never answer.
// Everything it does ends when it is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

struct Reply {
  std::string raw;        // the whole response as sent; empty: never answer, keep the connection open
  std::size_t chunk = 0;  // when not 0: send this many bytes at a time...
  std::chrono::milliseconds pause{0};  // ...with this pause between them
};

inline std::string Answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class FakeHTTP {
 public:
  // port 0 picks a free one; a fixed port suits a private network namespace.
  explicit FakeHTTP(std::function<Reply(const std::string& target)> answer, int port = 0)
      : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeHTTP() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
    close(fd_);
  }
  FakeHTTP(const FakeHTTP&) = delete;
  FakeHTTP& operator=(const FakeHTTP&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request targets seen so far.
  std::vector<std::string> Targets() {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
    }
  }
  // One request per connection, served in turn: the clients under test send one.
  void serve(int c) {
    std::string req;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (req.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end && !stop_) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp = req.find(' ');
    const std::string target =
        sp == std::string::npos ? "" : req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
    {
      std::lock_guard lock(mu_);
      targets_.push_back(target);
    }
    Reply r = answer_(target);
    if (r.raw.empty()) {
      held_.push_back(c);
      return;
    }
    const std::size_t chunk = r.chunk ? r.chunk : r.raw.size();
    for (std::size_t at = 0; at < r.raw.size() && !stop_; at += chunk) {
      if (at > 0) std::this_thread::sleep_for(r.pause);
      if (send(c, r.raw.data() + at, std::min(chunk, r.raw.size() - at), MSG_NOSIGNAL) < 0) break;
    }
    close(c);
  }

  std::function<Reply(const std::string&)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;  // connections that are never answered; only the loop touches it
  std::mutex mu_;
  std::vector<std::string> targets_;
};

}  // namespace clienttest
