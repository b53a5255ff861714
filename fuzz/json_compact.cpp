// Hub replies: Compact either refuses the text or gives compact JSON that compacts
// to itself, and that still parses whenever the original text did. (Compact keeps a
// number's spelling, so a number out of double range passes Compact but not Parse.)
// The tree read beside the text is the one the parser gives for that text.
#include <cstdint>
#include <string_view>

#include "common/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = jsonc::Compact(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c) return 0;
  if (jsonc::Parse(std::string_view(reinterpret_cast<const char*>(data), size)) && !jsonc::Parse(*c))
    __builtin_trap();
  auto again = jsonc::Compact(*c);
  if (!again || *again != *c) __builtin_trap();
  auto d = jsonc::CompactDecoded(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!d || d->Text != *c) __builtin_trap();
  auto tree = jsonc::ParseCompacted(*c);
  if (tree ? d->Value != *tree : !d->Value.is_null()) __builtin_trap();
  return 0;
}
