#pragma once
// A deliberately small HTTP/1.1 client over a plain socket, for tests that must see
// exactly what goes over the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

struct HttpReply {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string Header(const std::string& lower) const {
    auto it = headers.find(lower);
    return it == headers.end() ? "" : it->second;
  }
};

// Connects to host:port (IPv4 or IPv6 literal). -1 on failure.
inline int Dial(const std::string& host, int port) {
  sockaddr_storage ss{};
  socklen_t len;
  int family;
  if (host.find(':') != std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or the time runs out. Returns what arrived.
inline std::string ReadAll(int fd, std::chrono::milliseconds limit) {
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The body of a chunked message from its first chunk on; nullopt when it is not
// complete or not well formed. `used`, when given, is set to the bytes it took.
inline std::optional<std::string> Unchunk(std::string_view raw, std::size_t* used = nullptr) {
  std::string body;
  for (std::size_t at = 0;;) {
    auto eol = raw.find("\r\n", at);
    if (eol == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    auto [end, ec] = std::from_chars(raw.data() + at, raw.data() + eol, size, 16);
    if (ec != std::errc() || end != raw.data() + eol || raw.size() < eol + 2 + size + 2) return std::nullopt;
    at = eol + 2 + size + 2;
    if (size == 0) {
      if (used) *used = at;
      return body;
    }
    body.append(raw.substr(eol + 2, size));
  }
}

// Parses one response from the front of `raw` (bodies by Content-Length or chunked;
// none for HEAD).
inline std::optional<HttpReply> ParseReply(const std::string& raw, bool head = false) {
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) return std::nullopt;
  HttpReply r;
  r.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    auto eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace(name, value);
    pos = eol + 2;
  }
  if (!head && r.Header("transfer-encoding") == "chunked") {
    auto body = Unchunk(std::string_view(raw).substr(end + 4));
    if (!body) return std::nullopt;
    r.body = std::move(*body);
    return r;
  }
  std::size_t length = 0;
  if (!head && r.headers.count("content-length")) length = std::stoul(r.Header("content-length"));
  r.body = raw.substr(end + 4, length);
  return r;
}

// Sends one request (closing the connection afterwards) and returns the reply.
inline std::optional<HttpReply> Request(const std::string& host, int port, const std::string& method,
                                        const std::string& target, const std::string& body = "",
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  int fd = Dial(host, port);
  if (fd < 0) return std::nullopt;
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
  if (!body.empty() || method == "POST")
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string raw = ReadAll(fd, limit);
  close(fd);
  return ParseReply(raw, method == "HEAD");
}

inline std::optional<HttpReply> Get(int port, const std::string& target) {
  return Request("127.0.0.1", port, "GET", target);
}

}  // namespace testsupport
