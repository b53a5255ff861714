#pragma once
// A periodic wake-up for background loops, ended by a cancellation.

#include "common/cancel.hpp"

namespace cancel {

// Ticks fall due every period from the start. A receiver still busy when one or
// more ticks fall due gets one of them as soon as it asks, and the rest are dropped:
// a slow round is followed by one round at once, then the schedule goes on. Used by
// one thread at a time.
class Ticker {
 public:
  explicit Ticker(Clock::duration period, Clock::time_point start = Clock::now());

  // When the next tick falls due; for a caller that also waits on something else.
  Clock::time_point Due() const { return due_; }
  // Takes the tick that has fallen due by `now`, if any; the next is then the first
  // one after `now`.
  bool Take(Clock::time_point now = Clock::now());
  // Waits for the next tick and takes it: true for a tick, false once ctx is done.
  bool Wait(const Context& ctx);

 private:
  Clock::duration period_;
  Clock::time_point due_;
};

}  // namespace cancel
