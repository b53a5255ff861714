#pragma once
// The edge of a background loop. Expected failures are values inside a round; an
// exception that still escapes one (a library that throws, memory running out)
// stops here, is logged, and the loop goes on with its next round instead of
// taking the process down with its thread.

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/log.hpp"

namespace common {

// The text of a caught exception: its what(), or "unknown exception".
std::string ExceptionText(std::exception_ptr e);

// One per loop, used by the loop's thread alone.
class Boundary {
 public:
  // `loop` starts each line: "temps: roll-up" logs "temps: roll-up: <what>".
  Boundary(std::string loop, Logger log) : loop_(std::move(loop)), log_(std::move(log)) {}

  // Runs one round; false when it threw. A failure is logged when it happens first:
  // not again while the same one repeats round after round, and again once a round
  // has succeeded in between.
  template <class Round>
  bool Run(Round&& round) {
    try {
      round();
    } catch (...) {
      failed(std::current_exception());
      return false;
    }
    last_.reset();
    return true;
  }

 private:
  void failed(std::exception_ptr e) noexcept;

  std::string loop_;
  Logger log_;
  std::optional<std::string> last_;  // the failure of the rounds since the last good one
};

}  // namespace common
