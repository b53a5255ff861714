#pragma once
// Wall-clock time as the JSON and the history file carry it.

#include <chrono>
#include <cstdint>

namespace common {

// Milliseconds since the Unix epoch.
inline int64_t UnixMillis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
inline int64_t UnixMillisNow() { return UnixMillis(std::chrono::system_clock::now()); }

}  // namespace common
