#pragma once
// The JSON conventions of everything the system writes: compact, members in the
// order they were inserted (records in field order; build maps in key order or use
// nlohmann::json, whose objects are sorted), '<' '>' '&' and U+2028/U+2029 escaped as
// \u003c \u003e \u0026 \u2028 \u2029, invalid UTF-8 replaced by U+FFFD, numbers in
// shortest form (21, 21.5, 1e+21, 1e-7; never 21.0).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace jsonc {

using Json = nlohmann::ordered_json;

// Compact text of a value under the conventions above.
std::string Write(const Json& v);
std::string Write(const nlohmann::json& v);
void Append(std::string& out, const Json& v);

// A JSON string literal (with quotes) under the conventions above.
void AppendString(std::string& out, std::string_view s);

// JSON text of a double in shortest form: integers without a fraction, exponent
// form below 1e-6 and from 1e21 on ("1e-7", "1e+21").
std::string Number(double v);

// Compacts JSON text received from outside (a hub reply) for embedding as it is:
// insignificant white space removed, member order and number spelling kept,
// '<' '>' '&' and U+2028/U+2029 inside strings escaped, and in strings every byte
// that is not valid UTF-8 and every \u escape of an unpaired surrogate replaced by
// U+FFFD. Fails, describing the fault by its place, when the text is not one valid
// JSON value.
common::Result<std::string> Compact(std::string_view raw);

// Compact and the decoded tree of the same text from one reading of it: the tree
// as Parse would give it for the compact text (member order kept, whole numbers
// that fit 64 bits as integers). Value is null when the tree cannot hold the text
// (a number beyond the range of a double).
struct Decoded {
  std::string Text;
  Json Value;
};
common::Result<Decoded> CompactDecoded(std::string_view raw);

// One JSON value read into the form of request parameters, in one reading: numbers
// as doubles, object members in ascending name order at every depth (the last of
// equal names wins), invalid UTF-8 in strings replaced by U+FFFD. Fails with the
// faults Compact describes, and also on what it would mend but a request must not
// carry: a \u escape of half a surrogate pair, or a number beyond a double.
common::Result<Json> DecodeSorted(std::string_view raw);

// The compact text with each value of the member `name` (in any object, letter case
// ignored) that is a non-empty string or a number other than 0 replaced by the
// string `mask`; every other byte is kept.
std::string MaskMember(std::string_view compact, std::string_view name, std::string_view mask);

// A value that Write emits verbatim: already compact, valid JSON text (from Compact).
Json Raw(std::string compactText);
bool IsRaw(const Json& v);

// Parses one JSON value (member order kept); the error describes the fault.
common::Result<Json> Parse(std::string_view text);
// Parses text that Compact has already accepted, without scanning it again. Fails
// only where the tree cannot hold the value: text that is not UTF-8, or a number
// beyond the range of a double.
common::Result<Json> ParseCompacted(std::string_view text);

// Member lookup for decoding into records: the member whose name equals `name`
// without regard to ASCII letter case; among several matches the last wins, as a
// decoder that assigns members in order would leave it. nullptr when absent or
// when obj is not an object.
const Json* Field(const Json& obj, std::string_view name);

}  // namespace jsonc
