// One HTTP/1.x connection: reading requests under time and size limits, running the
// handler (inline or on a worker), and writing responses without copying their bodies.

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <cstring>

#include "httpd/conn.hpp"
#include "httpd/listen.hpp"
#include "httpd/target.hpp"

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

// Asks the service for the answer; what it leaves for a worker is returned.
Handler serveHere(const Service& svc, const Request& req, Response& resp) noexcept {
  try {
    if (svc.serve) return svc.serve(req, resp);
    resp = plainError(404, "Not Found");
  } catch (...) {
    resp = plainError(500, "Internal Server Error");
  }
  return {};
}

// Runs a handler left for a worker; an exception becomes a plain 500 (the handler
// does its own logging).
void callHandler(const Handler& work, const Request& req, Response& resp) noexcept {
  try {
    work(req, resp);
  } catch (...) {
    resp = plainError(500, "Internal Server Error");
  }
}

// Runs `work` on a worker and resumes the waiting coroutine (`handler`) on the I/O
// thread. The request and response live in the coroutine's frame, which `handler`
// owns, so they stay valid until the handler is posted back. The io_context is held
// first so that it outlives the handler even when the server is gone before the job
// ends; `work` keeps alive what it uses.
template <class Completion>
struct BlockingJob {
  std::shared_ptr<net::io_context> ioc;
  Handler work;
  const Request* req;
  Response* resp;
  Completion handler;

  void operator()() {
    callHandler(work, *req, *resp);
    auto ex = net::get_associated_executor(handler, ioc->get_executor());
    net::post(ex, std::move(handler));
  }
};

template <class Token>
auto serveOnWorker(Core& core, Handler work, const Request& req, Response& resp, Token&& token) {
  return net::async_initiate<Token, void()>(
      [&core, work = std::move(work), &req, &resp](auto handler) mutable {
        using H = std::decay_t<decltype(handler)>;
        core.pool.Submit(BlockingJob<H>{core.iocRef.lock(), std::move(work), &req, &resp, std::move(handler)});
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

// The status sent for the handler's: an impossible one becomes 500.
int wireStatus(const Response& resp) { return resp.status >= 100 && resp.status <= 999 ? resp.status : 500; }

bool allowsBody(int status) { return !(status < 200 || status == 204 || status == 304); }

void appendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  char* p = buf + sizeof buf;
  do *--p = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// Writes the status line and header fields of the response into out. Content-Length
// is always the length of the body (for HEAD, of the body GET would send), except
// where the status allows no body. The header is formatted here rather than by a
// general serializer: it is the per-request cost of every static file.
void formatHead(Core& core, const Response& resp, bool head, unsigned version, bool keep, std::string& out) {
  const int status = wireStatus(resp);
  out.clear();
  out += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  appendNumber(out, static_cast<unsigned>(status));
  out += ' ';
  out += http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  out += "\r\n";

  std::string_view handlerLength;
  bool haveDate = false;
  for (const auto& [name, value] : resp.headers.All()) {
    if (sameText(name, "Content-Length")) {
      handlerLength = value;
      continue;
    }
    if (sameText(name, "Transfer-Encoding") || sameText(name, "Connection") || !validFieldName(name))
      continue;
    haveDate = haveDate || sameText(name, "Date");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
      appendField(out, name, value);
    else
      appendField(out, name, cleanFieldValue(value));
  }
  if (!haveDate) appendField(out, "Date", dateHeader(core));

  const bool bodyAllowed = allowsBody(status);
  const std::size_t bodySize = resp.Body().size();
  if (bodyAllowed) {
    out += "Content-Length: ";
    if (head && bodySize == 0 && !handlerLength.empty())
      out += cleanFieldValue(handlerLength);
    else
      appendNumber(out, bodySize);
    out += "\r\n";
  } else if (status == 304 && !handlerLength.empty()) {
    appendField(out, "Content-Length", cleanFieldValue(handlerLength));
  }
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (version >= 11 && !keep) out += "Connection: close\r\n";
  if (version < 11 && keep) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

// Writes header and body with as few system calls as the socket allows (one, for
// most responses). A write that makes no progress for kWriteTimeout drops the client.
net::awaitable<error_code> writeResponse(Conn& c, const Response& resp, bool head, unsigned version,
                                         bool keep) {
  formatHead(*c.core, resp, head, version, keep, c.head);
  const std::string_view body = head || !allowsBody(wireStatus(resp)) ? std::string_view() : resp.Body();
  const std::size_t total = c.head.size() + body.size();
  std::size_t sent = 0;
  error_code ec;
  while (sent < total && !ec) {
    std::array<net::const_buffer, 2> bufs;
    if (sent < c.head.size())
      bufs = {net::buffer(c.head) + sent, net::buffer(body.data(), body.size())};
    else
      bufs = {net::buffer(body.data(), body.size()) + (sent - c.head.size()), net::const_buffer()};
    c.stream.expires_after(kWriteTimeout);
    sent += co_await c.stream.async_write_some(bufs, net::redirect_error(net::use_awaitable, ec));
  }
  c.stream.expires_never();
  // A large header buffer from an unusual response is not kept for the connection's life.
  if (c.head.capacity() > 16 * 1024) std::string().swap(c.head);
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

}  // namespace

net::awaitable<void> serveConnection(std::shared_ptr<Conn> conn) {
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
    if (Handler work = serveHere(core.opt.service, req, resp))
      co_await serveOnWorker(core, std::move(work), req, resp, net::use_awaitable);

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

}  // namespace httpd
