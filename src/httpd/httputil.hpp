#pragma once
// Small pieces of HTTP shared by the router, the file handler and the web service's
// pages: URL paths, redirects, plain-text errors and HTML escaping.

#include <string>
#include <string_view>

#include "httpd/message.hpp"

namespace httpd {

// The canonical form of a URL path: a leading slash, "." and ".." elements
// resolved (".." stops at the root), doubled slashes merged; a trailing slash is
// kept. Because doubled slashes go, the result never starts with "//", so it is
// safe to send back as a redirect target.
std::string cleanURLPath(std::string_view path);

// Percent-encodes a decoded path for a Location header: everything but letters,
// digits, "/" and - _ . ~ $ & + , : ; = @ is written as %XX.
std::string escapeURLPath(std::string_view path);

// Answers 301 with Location = escapeURLPath(path), followed by "?query" when the
// request had one.
void redirect(const Request& r, Response& w, std::string_view path);

// A short plain-text answer for the router's and the file handler's own errors
// ("404 page not found\n" and the like); not the JSON error form.
void plainError(Response& w, int code, std::string_view text);

// s without the spaces and tabs around it (HTTP's optional white space).
std::string_view trimOWS(std::string_view s);

// Text safe inside HTML elements and quoted attributes: & ' < > " escaped.
std::string HTMLEscape(std::string_view s);

}  // namespace httpd
