#pragma once
// The status line and header fields of a response, formatted straight into the
// connection's buffer.

#include <string>

#include "httpd/conn.hpp"
#include "httpd/message.hpp"

namespace httpd {

// The status sent for the handler's: an impossible one becomes 500.
int wireStatus(const Response& resp);

// Whether a response with this status carries a body.
bool allowsBody(int status);

// Writes the status line and header fields of the response into out. Content-Length
// is always the length of the body (for HEAD, of the body GET would send), except
// where the status allows no body, for a streamed response (which the close of the
// connection ends) and for a pulled body (chunked; for HTTP/1.0, ended by the close).
void formatHead(Core& core, const Response& resp, bool head, unsigned version, bool keep, std::string& out);

}  // namespace httpd
