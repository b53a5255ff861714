// The command-line flag parser: NUL-separated arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cmdline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back().push_back(static_cast<char>(data[i]));
  }
  auto parsed = cli::ParseArgs(args);
  if (!parsed && parsed.error().Message().empty()) __builtin_trap();  // an error always says why
  return 0;
}
