// One exchange with the hub on the wire: connect with a time-out, one deadline for
// the write and the read, NUL framing, validity check. Network failures are worded
// the way the dashboard has always worded them ("dial tcp 192.0.2.1:4242: i/o
// timeout", "read tcp a->b: i/o timeout", "EOF"), since users and logs know them.
//
// Each exchange runs its asynchronous operations on an io_context of its thread's
// own for at most the time left; when the deadline passes the socket is closed,
// which ends the operation, so no wait is unbounded.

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
#include <optional>
#include <thread>

#include "common/netaddr.hpp"
#include "common/text.hpp"
#include "hub/hub.hpp"

namespace hub {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
using boost::system::error_code;
using common::Error;

namespace {

constexpr std::size_t readBufferSize = 64 * 1024;

std::error_code timeoutCode() { return std::make_error_code(std::errc::timed_out); }

// The system's text for an error number, starting in lower case like the rest of
// our messages ("connection refused").
std::string sysText(const error_code& ec) { return common::LowerFirst(ec.message()); }

std::error_code stdCode(const error_code& ec) { return std::error_code(ec.value(), std::generic_category()); }

std::string endpointText(const tcp::endpoint& ep) {
  return common::JoinHostPort(ep.address().to_string(), ep.port());
}

// The endpoints a resolver answer lists, in its order, each with port.
std::vector<tcp::endpoint> endpointsOf(const addrinfo* list, uint16_t port) {
  std::vector<tcp::endpoint> eps;
  for (const addrinfo* a = list; a; a = a->ai_next) {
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
  return eps;
}

// Name resolution on a thread of its own, so that a slow resolver is abandoned at
// the deadline instead of holding the exchange (and the hub lock) beyond it.
common::Result<std::vector<tcp::endpoint>> lookup(const std::string& host, uint16_t port,
                                                  SteadyClock::time_point deadline) {
  // Shared with the resolver thread, which may outlive this call.
  struct State {
    std::mutex Mu;  // guards the fields below
    std::condition_variable Cv;
    bool Done = false;
    int Rc = 0;
    std::vector<tcp::endpoint> Eps;
  };
  auto st = std::make_shared<State>();
  std::thread([st, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::vector<tcp::endpoint> eps = rc == 0 ? endpointsOf(res, port) : std::vector<tcp::endpoint>{};
    if (res) freeaddrinfo(res);
    std::lock_guard lk(st->Mu);
    st->Rc = rc;
    st->Eps = std::move(eps);
    st->Done = true;
    st->Cv.notify_all();
  }).detach();

  std::unique_lock lk(st->Mu);
  if (!st->Cv.wait_until(lk, deadline, [&] { return st->Done; }))
    return Error("dial tcp: lookup " + host + ": i/o timeout", timeoutCode());
  if (st->Rc != 0 || st->Eps.empty()) {
    const bool noHost = st->Rc == EAI_NONAME || st->Rc == 0
#ifdef EAI_NODATA
                        || st->Rc == EAI_NODATA
#endif
        ;
    return Error("dial tcp: lookup " + host + ": " +
                 (noHost ? std::string("no such host") : std::string(gai_strerror(st->Rc))));
  }
  return st->Eps;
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

// The endpoints of host: the address itself when it is a literal, else what the
// resolver gives within the deadline.
common::Result<std::vector<tcp::endpoint>> resolve(const std::string& host, uint16_t port,
                                                   SteadyClock::time_point deadline) {
  error_code ec;
  const auto literal = net::ip::make_address(host, ec);
  if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
  return lookup(host, port, deadline);
}

// Connects to the endpoints in turn, all within the one deadline; the first
// failure is the one reported.
Error connectAny(net::io_context& io, tcp::socket& sock, const std::vector<tcp::endpoint>& eps,
                 SteadyClock::time_point deadline) {
  Error dialErr;
  for (const auto& ep : eps) {
    if (SteadyClock::now() >= deadline) break;
    error_code cec;
    bool done = false;
    sock.async_connect(ep, [&](const error_code& e) {
      cec = e;
      done = true;
    });
    Error err;
    if (!runUntil(io, sock, deadline, done))
      err = Error("dial tcp " + endpointText(ep) + ": i/o timeout", timeoutCode());
    else if (cec)
      err = Error("dial tcp " + endpointText(ep) + ": connect: " + sysText(cec), stdCode(cec));
    if (!err) return Error();
    if (!dialErr) dialErr = err;
    error_code ignored;
    sock.close(ignored);
  }
  if (!dialErr) dialErr = Error("dial tcp " + endpointText(eps.front()) + ": i/o timeout", timeoutCode());
  return dialErr;
}

// Writes the command and its terminator in one write. `pair` names the connection
// in messages ("tcp a->b").
Error writeCommand(net::io_context& io, tcp::socket& sock, const std::string& pair, std::string_view command,
                   SteadyClock::time_point deadline) {
  std::string out(command);
  out.push_back('\0');
  error_code wec;
  bool done = false;
  net::async_write(sock, net::buffer(out), [&](const error_code& e, std::size_t) {
    wec = e;
    done = true;
  });
  if (!runUntil(io, sock, deadline, done)) return Error("write " + pair + ": i/o timeout", timeoutCode());
  if (wec) return Error("write " + pair + ": write: " + sysText(wec), stdCode(wec));
  return Error();
}

// What a read brought: the bytes up to and including the first NUL, and the
// failure that ended it early, if any. TooLarge: more than MaxReply bytes came
// without a NUL, and reading stopped there.
struct Received {
  std::string Bytes;
  Error Err;
  bool TooLarge = false;
};

Received readReply(net::io_context& io, tcp::socket& sock, const std::string& pair,
                   SteadyClock::time_point deadline) {
  Received got;
  // Kept by the thread for its next exchange: the hub thread makes them all.
  thread_local std::vector<char> buf(readBufferSize);
  for (;;) {
    error_code rec;
    std::size_t n = 0;
    bool done = false;
    sock.async_read_some(net::buffer(buf), [&](const error_code& e, std::size_t k) {
      rec = e;
      n = k;
      done = true;
    });
    if (!runUntil(io, sock, deadline, done)) {
      got.Err = Error("read " + pair + ": i/o timeout", timeoutCode());
      return got;
    }
    const char* nul = static_cast<const char*>(std::memchr(buf.data(), 0, n));
    const std::size_t take = nul ? static_cast<std::size_t>(nul - buf.data()) : n;
    if (got.Bytes.size() + take > MaxReply) {
      got.TooLarge = true;
      return got;
    }
    if (nul) {
      got.Bytes.append(buf.data(), take + 1);
      return got;
    }
    got.Bytes.append(buf.data(), n);
    if (rec == net::error::eof) {
      got.Err = Error("EOF");
      return got;
    }
    if (rec) {
      got.Err = Error("read " + pair + ": read: " + sysText(rec), stdCode(rec));
      return got;
    }
  }
}

// The context a thread's exchanges run their operations on, kept for the next one
// (the hub thread makes them all): every exchange runs its operations to their end.
// Made anew after an exchange that ended in an exception, which may have left some
// in it.
std::optional<net::io_context>& threadContext() {
  thread_local std::optional<net::io_context> io;
  return io;
}

common::Result<Reply> exchange(const std::string& host, int port, std::string_view command,
                               std::chrono::nanoseconds timeout) {
  if (port < 0 || port > 65535)
    return Error("dial tcp: address " + common::JoinHostPort(host, port) + ": invalid port");
  const auto connectDeadline = SteadyClock::now() + timeout;
  auto eps = resolve(host, static_cast<uint16_t>(port), connectDeadline);
  if (!eps) return eps.error();

  std::optional<net::io_context>& slot = threadContext();
  if (!slot) slot.emplace(1);
  net::io_context& io = *slot;
  tcp::socket sock(io);
  if (auto err = connectAny(io, sock, *eps, connectDeadline)) return err;

  error_code aec;
  const auto local = sock.local_endpoint(aec);
  const auto remote = sock.remote_endpoint(aec);
  const std::string pair = "tcp " + endpointText(local) + "->" + endpointText(remote);

  // One deadline for the write and the read together.
  const auto ioDeadline = SteadyClock::now() + timeout;
  if (auto err = writeCommand(io, sock, pair, command, ioDeadline)) return err;
  Received got = readReply(io, sock, pair, ioDeadline);
  error_code ignored;
  sock.close(ignored);

  if (got.TooLarge) return Error("hub reply too large: more than " + std::to_string(MaxReply >> 20) + " MiB");
  // Bytes that came before a failure are still the reply (a hub that closes the
  // connection instead of sending the terminator).
  if (got.Err && got.Bytes.empty()) return Error::Wrap("hub gave no reply", got.Err);
  return replyFrom(std::move(got.Bytes));
}

}  // namespace

common::Result<Reply> sendOnce(const std::string& host, int port, std::string_view command,
                               std::chrono::nanoseconds timeout) {
  try {
    return exchange(host, port, command, timeout);
  } catch (const std::exception& e) {
    // Out of resources (threads, descriptors): a failed exchange like any other.
    threadContext().reset();
    return Error(e.what());
  }
}

}  // namespace hub
