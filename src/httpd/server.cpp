// The socket side of the HTTP server: one io_context run by one I/O thread, a
// coroutine per listener and per connection, and a worker pool for handlers that may
// block. All Beast code of the program lives in this file, so that it compiles once.

#include "httpd/server.hpp"

#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/span.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "httpd/listen.hpp"
#include "httpd/target.hpp"
#include "httpd/workers.hpp"

namespace httpd {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using beast::error_code;
using namespace std::chrono_literals;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// A body must arrive within this; only a stuck upload ever reaches it.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
// A response write may make no progress for this long before the client is dropped.
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// After the last response of a connection, what the client still sends is read and
// dropped for this long, so that closing does not reset the connection (and lose the
// response) while a cut upload is still arriving.
constexpr auto kLinger = std::chrono::milliseconds(500);

// A string body that keeps at most `limit` bytes. When more arrives, or the announced
// length exceeds the limit once the limit is reached, it sets `cut` and stops the read
// with http::error::body_limit, leaving the rest of the upload unread.
struct CappedBody {
  struct value_type {
    std::string data;
    std::size_t limit = 0;
    bool cut = false;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& v) : v_(v) {}

    void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
      ec = {};
      if (!length) return;
      longer_ = *length > v_.limit;
      v_.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, v_.limit)));
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      ec = {};
      std::size_t total = 0;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
           ++it) {
        net::const_buffer b = *it;
        std::size_t take = std::min(b.size(), v_.limit - v_.data.size());
        v_.data.append(static_cast<const char*>(b.data()), take);
        total += take;
        if (take < b.size()) break;
      }
      if (total < net::buffer_size(buffers) || (longer_ && v_.data.size() == v_.limit)) {
        v_.cut = true;
        ec = http::error::body_limit;
      }
      return total;
    }

    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& v_;
    bool longer_ = false;
  };
};

using RequestParser = http::request_parser<CappedBody>;
using WireResponse = http::response<http::span_body<const char>>;

struct Core;

// One accepted connection. The session coroutine owns it; Core lists it so that
// Shutdown can close it.
struct Conn {
  Conn(std::shared_ptr<Core> c, tcp::socket s);
  ~Conn();
  std::shared_ptr<Core> core;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;  // reused by every request of the connection
  bool waiting = true;        // waiting for a request header: idle unless bytes are buffered
  bool abandoned = false;     // closed when Shutdown's time ran out; no longer waited for
  std::list<Conn*>::iterator pos;
};

struct Listener {
  explicit Listener(net::io_context& ioc) : acceptor(ioc), backoff(ioc) {}
  tcp::acceptor acceptor;
  net::steady_timer backoff;  // pause after a temporary accept failure
  std::string addr;
  int port = 0;
  std::atomic<bool> serving{false};
};

// What the coroutines share. It owns neither the io_context nor the pool: coroutine
// frames live inside the io_context and hold this, so owning them would be a cycle.
struct Core {
  Core(ServerOptions o, net::io_context& io, std::weak_ptr<net::io_context> ref, WorkerPool& p)
      : opt(std::move(o)),
        service(std::make_shared<const Service>(std::move(opt.service))),
        ioc(io),
        iocRef(std::move(ref)),
        pool(p) {}

  ServerOptions opt;
  std::shared_ptr<const Service> service;  // shared with jobs that may outlive the server
  // Valid while the I/O thread runs, which is the only time coroutines use them.
  net::io_context& ioc;
  std::weak_ptr<net::io_context> iocRef;
  WorkerPool& pool;

  std::atomic<bool> closing{false};  // Shutdown began: no new requests, no keep-alive

  std::mutex mu;                    // guards conns, Conn::abandoned and active
  std::condition_variable drained;  // signalled when `active` drops to zero
  std::list<Conn*> conns;
  std::size_t active = 0;  // conns not abandoned: what Shutdown waits for

  // The Date header, remade once a second; I/O thread only.
  std::time_t dateSecond = -1;
  std::string date;
};

Conn::Conn(std::shared_ptr<Core> c, tcp::socket s) : core(std::move(c)), stream(std::move(s)) {
  std::lock_guard lock(core->mu);
  pos = core->conns.insert(core->conns.end(), this);
  ++core->active;
}

Conn::~Conn() {
  std::lock_guard lock(core->mu);
  core->conns.erase(pos);
  if (!abandoned && --core->active == 0) core->drained.notify_all();
}

const std::string& dateHeader(Core& core) {
  std::time_t now = std::time(nullptr);
  if (now != core.dateSecond) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    core.date = buf;
    core.dateSecond = now;
  }
  return core.date;
}

Response plainError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::to_string(status) + " " + std::string(text);
  return r;
}

// Runs the handler; an exception becomes a plain 500 (the handler does its own logging).
void callHandler(const Service& svc, const Request& req, Response& resp) noexcept {
  try {
    if (svc.serve)
      svc.serve(req, resp);
    else
      resp = plainError(404, "Not Found");
  } catch (...) {
    resp = plainError(500, "Internal Server Error");
  }
}

// Runs the handler on a worker and resumes the waiting coroutine on the I/O thread.
// The request and response live in the coroutine's frame, which `handler` owns, so
// they stay valid until the handler is posted back. The io_context is held first so
// that it outlives the handler even when the server is gone before the job ends.
template <class Handler>
struct BlockingJob {
  std::shared_ptr<net::io_context> ioc;
  std::shared_ptr<const Service> service;
  const Request* req;
  Response* resp;
  Handler handler;

  void operator()() {
    callHandler(*service, *req, *resp);
    auto ex = net::get_associated_executor(handler, ioc->get_executor());
    net::post(ex, std::move(handler));
  }
};

template <class Token>
auto serveOnWorker(Core& core, const Request& req, Response& resp, Token&& token) {
  return net::async_initiate<Token, void()>(
      [&core, &req, &resp](auto handler) {
        using H = std::decay_t<decltype(handler)>;
        core.pool.Submit(
            BlockingJob<H>{core.iocRef.lock(), core.service, &req, &resp, std::move(handler)});
      },
      token);
}

bool isParseError(const error_code& ec) {
  switch (static_cast<http::error>(ec.value())) {
    case http::error::bad_line_ending:
    case http::error::bad_method:
    case http::error::bad_target:
    case http::error::bad_version:
    case http::error::bad_status:
    case http::error::bad_reason:
    case http::error::bad_field:
    case http::error::bad_value:
    case http::error::bad_content_length:
    case http::error::bad_transfer_encoding:
    case http::error::bad_chunk:
    case http::error::bad_chunk_extension:
    case http::error::bad_obs_fold:
    case http::error::multiple_content_length:
      return ec.category() == http::make_error_code(http::error::bad_method).category();
    default:
      return false;
  }
}

// Header names and values that would break the framing of the response are dropped or
// mended rather than sent.
bool validFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= ' ' || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

std::string cleanFieldValue(std::string_view v) {
  std::string s(v);
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return s;
}

bool sameText(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

// Builds the wire response. Content-Length is always the length of the body (for HEAD,
// of the body GET would send), except where the status allows no body.
void buildResponse(Core& core, const Response& resp, bool head, unsigned version, bool keep,
                   WireResponse& res) {
  int status = resp.status >= 100 && resp.status <= 999 ? resp.status : 500;
  res.version(version >= 11 ? 11 : 10);
  res.result(static_cast<unsigned>(status));
  std::string_view handlerLength;
  for (const auto& [name, value] : resp.headers.All()) {
    if (sameText(name, "Content-Length")) {
      handlerLength = value;
      continue;
    }
    if (sameText(name, "Transfer-Encoding") || sameText(name, "Connection") ||
        !validFieldName(name))
      continue;
    res.insert(name, cleanFieldValue(value));
  }
  if (res.find(http::field::date) == res.end()) res.set(http::field::date, dateHeader(core));

  std::string_view body = resp.Body();
  const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);
  if (bodyAllowed) {
    if (head && body.empty() && !handlerLength.empty())
      res.set(http::field::content_length, cleanFieldValue(handlerLength));
    else
      res.content_length(body.size());
    if (!head) res.body() = beast::span<const char>(body.data(), body.size());
  } else if (status == 304 && !handlerLength.empty()) {
    res.set(http::field::content_length, cleanFieldValue(handlerLength));
  }
  res.keep_alive(keep);
}

net::awaitable<error_code> writeResponse(Conn& c, const Response& resp, bool head, unsigned version,
                                         bool keep) {
  WireResponse res;
  buildResponse(*c.core, resp, head, version, keep, res);
  http::serializer<false, http::span_body<const char>> sr(res);
  error_code ec;
  while (!sr.is_done() && !ec) {
    c.stream.expires_after(kWriteTimeout);
    co_await http::async_write_some(c.stream, sr, net::redirect_error(net::use_awaitable, ec));
  }
  c.stream.expires_never();
  co_return ec;
}

// Ends a connection after its last response: half-close, then drain for a moment.
net::awaitable<void> closeGracefully(Conn& c) {
  error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.stream.expires_after(kLinger);
  while (!ec) {
    c.buffer.consume(c.buffer.size());
    std::size_t n = co_await c.stream.async_read_some(c.buffer.prepare(16 * 1024),
                                                      net::redirect_error(net::use_awaitable, ec));
    c.buffer.commit(n);
  }
  c.stream.close();
}

net::awaitable<void> session(std::shared_ptr<Conn> conn) {
  Conn& c = *conn;
  Core& core = *c.core;
  error_code ec;
  std::string remote;
  {
    auto ep = c.stream.socket().remote_endpoint(ec);
    if (!ec) remote = formatSockaddr(ep.data());
  }

  while (!core.closing) {
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // CappedBody cuts instead
    parser.get().body().limit = core.opt.maxBody;

    c.waiting = true;
    c.stream.expires_after(core.opt.readHeaderTimeout);
    co_await http::async_read_header(c.stream, c.buffer, parser,
                                     net::redirect_error(net::use_awaitable, ec));
    c.waiting = false;
    if (ec) {
      if (ec == http::error::header_limit) {
        co_await writeResponse(c, plainError(431, "Request Header Fields Too Large"), false, 11,
                               false);
        co_await closeGracefully(c);
      } else if (isParseError(ec)) {
        co_await writeResponse(c, plainError(400, "Bad Request"), false, 11, false);
        co_await closeGracefully(c);
      }
      break;
    }
    auto& msg = parser.get();
    const unsigned version = msg.version();

    if (!parser.is_done()) {
      if (version >= 11 && sameText(msg[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        c.stream.expires_after(kWriteTimeout);
        co_await net::async_write(c.stream, net::buffer(kContinue.data(), kContinue.size()),
                                  net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
      }
      c.stream.expires_after(kBodyTimeout);
      co_await http::async_read(c.stream, c.buffer, parser,
                                net::redirect_error(net::use_awaitable, ec));
      c.stream.expires_never();
      if (ec && !(ec == http::error::body_limit && msg.body().cut)) {
        if (isParseError(ec)) {
          co_await writeResponse(c, plainError(400, "Bad Request"), false, version, false);
          co_await closeGracefully(c);
        }
        break;
      }
    }
    c.stream.expires_never();

    Request req;
    req.method.assign(msg.method_string());
    req.target.assign(msg.target());
    if (!splitTarget(req.target, req.path, req.rawQuery)) {
      co_await writeResponse(c, plainError(400, "Bad Request"), false, version, false);
      co_await closeGracefully(c);
      break;
    }
    for (const auto& f : msg) req.headers.Add(f.name_string(), f.value());
    req.body = std::move(msg.body().data);
    req.bodyCut = msg.body().cut;
    req.remote = remote;

    Response resp;
    bool blocking = false, failed = false;
    try {
      blocking = core.service->mayBlock && core.service->mayBlock(req);
    } catch (...) {
      failed = true;
    }
    if (failed)
      resp = plainError(500, "Internal Server Error");
    else if (blocking)
      co_await serveOnWorker(core, req, resp, net::use_awaitable);
    else
      callHandler(*core.service, req, resp);

    bool keep = parser.keep_alive() && !req.bodyCut && !core.closing;
    for (auto token : http::token_list(resp.headers.Get("Connection")))
      if (sameText(token, "close")) keep = false;
    ec = co_await writeResponse(c, resp, msg.method() == http::verb::head, version, keep);
    if (ec) break;
    if (!keep) {
      co_await closeGracefully(c);
      break;
    }
  }
}

// Accept failures that go away by themselves (descriptors exhausted, a peer that gave
// up in the backlog): retry after a pause that grows to a second, as other servers do.
bool temporaryAcceptError(const error_code& ec) {
  if (ec.category() != net::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

net::awaitable<void> acceptLoop(std::shared_ptr<Core> core, std::shared_ptr<Listener> l,
                                std::function<void(const common::Error&)> onError) {
  std::chrono::milliseconds delay{0};
  for (;;) {
    if (core->closing) co_return;
    error_code ec;
    tcp::socket sock =
        co_await l->acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (core->closing || ec == net::error::operation_aborted) co_return;
    if (ec && temporaryAcceptError(ec)) {
      delay = delay == delay.zero() ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1s);
      l->backoff.expires_after(delay);
      co_await l->backoff.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    if (ec) {
      std::string why = ec.message();
      if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
      if (onError) onError(common::Error("accept tcp " + l->addr + ": accept4: " + why, ec));
      co_return;
    }
    delay = delay.zero();
    auto conn = std::make_shared<Conn>(core, std::move(sock));
    net::co_spawn(core->ioc, session(std::move(conn)), [](std::exception_ptr) {
      // The connection is gone; nothing else depends on it.
    });
  }
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(1);
  WorkerPool pool;
  std::shared_ptr<Core> core;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread io;

  mutable std::mutex mu;  // guards listeners
  std::vector<std::shared_ptr<Listener>> listeners;

  explicit Impl(ServerOptions opt)
      : pool(opt.workerThreads),
        core(std::make_shared<Core>(std::move(opt), *ioc, ioc, pool)),
        work(ioc->get_executor()) {
    io = std::thread([ctx = ioc.get()] {
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (...) {
          // Completion handlers swallow their exceptions; keep serving regardless.
        }
      }
    });
  }

  std::shared_ptr<Listener> listener(int id) const {
    std::lock_guard lock(mu);
    if (id < 0 || id >= static_cast<int>(listeners.size())) return nullptr;
    return listeners[static_cast<std::size_t>(id)];
  }
};

Server::Server(ServerOptions opt) {
  raiseFileLimit();
  impl_ = std::make_unique<Impl>(std::move(opt));
}

Server::~Server() {
  Impl& im = *impl_;
  im.work.reset();
  im.ioc->stop();
  if (im.io.joinable()) im.io.join();
  // Order matters: listeners and coroutine frames die with the io_context, and a job
  // still running on a worker keeps the io_context until it is done.
  {
    std::lock_guard lock(im.mu);
    im.listeners.clear();
  }
  impl_.reset();
}

common::Result<int> Server::Listen(const std::string& host, int port) {
  auto sock = openListener(host, port);
  if (!sock) return sock.error();
  auto l = std::make_shared<Listener>(*impl_->ioc);
  error_code ec;
  l->acceptor.assign(sock->v6 ? tcp::v6() : tcp::v4(), sock->fd, ec);
  if (ec) {
    ::close(sock->fd);
    return common::Error("listen tcp " + sock->addr + ": " + ec.message(), ec);
  }
  l->addr = sock->addr;
  l->port = sock->port;
  std::lock_guard lock(impl_->mu);
  impl_->listeners.push_back(std::move(l));
  return static_cast<int>(impl_->listeners.size() - 1);
}

int Server::BoundPort(int listenerId) const {
  auto l = impl_->listener(listenerId);
  return l ? l->port : -1;
}

void Server::Serve(int listenerId, std::function<void(const common::Error&)> onError) {
  auto l = impl_->listener(listenerId);
  if (!l || l->serving.exchange(true)) return;
  net::co_spawn(*impl_->ioc, acceptLoop(impl_->core, std::move(l), std::move(onError)),
                [](std::exception_ptr) {});
}

void Server::Shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto core = impl_->core;
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(impl_->mu);
    listeners = impl_->listeners;
  }
  net::post(*impl_->ioc, [core, listeners = std::move(listeners)] {
    core->closing = true;
    for (const auto& l : listeners) {
      error_code ec;
      l->acceptor.close(ec);
      l->backoff.cancel();
    }
    std::lock_guard lock(core->mu);
    for (Conn* c : core->conns)
      if (c->waiting && c->buffer.size() == 0) c->stream.close();
  });
  std::unique_lock lock(core->mu);
  if (core->drained.wait_until(lock, deadline, [&] { return core->active == 0; })) return;
  lock.unlock();
  // Time is up: whatever still runs loses its connection. A handler on a worker may go
  // on; its frame and the io_context stay alive until it returns.
  net::post(*impl_->ioc, [core] {
    std::lock_guard lock(core->mu);
    for (Conn* c : core->conns) {
      c->stream.close();
      if (!std::exchange(c->abandoned, true)) --core->active;
    }
  });
}

}  // namespace httpd
