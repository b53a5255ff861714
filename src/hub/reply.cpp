// The reply framing: what a hub sent, turned into the reply or the reason it is
// not one. Kept apart from the wire so that it can be tested and fuzzed on bytes.

#include "common/msgfmt.hpp"
#include "hub/hub.hpp"

namespace hub {

common::Result<std::string> replyFrom(std::string bytes) {
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  if (!jsonc::Compact(bytes)) return common::Error("hub returned non-JSON: " + msgfmt::Clip(bytes, 200));
  return bytes;
}

}  // namespace hub
