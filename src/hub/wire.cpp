// One exchange with the hub on the wire: connect with a time-out, one deadline for
// the write and the read, NUL framing, validity check. Network failures are worded
// the way the dashboard has always worded them ("dial tcp 192.0.2.1:4242: i/o
// timeout", "read tcp a->b: i/o timeout", "EOF"), since users and logs know them.
//
// Each exchange runs its asynchronous operations on a private io_context for at
// most the time left; when the deadline passes the socket is closed, which ends
// the operation, so no wait is unbounded.

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "hub/hub.hpp"

namespace hub {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using boost::system::error_code;
using common::Error;

std::string hostPort(std::string_view host, int port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out += host;
  }
  return out + ":" + std::to_string(port);
}

namespace {

constexpr std::size_t readBufferSize = 64 * 1024;

std::error_code timeoutCode() { return std::make_error_code(std::errc::timed_out); }

// The system's text for an error number, starting in lower case like the rest of
// our messages ("connection refused").
std::string sysText(const error_code& ec) {
  std::string s = ec.message();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::error_code stdCode(const error_code& ec) { return std::error_code(ec.value(), std::generic_category()); }

std::string endpointText(const tcp::endpoint& ep) { return hostPort(ep.address().to_string(), ep.port()); }

// Splits "host:port" or "[host]:port".
bool splitHostPort(std::string_view addr, std::string& host, uint16_t& port, std::string& why) {
  std::size_t colon;
  if (!addr.empty() && addr[0] == '[') {
    const std::size_t close = addr.find(']');
    if (close == std::string_view::npos) return why = "missing ']' in address", false;
    if (close + 1 >= addr.size() || addr[close + 1] != ':') return why = "missing port in address", false;
    host = std::string(addr.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = addr.rfind(':');
    if (colon == std::string_view::npos) return why = "missing port in address", false;
    host = std::string(addr.substr(0, colon));
    if (host.find(':') != std::string::npos) return why = "too many colons in address", false;
  }
  const std::string_view p = addr.substr(colon + 1);
  unsigned long value = 0;
  if (p.empty() || p.size() > 5) return why = "invalid port", false;
  for (char c : p) {
    if (c < '0' || c > '9') return why = "invalid port", false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return why = "invalid port", false;
  port = static_cast<uint16_t>(value);
  return true;
}

// Name resolution on a thread of its own, so that a slow resolver is abandoned at
// the deadline instead of holding the exchange (and the hub lock) beyond it.
common::Result<std::vector<tcp::endpoint>> lookup(const std::string& host, uint16_t port,
                                                  SteadyClock::time_point deadline) {
  struct State {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = 0;
    std::vector<tcp::endpoint> eps;
  };
  auto st = std::make_shared<State>();
  std::thread([st, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::vector<tcp::endpoint> eps;
    for (addrinfo* a = rc == 0 ? res : nullptr; a; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        net::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), &sin->sin_addr, b.size());
        eps.emplace_back(net::ip::address_v4(b), port);
      } else if (a->ai_family == AF_INET6) {
        auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        net::ip::address_v6::bytes_type b;
        std::memcpy(b.data(), &sin6->sin6_addr, b.size());
        eps.emplace_back(net::ip::address_v6(b, sin6->sin6_scope_id), port);
      }
    }
    if (res) freeaddrinfo(res);
    std::lock_guard lk(st->m);
    st->rc = rc;
    st->eps = std::move(eps);
    st->done = true;
    st->cv.notify_all();
  }).detach();

  std::unique_lock lk(st->m);
  if (!st->cv.wait_until(lk, deadline, [&] { return st->done; }))
    return Error("dial tcp: lookup " + host + ": i/o timeout", timeoutCode());
  if (st->rc != 0 || st->eps.empty()) {
    const bool noHost = st->rc == EAI_NONAME || st->rc == 0
#ifdef EAI_NODATA
                        || st->rc == EAI_NODATA
#endif
        ;
    return Error("dial tcp: lookup " + host + ": " +
                 (noHost ? std::string("no such host") : std::string(gai_strerror(st->rc))));
  }
  return st->eps;
}

// Runs the operation started on `io` until it completes (done) or the deadline
// passes; then the socket is closed so that the operation ends, and false is
// returned. Asio retries interrupted system calls itself.
bool runUntil(net::io_context& io, tcp::socket& sock, SteadyClock::time_point deadline, const bool& done) {
  io.restart();
  io.run_until(deadline);
  if (done) return true;
  error_code ignored;
  sock.close(ignored);
  io.restart();
  io.run();
  return false;
}

common::Result<std::string> exchange(const std::string& address, std::string_view command,
                                     std::chrono::nanoseconds timeout) {
  std::string host;
  uint16_t port = 0;
  std::string why;
  if (!splitHostPort(address, host, port, why)) return Error("dial tcp: address " + address + ": " + why);

  const auto connectDeadline = SteadyClock::now() + timeout;
  std::vector<tcp::endpoint> eps;
  error_code ec;
  const auto literal = net::ip::make_address(host, ec);
  if (!ec) {
    eps.emplace_back(literal, port);
  } else {
    auto found = lookup(host, port, connectDeadline);
    if (!found) return found.error();
    eps = std::move(*found);
  }

  net::io_context io(1);
  tcp::socket sock(io);

  // Connect: the endpoints in turn, all within the one connect time-out; the first
  // failure is the one reported.
  Error dialErr;
  bool connected = false;
  for (const auto& ep : eps) {
    if (SteadyClock::now() >= connectDeadline) break;
    error_code cec;
    bool done = false;
    sock.async_connect(ep, [&](const error_code& e) {
      cec = e;
      done = true;
    });
    Error err;
    if (!runUntil(io, sock, connectDeadline, done))
      err = Error("dial tcp " + endpointText(ep) + ": i/o timeout", timeoutCode());
    else if (cec)
      err = Error("dial tcp " + endpointText(ep) + ": connect: " + sysText(cec), stdCode(cec));
    if (!err) {
      connected = true;
      break;
    }
    if (!dialErr) dialErr = err;
    error_code ignored;
    sock.close(ignored);
  }
  if (!connected) {
    if (!dialErr) dialErr = Error("dial tcp " + endpointText(eps.front()) + ": i/o timeout", timeoutCode());
    return dialErr;
  }

  error_code aec;
  const auto local = sock.local_endpoint(aec);
  const auto remote = sock.remote_endpoint(aec);
  const std::string pair = "tcp " + endpointText(local) + "->" + endpointText(remote);

  // One deadline for the write and the read together.
  const auto ioDeadline = SteadyClock::now() + timeout;

  std::string out(command);
  out.push_back('\0');  // command and terminator in one write
  {
    error_code wec;
    bool done = false;
    net::async_write(sock, net::buffer(out), [&](const error_code& e, std::size_t) {
      wec = e;
      done = true;
    });
    if (!runUntil(io, sock, ioDeadline, done)) return Error("write " + pair + ": i/o timeout", timeoutCode());
    if (wec) return Error("write " + pair + ": write: " + sysText(wec), stdCode(wec));
  }

  // Read up to and including the first NUL, across as many reads as it takes.
  std::string got;
  Error readErr;
  std::vector<char> buf(readBufferSize);
  for (;;) {
    error_code rec;
    std::size_t n = 0;
    bool done = false;
    sock.async_read_some(net::buffer(buf), [&](const error_code& e, std::size_t k) {
      rec = e;
      n = k;
      done = true;
    });
    if (!runUntil(io, sock, ioDeadline, done)) {
      readErr = Error("read " + pair + ": i/o timeout", timeoutCode());
      break;
    }
    const char* nul = static_cast<const char*>(std::memchr(buf.data(), 0, n));
    if (nul) {
      got.append(buf.data(), static_cast<std::size_t>(nul - buf.data()) + 1);
      break;
    }
    got.append(buf.data(), n);
    if (rec == net::error::eof) {
      readErr = Error("EOF");
      break;
    }
    if (rec) {
      readErr = Error("read " + pair + ": read: " + sysText(rec), stdCode(rec));
      break;
    }
  }
  error_code ignored;
  sock.close(ignored);

  // Bytes that came before a failure are still the reply (a hub that closes the
  // connection instead of sending the terminator).
  if (readErr && got.empty()) return Error::Wrap("hub gave no reply", readErr);

  return replyFrom(std::move(got));
}

}  // namespace

common::Result<std::string> sendOnce(const std::string& address, std::string_view command,
                                     std::chrono::nanoseconds timeout) {
  try {
    return exchange(address, command, timeout);
  } catch (const std::exception& e) {
    // Out of resources (threads, descriptors): a failed exchange like any other.
    return Error(e.what());
  }
}

}  // namespace hub
