#pragma once
// The request target as the handlers see it, and the percent-decoding it shares with
// query strings.

#include <string>
#include <string_view>

namespace httpd {

// Splits a request target ("/a%20b?x=1", "http://host/a?x=1" or "*") into its
// percent-decoded path and its raw query (after the first '?', not decoded). False when
// the target has another form or a '%' that is not followed by two hex digits.
bool splitTarget(std::string_view target, std::string& path, std::string& rawQuery);

// Percent-decodes `in` into `out`, reading '+' as a space when plusIsSpace (query
// strings). False on a '%' that is not followed by two hex digits.
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace = false);

}  // namespace httpd
