#pragma once
// The request target as the handlers see it, and the percent-decoding it shares with
// query strings.

#include <optional>
#include <string>
#include <string_view>

namespace httpd {

// Splits a request target ("/a%20b?x=1", "http://host/a?x=1" or "*") into its
// percent-decoded path and its raw query (after the first '?', not decoded). False when
// the target has another form, an absolute form without a host, or a '%' that is not
// followed by two hex digits.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);

// The authority ("host:port") of an absolute-form target ("http://host:port/a?x=1"),
// as written; nullopt for every other form. It names the host the request is for,
// whatever the Host field says.
std::optional<std::string_view> TargetAuthority(std::string_view target);

// Percent-decodes `in` into `out`, reading '+' as a space when plusIsSpace (query
// strings). False on a '%' that is not followed by two hex digits.
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace = false);

}  // namespace httpd
