#pragma once
// Cancellation for background work: a Context is cancelled explicitly (by the
// cancel function of WithCancel), when its parent is, or when its deadline passes.
// Copies share the same state; all operations are thread-safe.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.hpp"

namespace cancel {

using Clock = std::chrono::steady_clock;
using CancelFunc = std::function<void()>;

class Context {
 public:
  // Never cancelled, no deadline.
  static Context Background();
  // A child cancelled by the returned function or with the parent.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // A child that is also cancelled once `timeout` has passed.
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context is done: no error while it is not; "context deadline exceeded"
  // (code std::errc::timed_out) when its deadline passed before any cancellation;
  // otherwise "context canceled" (code std::errc::operation_canceled).
  common::Error Err() const;
  // Waits up to d; returns true if the context is done (then early), false after d.
  bool WaitFor(Clock::duration d) const;
  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;

  // Runs fn once when the context is cancelled (explicitly or through a parent; a
  // passing deadline alone does not run it). Runs at once when already cancelled.
  // The returned handle removes the callback when destroyed.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : remove_(std::exchange(o.remove_, nullptr)) {}
    Registration& operator=(Registration&& o) noexcept {
      if (this != &o) {
        if (remove_) remove_();
        remove_ = std::exchange(o.remove_, nullptr);
      }
      return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    friend class Context;
    std::function<void()> remove_;
  };
  [[nodiscard]] Registration OnCancel(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace cancel
