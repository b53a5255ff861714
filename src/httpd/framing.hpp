#pragma once
// Whether a request's head frames it soundly. A request whose body length two readers
// could disagree on is refused before its body is read: otherwise the rest of it
// would be read as a second request.

#include <boost/beast/http/fields.hpp>

namespace httpd {

// 0 when the head is sound; otherwise the status to refuse it with before closing
// the connection:
//   400 for a Transfer-Encoding whose last coding is not "chunked", one beside a
//       Content-Length, one in an HTTP/1.0 request, and for an HTTP/1.1 request
//       without exactly one Host (any request with more than one);
//   501 for a coding this server does not undo (one before "chunked").
int framingFault(const boost::beast::http::fields& head, unsigned version);

}  // namespace httpd
