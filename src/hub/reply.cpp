// The reply framing: what a hub sent, turned into the reply or the reason it is
// not one, and the typed reading of a reply's members. Kept apart from the wire so
// that it can be tested and fuzzed on bytes.

#include <cstdint>

#include "common/msgfmt.hpp"
#include "hub/hub.hpp"

namespace hub {

common::Result<Reply> replyFrom(std::string bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  auto decoded = jsonc::CompactDecoded(bytes);
  if (!decoded) return common::Error("hub returned non-JSON: " + msgfmt::Clip(bytes, 200));
  return Reply{std::move(decoded->Text), std::move(bytes), std::move(decoded->Value)};
}

template <>
std::optional<bool> Member<bool>(const jsonc::Json& reply, std::string_view name) {
  const jsonc::Json* v = jsonc::Field(reply, name);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

template <>
std::optional<std::string> Member<std::string>(const jsonc::Json& reply, std::string_view name) {
  const jsonc::Json* v = jsonc::Field(reply, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

template <>
std::optional<double> Member<double>(const jsonc::Json& reply, std::string_view name) {
  const jsonc::Json* v = jsonc::Field(reply, name);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

template <>
std::optional<int64_t> Member<int64_t>(const jsonc::Json& reply, std::string_view name) {
  const jsonc::Json* v = jsonc::Field(reply, name);
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX) return std::nullopt;
  return v->get<int64_t>();
}

}  // namespace hub
