// One HTTP/1.x connection: reading requests under time and size limits, running the
// handler (inline or on a worker), and writing responses without copying their bodies.

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <optional>

#include "common/ascii.hpp"
#include "common/boundary.hpp"
#include "httpd/conn.hpp"
#include "httpd/encode.hpp"
#include "httpd/framing.hpp"
#include "httpd/listen.hpp"
#include "httpd/response_head.hpp"
#include "httpd/target.hpp"
#include "metrics/metrics.hpp"

// g++ 12 takes the coroutine frames' own operator new/delete pair for a mismatch once
// the awaited coroutines are inlined into serveConnection (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace httpd {
namespace {

namespace http = beast::http;
using beast::error_code;

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// The most a TLS record carries.
constexpr std::size_t kTlsRecord = 16 * 1024;
// A body must arrive within this; only a stuck upload ever reaches it.
constexpr auto kBodyTimeout = std::chrono::seconds(60);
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
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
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

Response plainError(int status, std::string_view text) {
  Response r;
  r.Status = status;
  r.Header.Set("Content-Type", "text/plain; charset=utf-8");
  r.SetBody(std::to_string(status) + " " + std::string(text));
  return r;
}

// "GET /api/status": what a log line names for a request (its path as received,
// without the query).
std::string describe(const Request& req) {
  std::string_view t = req.Target;
  return req.Method + " " + std::string(t.substr(0, t.find('?')));
}

// A handler's exception: logged with the request it was serving, answered with a
// plain 500.
void failed(Core& core, const Request& req, Response& resp) {
  core.Opt.Logger.Print("http: " + describe(req) + ": " + common::ExceptionText(std::current_exception()));
  resp = plainError(500, "Internal Server Error");
}

// Asks the service for the answer; the handler it leaves for a worker is returned.
const Handler* serveHere(Core& core, const Request& req, Response& resp) noexcept {
  try {
    return core.Opt.Service->Serve(req, resp);
  } catch (...) {
    failed(core, req, resp);
  }
  return nullptr;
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

// Never destroyed: threads may still count while the program exits.
metrics::CounterFamily& requestCounts = *new metrics::CounterFamily(
    "brasolo_http_requests_total", "HTTP requests answered, by route pattern and status class.",
    {"route", "code"});

void countRequest(const Response& resp) {
  static constexpr std::string_view classes[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  const int status = wireStatus(resp);
  const std::string_view code = status >= 100 && status < 600 ? classes[status / 100 - 1] : "other";
  requestCounts.With({resp.Route.empty() ? "none" : resp.Route, code}).Add();
}

// Ends a connection after its last response: half-close, then drain for a moment.
// Over TLS the close_notify alerts are exchanged first, within the same moment; the
// drain that follows reads the socket itself, as what still arrives is dropped anyway.
net::awaitable<void> closeGracefully(Conn& c) {
  error_code ec;
  c.Stream.expires_after(kLinger);
  if (ConnStream::TlsStream* tls = c.Stream.Tls()) {
    co_await tls->async_shutdown(net::redirect_error(net::use_awaitable, ec));
    ec = {};
  }
  c.Stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  while (!ec) {
    c.Buffer.consume(c.Buffer.size());
    std::size_t n = co_await c.Stream.Lowest().async_read_some(c.Buffer.prepare(16 * 1024),
                                                               net::redirect_error(net::use_awaitable, ec));
    c.Buffer.commit(n);
  }
  c.Stream.close();
}

// How the request was framed: what the response and the connection depend on.
struct Framing {
  unsigned Version = 11;
  bool KeepAlive = false;
  bool Head = false;
};

// Reads the next request of the connection into c.Req, under the header's time and
// size limits and the body's. False when the connection is to end: the client left, was
// too slow, or sent a request it was answered 400 or 431 for.
net::awaitable<bool> readRequest(Conn& c, RequestParser& parser, Framing& framing) {
  Core& core = *c.Shared;
  error_code ec;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // CappedBody cuts instead
  parser.get().body().limit = core.Opt.MaxBody;

  c.Waiting = true;
  c.Stream.expires_after(core.Opt.ReadHeaderTimeout);
  co_await http::async_read_header(c.Stream, c.Buffer, parser, net::redirect_error(net::use_awaitable, ec));
  c.Waiting = false;
  if (ec) {
    if (ec == http::error::header_limit) {
      co_await writeResponse(c, plainError(431, "Request Header Fields Too Large"), false, 11, false);
      co_await closeGracefully(c);
    } else if (isParseError(ec)) {
      co_await writeResponse(c, plainError(400, "Bad Request"), false, 11, false);
      co_await closeGracefully(c);
    }
    co_return false;
  }
  auto& msg = parser.get();
  const unsigned version = msg.version();
  if (int fault = framingFault(msg.base(), version)) {
    co_await writeResponse(c, plainError(fault, fault == 501 ? "Not Implemented" : "Bad Request"), false,
                           version, false);
    co_await closeGracefully(c);
    co_return false;
  }

  if (!parser.is_done()) {
    if (version >= 11 && common::EqualFoldASCII(msg[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      c.Stream.expires_after(kWriteTimeout);
      co_await net::async_write(c.Stream, net::buffer(kContinue.data(), kContinue.size()),
                                net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return false;
    }
    c.Stream.expires_after(kBodyTimeout);
    co_await http::async_read(c.Stream, c.Buffer, parser, net::redirect_error(net::use_awaitable, ec));
    c.Stream.expires_never();
    if (ec && !(ec == http::error::body_limit && msg.body().cut)) {
      if (isParseError(ec)) {
        co_await writeResponse(c, plainError(400, "Bad Request"), false, version, false);
        co_await closeGracefully(c);
      }
      co_return false;
    }
  }
  c.Stream.expires_never();

  Request& req = c.Req;
  req.Method.assign(msg.method_string());
  req.Target.assign(msg.target());
  if (!splitTarget(req.Target, req.Path, req.RawQuery)) {
    co_await writeResponse(c, plainError(400, "Bad Request"), false, version, false);
    co_await closeGracefully(c);
    co_return false;
  }
  for (const auto& f : msg) req.Header.Add(f.name_string(), f.value());
  req.Body = std::move(msg.body().data);
  req.BodyCut = msg.body().cut;
  framing = {version, parser.keep_alive(), msg.method() == http::verb::head};
  co_return true;
}

// Answers c.Req, on this thread or, when the service leaves it for later, on a worker,
// and writes the response. False when the connection is to end.
net::awaitable<bool> respond(Conn& c, const Framing& framing) {
  Core& core = *c.Shared;
  c.Resp.SetDeferral(&c);
  c.WorkDone.expires_at(net::steady_timer::time_point::max());
  if (const Handler* later = serveHere(core, c.Req, c.Resp)) {
    error_code ec;
    core.Pool.Submit(LeftWork{core.IocRef.lock(), c.shared_from_this(), later});
    co_await c.WorkDone.async_wait(net::redirect_error(net::use_awaitable, ec));
  } else if (c.Resp.Deferred()) {
    // The wake-up is posted to this thread, so it cannot come before this wait.
    error_code ec;
    co_await c.WorkDone.async_wait(net::redirect_error(net::use_awaitable, ec));
  }

  countRequest(c.Resp);
  // A worker's answer was settled there (LeftWork).
  if (!c.Encoded && planEncoding(c.Req, c.Resp, core.Opt.GzipLevel) == EncodeStep::OnWorker) {
    error_code ec;
    c.WorkDone.expires_at(net::steady_timer::time_point::max());
    core.PiecePool.Submit(LeftWork{core.IocRef.lock(), c.shared_from_this(), nullptr, true});
    co_await c.WorkDone.async_wait(net::redirect_error(net::use_awaitable, ec));
  }

  if (c.Resp.Stream()) {
    co_await serveStream(c, framing.Head, framing.Version);
    co_return false;
  }
  // A pulled body's end is the connection's for HTTP/1.0.
  const bool pulled = c.Resp.Pulled() && allowsBody(wireStatus(c.Resp));
  bool keep = framing.KeepAlive && !c.Req.BodyCut && !core.Closing && !(pulled && framing.Version < 11);
  for (auto token : http::token_list(c.Resp.Header.Get("Connection")))
    if (common::EqualFoldASCII(token, "close")) keep = false;
  error_code ec = co_await writeResponse(c, c.Resp, framing.Head, framing.Version, keep);
  if (!ec && pulled && !framing.Head) ec = co_await sendPulledBody(c, framing.Version);
  c.Req = {};
  c.Resp = {};
  c.Encoded = false;
  if (ec) co_return false;
  if (!keep) {
    co_await closeGracefully(c);
    co_return false;
  }
  co_return true;
}

}  // namespace

// One system call for most responses. A write that makes no progress for
// kWriteTimeout drops the client.
net::awaitable<error_code> writeResponse(Conn& c, const Response& resp, bool head, unsigned version,
                                         bool keep) {
  formatHead(*c.Shared, resp, head, version, keep, c.Head);
  std::string_view body =
      head || resp.Stream() || !allowsBody(wireStatus(resp)) ? std::string_view() : resp.Body();
  // The TLS stream seals each buffer into records of its own and hands every record to
  // the socket alone: the head travels in the body's first record rather than in one of
  // its own, a system call and a record fewer.
  if (c.Stream.Tls() && c.Head.size() < kTlsRecord) {
    const std::size_t take = std::min(body.size(), kTlsRecord - c.Head.size());
    c.Head.append(body.substr(0, take));
    body.remove_prefix(take);
  }
  const std::size_t total = c.Head.size() + body.size();
  std::size_t sent = 0;
  error_code ec;
  while (sent < total && !ec) {
    std::array<net::const_buffer, 2> bufs;
    if (sent < c.Head.size())
      bufs = {net::buffer(c.Head) + sent, net::buffer(body.data(), body.size())};
    else
      bufs = {net::buffer(body.data(), body.size()) + (sent - c.Head.size()), net::const_buffer()};
    c.Stream.expires_after(kWriteTimeout);
    sent += co_await c.Stream.async_write_some(bufs, net::redirect_error(net::use_awaitable, ec));
  }
  c.Stream.expires_never();
  // A large header buffer from an unusual response is not kept for the connection's life.
  if (c.Head.capacity() > 2 * kTlsRecord) std::string().swap(c.Head);
  co_return ec;
}

std::function<void()> Conn::Finisher() {
  return [ioc = Shared->IocRef.lock(), conn = shared_from_this()] {
    if (ioc) net::post(*ioc, [conn] { conn->WorkDone.cancel(); });
  };
}

// Runs the handler the session left for a worker, then posts the wake-up of the
// session back to the I/O thread.
void LeftWork::operator()() noexcept {
  Conn& c = *Connection;
  if (Encode) {
    try {
      encodeBody(c.Resp, c.Shared->Opt.GzipLevel);
    } catch (...) {
      failed(*c.Shared, c.Req, c.Resp);
    }
  } else if (!Work) {
    c.Piece.clear();
    try {
      c.PieceMore = (*c.Resp.Pulled())(c.Piece);
    } catch (...) {
      c.Shared->Opt.Logger.Print("http: " + describe(c.Req) + ": " +
                                 common::ExceptionText(std::current_exception()));
      c.PieceFailed = true;
    }
  } else {
    try {
      (*Work)(c.Req, c.Resp);
    } catch (...) {
      failed(*c.Shared, c.Req, c.Resp);
    }
    // Compressed here, while on a worker, rather than handed to another.
    try {
      if (planEncoding(c.Req, c.Resp, c.Shared->Opt.GzipLevel) == EncodeStep::OnWorker)
        encodeBody(c.Resp, c.Shared->Opt.GzipLevel);
    } catch (...) {
      failed(*c.Shared, c.Req, c.Resp);
    }
    c.Encoded = true;
  }
  net::post(*Ioc, [conn = std::move(Connection)] { conn->WorkDone.cancel(); });
}

net::awaitable<void> serveConnection(std::shared_ptr<Conn> conn) {
  Conn& c = *conn;
  std::string remote;
  {
    error_code ec;
    auto ep = c.Stream.socket().remote_endpoint(ec);
    if (!ec) remote = formatSockaddr(ep.data());
  }
  // The handshake counts as the first request's header for its time limit, and like a
  // header it is waited for without holding anything but this connection.
  if (ConnStream::TlsStream* tls = c.Stream.Tls()) {
    error_code ec;
    c.Stream.expires_after(c.Shared->Opt.ReadHeaderTimeout);
    co_await tls->async_handshake(net::ssl::stream_base::server, net::redirect_error(net::use_awaitable, ec));
    c.Stream.expires_never();
    if (ec) {
      c.Stream.close();
      co_return;
    }
  }
  Framing framing;
  // A fresh parser for each request, kept in this frame rather than in readRequest's:
  // a frame that large would be allocated anew for every request.
  std::optional<RequestParser> parser;
  while (!c.Shared->Closing) {
    parser.emplace();
    if (!co_await readRequest(c, *parser, framing)) break;
    c.Req.Remote = remote;
    c.Req.Tls = c.Stream.Tls() != nullptr;
    if (!co_await respond(c, framing)) break;
  }
}

}  // namespace httpd
