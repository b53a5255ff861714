#pragma once
// Query parameters of the read endpoints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httpd {

// The first value given for key in a raw query string, percent-decoded with '+'
// read as a space; nullopt when the key is absent ("force" alone is present with
// an empty value). A pair with a malformed escape or a ';' is skipped, as is one
// whose key does not decode.
std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view key);

// A signed decimal integer with an optional sign: a value beyond 64 bits gives the
// nearest bound; an empty or malformed text gives 0.
int64_t ParseInt64(std::string_view s);

}  // namespace httpd
