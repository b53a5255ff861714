// The hub reply framing: any bytes give either the text before the first NUL, as
// valid JSON, or the non-JSON error quoting the start of that text.
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "hub/hub.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string before = bytes.substr(0, bytes.find('\0'));
  auto r = hub::replyFrom(bytes);
  if (r) {
    auto text = jsonc::Compact(before);
    if (r->Raw != before || !text || r->Text != *text) __builtin_trap();
    return 0;
  }
  const std::string prefix = "hub returned non-JSON: ";
  const std::string& m = r.error().Message();
  if (m.compare(0, prefix.size(), prefix) != 0) __builtin_trap();
  const std::string quoted = m.substr(prefix.size());
  if (before.compare(0, quoted.size(), quoted) != 0) __builtin_trap();         // a prefix of the text
  if (quoted.size() < before.size() && quoted.size() < 200) __builtin_trap();  // cut only past 200 characters
  return 0;
}
