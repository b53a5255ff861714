#pragma once
// The value printing used in the system's messages: "%q" quoting, "%v" of numbers
// and JSON values, and "%.Ns" cuts counted in characters.

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace msgfmt {

// %q: a text in double quotes, with \a \b \f \n \r \t \v \\ \" escapes, \xNN for bytes
// that are not UTF-8, \uNNNN / \UNNNNNNNN for characters that are not printable.
std::string Quote(std::string_view s);

// %v of a double: shortest form that reads back the same value; exponent form
// ("1e+06", "1.5e-05") when the decimal exponent is below -4 or at least 6,
// as messages have always printed numbers.
std::string Number(double v);

// %v of a decoded JSON value: texts as they are, numbers as Number, true/false,
// "<nil>" for null, "[a b]" for arrays and "map[k:v k2:v2]" (keys sorted) for objects.
std::string Value(const jsonc::Json& v);

// %.Ns: at most the first n characters (not bytes) of s.
std::string Clip(std::string_view s, std::size_t n);

}  // namespace msgfmt
