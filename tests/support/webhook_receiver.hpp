/*
 * Listens on a loopback socket and records HTTP requests so that a test can check what was posted.
 * The constructor binds and starts a thread, which accepts a connection, parses the request,
 * replies and appends a Hit to a shared list. The test's thread reads that list through Hits, or
 * sleeps in WaitFor until the receiver thread signals a match. A mutex guards the list, while the
 * stop flag and the reply status are atomics. Destruction sets the flag and joins the thread
 * before closing the socket.
 */
#pragma once
// A small HTTP receiver of webhooks on 127.0.0.1: takes each request whole (headers
// and a Content-Length body), answers it with the status of the moment, and keeps it
// for the test to wait for. One connection at a time, each read bounded.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii.hpp"

namespace testsupport {

class WebhookReceiver {
 public:
  struct Hit {
    std::string Method, Target, Body;
    std::map<std::string, std::string> Headers;  // names in lower case
    std::chrono::steady_clock::time_point At;
  };

  // port 0: the kernel picks one.
  explicit WebhookReceiver(int port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure port_ stays 0 and no thread starts, so a test can check Port() before using the
    // address.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~WebhookReceiver() {
    // The join can take as long as a request in progress, which serve bounds at about five
    // seconds.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& path = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The status later requests are answered with.
  void Answer(int status) { status_ = status; }

  // The requests so far.
  std::vector<Hit> Hits() {
    std::lock_guard lk(mu_);
    return hits_;
  }
  // The first request (from the n-th on, counting from 0) whose body holds every one
  // of `parts`; nullopt when none comes within the limit.
  std::optional<Hit> WaitFor(std::vector<std::string> parts, std::chrono::milliseconds limit,
                             std::size_t from = 0) {
    std::unique_lock lk(mu_);
    std::optional<Hit> got;
    // The predicate runs under mu_ before the first sleep too, so a request that came earlier is
    // found at once. With from = 2, hits_[0] and hits_[1] are passed over; empty parts match any
    // request.
    cv_.wait_for(lk, limit, [&] {
      for (std::size_t i = from; i < hits_.size(); ++i) {
        bool all = true;
        for (const auto& p : parts) all = all && hits_[i].Body.find(p) != std::string::npos;
        if (all) {
          got = hits_[i];
          return true;
        }
      }
      return false;
    });
    return got;
  }
  std::optional<Hit> WaitFor(const std::string& part, std::chrono::milliseconds limit, std::size_t from = 0) {
    return WaitFor(std::vector<std::string>{part}, limit, from);
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout lets the loop notice stop_ within about 50 ms when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    std::string in;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t head = std::string::npos, need = 0;
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
        const std::string lower = common::LowerASCII(in.substr(0, head));
        if (auto at = lower.find("content-length:"); at != std::string::npos)
          need = std::stoul(lower.substr(at + 15));
      }
      // The 4 is the blank line's "\r\n\r\n": with head = 60 and a length of 12, the request is
      // complete at 76 bytes. Without a Content-Length need stays 0, so the header alone completes
      // it.
      if (head != std::string::npos && in.size() >= head + 4 + need) break;
    }
    if (head == std::string::npos) return;
    Hit h;
    h.At = std::chrono::steady_clock::now();
    h.Body = in.substr(head + 4, need);
    std::size_t at = 0;
    for (bool first = true; at < head; first = false) {
      const std::size_t eol = std::min(in.find("\r\n", at), head);
      const std::string line = in.substr(at, eol - at);
      at = eol + 2;
      if (first) {
        const auto sp = line.find(' ');
        h.Method = line.substr(0, sp);
        // For "POST /hook HTTP/1.1" sp is 4 and the next space is at 10, so 10 - 4 - 1 = 5
        // characters give "/hook".
        h.Target = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header name keeps only its last value.
      h.Headers[common::LowerASCII(line.substr(0, colon))] = value;
    }
    const int status = status_;
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    // The reply goes out before the hit is stored, so a client may have its answer while Hits()
    // still lacks the request; WaitFor covers that gap.
    std::lock_guard lk(mu_);
    hits_.push_back(std::move(h));
    cv_.notify_all();
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> status_{200};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Hit> hits_;
  std::thread thread_;
};

}  // namespace testsupport
