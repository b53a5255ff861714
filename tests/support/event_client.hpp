#pragma once
// A client of the dashboard's event stream over a plain socket: sends the request,
// reads the head, then hands out the events one by one with the moment each arrived.
// It can also stop reading altogether, as a client on a dead link does.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/gunzip.hpp"
#include "support/http_client.hpp"

namespace testsupport {

struct StreamEvent {
  std::string Id;
  std::string Kind;  // "message" when the event names none
  std::string Data;
  std::chrono::steady_clock::time_point At;
};

class EventClient {
 public:
  // Connects and sends the request; with a small receive buffer, the kernel holds
  // little for a client that never reads. With gzip, it asks for the stream
  // compressed and decodes what comes as it comes, as a browser does.
  explicit EventClient(int port, std::string lastEventId = "", int receiveBuffer = 0, bool gzip = false) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    std::string req = "GET /api/events HTTP/1.1\r\nHost: test\r\nAccept: text/event-stream\r\n";
    if (!lastEventId.empty()) req += "Last-Event-ID: " + lastEventId + "\r\n";
    if (gzip) req += "Accept-Encoding: gzip\r\n";
    req += "\r\n";
    sent_ = write(fd_, req.data(), req.size()) == static_cast<ssize_t>(req.size());
  }
  ~EventClient() { Close(); }
  EventClient(const EventClient&) = delete;
  EventClient& operator=(const EventClient&) = delete;

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // The response head, once it has arrived (nullopt when it did not within limit).
  std::optional<HttpReply> Head(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    while (!head_) {
      auto end = buf_.find("\r\n\r\n");
      if (end != std::string::npos) {
        head_ = ParseReply(buf_.substr(0, end + 4), true);
        // A refused stream is an ordinary response: its body follows the head.
        if (head_ && head_->status != 200) {
          const std::size_t length = std::stoul("0" + head_->Header("content-length"));
          while (buf_.size() < end + 4 + length && fill(limit)) {
          }
          head_->body = buf_.substr(end + 4, length);
        }
        buf_.erase(0, end + 4);
        if (head_ && head_->Header("content-encoding") == "gzip") {
          gunzip_.emplace();
          std::string packed;
          packed.swap(buf_);
          if (!gunzip_->Feed(packed, buf_)) closed_ = true;
        }
        break;
      }
      if (!fill(limit)) return std::nullopt;
    }
    return head_;
  }

  // The next event (comments and the retry line skipped, unless comments are asked
  // for, which gives them as kind ":"), or nullopt when none came within limit or the
  // stream ended.
  std::optional<StreamEvent> Next(std::chrono::milliseconds limit = std::chrono::seconds(5),
                                  bool comments = false) {
    if (!Head(limit)) return std::nullopt;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto blank = buf_.find("\n\n");
      if (blank != std::string::npos) {
        std::string block = buf_.substr(0, blank + 1);
        buf_.erase(0, blank + 2);
        StreamEvent e;
        e.At = arrived_;
        bool any = false, comment = false;
        for (std::size_t pos = 0; pos < block.size();) {
          const std::size_t nl = block.find('\n', pos);
          const std::string line = block.substr(pos, nl - pos);
          pos = nl + 1;
          if (line.starts_with(":")) comment = true;
          auto field = [&](const char* name) -> std::optional<std::string> {
            const std::string p = std::string(name) + ": ";
            if (!line.starts_with(p)) return std::nullopt;
            return line.substr(p.size());
          };
          if (auto v = field("id")) e.Id = *v, any = true;
          if (auto v = field("event")) e.Kind = *v, any = true;
          if (auto v = field("data")) e.Data += (e.Data.empty() ? "" : "\n") + *v, any = true;
        }
        if (any) {
          if (e.Kind.empty()) e.Kind = "message";
          return e;
        }
        if (comment && comments) {
          e.Kind = ":";
          return e;
        }
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(left)) return std::nullopt;
    }
  }

  // The next event of that kind, skipping others.
  std::optional<StreamEvent> NextOf(const std::string& kind,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto e = Next(left);
      if (!e || e->Kind == kind) return e;
    }
  }

  // Whether the server has closed the stream within limit (what is buffered is
  // read and dropped).
  bool EndedWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (!fill(left)) return closed_;
      buf_.clear();
    }
  }

  bool Sent() const { return sent_; }

 private:
  // Reads what arrives within limit; false when nothing did or the stream ended.
  bool fill(std::chrono::milliseconds limit) {
    if (fd_ < 0 || closed_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long>(limit.count(), 0))) <= 0) return false;
    char buf[65536];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    arrived_ = std::chrono::steady_clock::now();
    if (!gunzip_) {
      buf_.append(buf, static_cast<std::size_t>(n));
    } else if (!gunzip_->Feed(std::string_view(buf, static_cast<std::size_t>(n)), buf_)) {
      closed_ = true;  // corrupt: as good as ended
      return false;
    }
    return true;
  }

  int fd_ = -1;
  bool sent_ = false;
  bool closed_ = false;
  std::string buf_;
  std::optional<HttpReply> head_;
  std::optional<Gunzip> gunzip_;  // decodes a compressed stream after its head
  std::chrono::steady_clock::time_point arrived_;
};

}  // namespace testsupport
