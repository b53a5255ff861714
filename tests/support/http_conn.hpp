#pragma once
// One client connection that reads replies one at a time, so that keep-alive,
// pipelining and the end of a connection can be checked.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"

namespace testsupport {

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  Conn(const std::string& host, int port) : fd_(Dial(host, port)) {}
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Send(std::string_view s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
  }
  // The next whole reply (body by Content-Length or chunked; none for HEAD), or
  // nullopt when none came within `limit`.
  std::optional<HttpReply> Next(bool head = false,
                                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto r = ParseReply(buf_.substr(0, end + 4), true);
        std::size_t want = end + 4;
        bool whole = true;
        if (r && !head && r->status >= 200 && r->status != 204 && r->status != 304) {
          if (r->Header("transfer-encoding") == "chunked") {
            std::size_t used = 0;
            auto body = Unchunk(std::string_view(buf_).substr(want), &used);
            whole = body.has_value();
            if (body) r->body = std::move(*body);
            want += used;
          } else {
            const std::string length = r->Header("content-length");
            want += length.empty() ? 0 : std::stoul(length);
            whole = buf_.size() >= want;
            if (whole) r->body = buf_.substr(end + 4, want - end - 4);
          }
        }
        if (whole) {
          buf_.erase(0, want);
          return r;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // True when the server closes the connection within `limit`; data that arrives
  // first is kept for Next.
  bool ClosedWithin(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (fill(deadline)) {
    }
    return closed_;
  }
  const std::string& buffered() const { return buf_; }

 private:
  bool fill(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (closed_ || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char b[65536];
    ssize_t n = read(fd_, b, sizeof b);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(b, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
  bool closed_ = false;
};

}  // namespace testsupport
