// The history line decoders: the strict one must never accept what the lenient one
// rejects, and what is accepted must encode back to JSON.
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "history/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const bool strict = history::internal::parseStrict(line).has_value();
  auto lenient = history::internal::parseLenient(line);
  if (strict && !lenient) __builtin_trap();
  if (lenient) {
    std::string out;
    history::AppendJSON(out, *lenient);
    if (!jsonc::Parse(out)) __builtin_trap();
  }
  history::internal::Archive a;
  a.AddLine(line);
  return 0;
}
