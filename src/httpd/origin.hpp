#pragma once
// Refusing requests that a page of another site had a browser send: the form posts
// and fetches that would otherwise change the heating or sign a household browser in
// or out on that page's behalf.

#include <optional>
#include <string>

#include "httpd/message.hpp"

namespace httpd {

// Why the request is refused as sent by a page of another site, or nullopt. Refused:
// "Sec-Fetch-Site: cross-site", and an Origin that does not name the host and port the
// request was sent to (RequestHost). Requests without Origin (scripts, the command
// line) pass.
std::optional<std::string> CrossSite(const Request& r);

}  // namespace httpd
