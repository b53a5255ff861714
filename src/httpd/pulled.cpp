// Pulled bodies: an answer too long to hold whole is made a piece at a time on a
// worker, each piece written before the next is asked for, so that a request holds
// at most one piece in memory and the I/O thread never makes one.

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <span>

#include "httpd/conn.hpp"

namespace httpd {
namespace {

using beast::error_code;

// A piece's memory is kept for the next request of the connection only when small.
constexpr std::size_t kKeptPiece = 256 * 1024;

// "1a2b\r\n": the size line of a chunk.
std::string_view sizeLine(std::size_t n, std::array<char, 24>& buf) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* end = buf.data() + buf.size();
  char* p = end;
  *--p = '\n';
  *--p = '\r';
  do *--p = kHex[n % 16];
  while ((n /= 16) != 0);
  return {p, static_cast<std::size_t>(end - p)};
}

}  // namespace

net::awaitable<error_code> sendPulledBody(Conn& c, unsigned version) {
  Core& core = *c.Shared;
  const bool chunked = version >= 11;
  static constexpr std::string_view kChunkEnd = "\r\n";
  static constexpr std::string_view kLastChunk = "0\r\n\r\n";
  c.PieceFailed = false;
  error_code ec;
  for (bool more = true; more && !ec;) {
    c.WorkDone.expires_at(net::steady_timer::time_point::max());
    core.PiecePool.Submit(LeftWork{core.IocRef.lock(), c.shared_from_this(), nullptr});
    error_code waited;
    co_await c.WorkDone.async_wait(net::redirect_error(net::use_awaitable, waited));
    if (c.PieceFailed) {
      ec = net::error::operation_aborted;
      break;
    }
    more = c.PieceMore;
    // A chunk of size 0 would end the body early.
    const bool data = !c.Piece.empty();
    std::array<char, 24> line;
    std::array<net::const_buffer, 4> bufs;
    std::size_t n = 0;
    if (data && chunked) bufs[n++] = net::buffer(sizeLine(c.Piece.size(), line));
    if (data) bufs[n++] = net::buffer(c.Piece);
    if (data && chunked) bufs[n++] = net::buffer(kChunkEnd);
    if (!more && chunked) bufs[n++] = net::buffer(kLastChunk);
    if (n == 0) continue;
    c.Stream.expires_after(kWriteTimeout);
    co_await net::async_write(c.Stream, std::span(bufs.data(), n),
                              net::redirect_error(net::use_awaitable, ec));
    c.Stream.expires_never();
  }
  if (c.Piece.capacity() > kKeptPiece) std::string().swap(c.Piece);
  co_return ec;
}

}  // namespace httpd
