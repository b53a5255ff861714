#pragma once
// A connection's byte stream: plain TCP, or TLS over it on a listener that has a
// certificate. Internal to the transport, like conn.hpp. Either way, the time limits
// (expires_after) and close apply to the TCP stream underneath.

#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <optional>

namespace httpd {

namespace net = boost::asio;
namespace beast = boost::beast;

class ConnStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;

  // TLS when `tls` is set; the handshake is the session's to make (Tls()).
  ConnStream(net::ip::tcp::socket s, std::shared_ptr<net::ssl::context> tls) : context_(std::move(tls)) {
    if (context_)
      tls_.emplace(std::move(s), *context_);
    else
      plain_.emplace(std::move(s));
  }

  // The TLS layer, or null on a plain connection.
  TlsStream* Tls() { return tls_ ? &*tls_ : nullptr; }
  beast::tcp_stream& Lowest() { return tls_ ? tls_->next_layer() : *plain_; }

  executor_type get_executor() { return Lowest().get_executor(); }
  net::ip::tcp::socket& socket() { return Lowest().socket(); }
  template <class Duration>
  void expires_after(Duration d) {
    Lowest().expires_after(d);
  }
  void expires_never() { Lowest().expires_never(); }
  void close() { Lowest().close(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (tls_)
            tls_->async_read_some(b, std::move(handler));
          else
            plain_->async_read_some(b, std::move(handler));
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          if (tls_)
            tls_->async_write_some(b, std::move(handler));
          else
            plain_->async_write_some(b, std::move(handler));
        },
        token, buffers);
  }

 private:
  std::shared_ptr<net::ssl::context> context_;  // kept for as long as the stream uses it
  std::optional<beast::tcp_stream> plain_;
  std::optional<TlsStream> tls_;
};

}  // namespace httpd
