/*
 * Checks the Host count, then folds all Transfer-Encoding lines into one list that must hold
 * "chunked" exactly once, at its end.
 */
#include "httpd/framing.hpp"

#include <boost/beast/http/rfc7230.hpp>
#include <iterator>

#include "common/ascii.hpp"

namespace httpd {

namespace http = boost::beast::http;

int framingFault(const http::fields& head, unsigned version) {
  const auto hosts = head.count(http::field::host);
  if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;

  // The codings of every Transfer-Encoding line, in order, as one list.
  std::size_t codings = 0;
  bool chunkedLast = false, chunkedEarlier = false;
  for (auto [line, end] = head.equal_range(http::field::transfer_encoding); line != end; ++line) {
    for (auto coding : http::token_list(line->value())) {
      // Must run before chunkedLast is overwritten: "chunked, gzip" and "chunked, chunked" both
      // set it.
      chunkedEarlier = chunkedEarlier || chunkedLast;
      chunkedLast = common::EqualFoldASCII(coding, "chunked");
      ++codings;
    }
  }
  // Counts lines, not codings, so an empty Transfer-Encoding still reaches the 400 below.
  if (head.count(http::field::transfer_encoding) == 0) return 0;
  if (version < 11 || !chunkedLast || chunkedEarlier || head.count(http::field::content_length) > 0)
    return 400;
  return codings > 1 ? 501 : 0;
}

}  // namespace httpd
