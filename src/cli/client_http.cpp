// GetJSON: one HTTP GET with a single deadline over the whole exchange. The
// operations run on a private io_context for at most the time left; when the
// deadline passes the resolver is cancelled and the socket closed, which ends
// whatever is pending, so the call never waits longer than the limit.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <exception>

#include "cli/client.hpp"
#include "common/text.hpp"

namespace cli {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Guards the token text, which UseLocalToken may replace while another thread is sending a
// request.
std::mutex localTokenMu;
// Returns a reference without locking, so the caller must hold localTokenMu for as long as it uses
// it.
std::string& localTokenText() {
  static std::string token;
  return token;
}
// The copy is made before the lock is released, so the caller can use it freely afterwards.
std::string localToken() {
  std::lock_guard lk(localTokenMu);
  return localTokenText();
}

// Answers larger than this are refused: the dashboard's own are a few hundred bytes.
constexpr std::uint64_t maxBody = 1 << 20;

// The system's text for an error, starting in lower case like our other messages.
std::string errText(const error_code& ec) {
  if (ec == http::error::end_of_stream || ec == net::error::eof) return "EOF";
  return common::LowerFirst(ec.message());
}

// Whole seconds are shortened: 5000 ms becomes "5s", while 1500 ms stays "1500ms".
std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

// Everything one request needs, shared between GetJSON and the coroutine. The io_context is
// declared before the resolver and socket because they are built on it and must be destroyed
// first.
struct Exchange {
  std::string host, port, target;
  net::io_context io{1};
  tcp::resolver resolver{io};
  tcp::socket socket{io};
  // Set by the completion handler; tells GetJSON whether the coroutine ended or the time ran out.
  bool finished = false;
  std::string failure;  // why the exchange failed, without the URL
  int status = 0;
  std::string body;
};

// Works through lookup, connect, send and receive in turn. redirect_error puts each failure in
// `ec` instead of throwing, and the first one is noted in x.failure and ends the coroutine. It
// holds x by reference, so x must outlive it.
net::awaitable<void> run(Exchange& x) {
  error_code ec;
  auto endpoints =
      co_await x.resolver.async_resolve(x.host, x.port, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    x.failure = "lookup " + x.host + ": " + errText(ec);
    co_return;
  }
  tcp::endpoint peer =
      co_await net::async_connect(x.socket, endpoints, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    x.failure = "dial tcp " + x.host + ":" + x.port + ": " + errText(ec);
    co_return;
  }
  (void)peer;

  // The 11 is Beast's notation for HTTP/1.1. Since the socket serves a single request, the headers
  // below ask the server to close the connection afterwards.
  http::request<http::empty_body> req{http::verb::get, x.target, 11};
  req.set(http::field::host, x.host + ":" + x.port);
  req.set(http::field::user_agent, "quilmo");
  req.set(http::field::accept, "application/json");
  req.set(http::field::connection, "close");
  if (!localToken().empty()) req.set(http::field::authorization, "Bearer " + localToken());
  co_await http::async_write(x.socket, req, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    x.failure = errText(ec);
    co_return;
  }

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Must be set before the read; a larger body then makes the read fail, and that error becomes
  // x.failure.
  parser.body_limit(maxBody);
  co_await http::async_read(x.socket, buffer, parser, net::redirect_error(net::use_awaitable, ec));
  if (ec) {
    x.failure = errText(ec);
    co_return;
  }
  x.status = parser.get().result_int();
  x.body = std::move(parser.get().body());
}

}  // namespace

void UseLocalToken(std::string token) {
  std::lock_guard lk(localTokenMu);
  localTokenText() = std::move(token);
}

common::Result<jsonc::Json> GetJSON(const std::string& url, std::chrono::milliseconds limit) {
  // Taken once at the start, so all the steps share one time budget rather than getting the full
  // limit each.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string prefix = "Get \"" + url + "\": ";

  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || parsed->scheme() != "http" || parsed->host().empty())
    return common::Error(prefix + "unsupported URL");
  Exchange x;
  x.host = parsed->host();
  x.port = parsed->has_port() ? std::string(parsed->port()) : "80";
  x.target = parsed->encoded_target().empty() ? "/" : std::string(parsed->encoded_target());

  // Runs when the coroutine ends, normally or by an exception. The exception's text is used only
  // if no step has recorded a more specific failure.
  net::co_spawn(x.io, run(x), [&x](std::exception_ptr e) {
    x.finished = true;
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      if (x.failure.empty()) x.failure = ex.what();
    }
  });
  // Returns when the work is done or the deadline comes, whichever is first; x.finished tells
  // which.
  x.io.run_until(deadline);
  // Cancelling and closing make the pending operation complete with an error. The second run then
  // lets the coroutine unwind while x still exists; returning without it would destroy the sockets
  // and strings under a suspended coroutine. Whatever it writes to x.failure is ignored in favour
  // of the timeout.
  if (!x.finished) {
    error_code ignored;
    x.resolver.cancel();
    x.socket.close(ignored);
    x.io.restart();
    x.io.run();
    return common::Error(prefix + "no complete answer within " + limitText(limit),
                         std::make_error_code(std::errc::timed_out));
  }
  if (!x.failure.empty()) return common::Error(prefix + x.failure);

  // The exchange itself worked here, so the message carries the server's code and body without the
  // URL prefix.
  if (x.status != 200) return common::Error("HTTP " + std::to_string(x.status) + ": " + x.body);
  auto value = jsonc::Parse(x.body);
  if (!value) return common::Error("decoding the answer of " + url + ": " + value.error().Message());
  return std::move(*value);
}

}  // namespace cli
