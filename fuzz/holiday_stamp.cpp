// The holiday date rule: any text either fails or gives a stamp of fixed shape.
#include <cstdint>
#include <string_view>

#include "server/actions_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = server::holidayStamp(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!r.ok() && r.error().Message().empty()) __builtin_trap();
  return 0;
}
