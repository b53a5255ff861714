/*
 * Advances one due time by whole periods, so a late caller never shifts the schedule.
 */
#include "common/ticker.hpp"

namespace cancel {

Ticker::Ticker(Clock::duration period, Clock::time_point start) : period_(period), due_(start + period) {}

bool Ticker::Take(Clock::time_point now) {
  if (now < due_) return false;
  // Due 100, period 10, now 125: adds 30, giving 130.
  due_ += ((now - due_) / period_ + 1) * period_;
  return true;
}

bool Ticker::Wait(const Context& ctx) {
  for (;;) {
    const auto now = Clock::now();
    if (Take(now)) return !ctx.Done();
    if (ctx.WaitFor(due_ - now)) return false;
  }
}

}  // namespace cancel
