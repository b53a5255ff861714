/*
 * Each context is a handle to a shared State with its own mutex, flag, deadline and callbacks. A
 * child registers a callback with its parent, so a cancellation passes down the tree from one
 * State to the next. Deadlines have no timer: a child copies its parent's at creation, and Done,
 * Err and WaitFor compare it with the clock when asked.
 */
#include "common/cancel.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

namespace cancel {

struct Context::State {
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  bool cancelled = false;
  Clock::time_point cancelledAt;  // when cancelled became true
  // Set when a parent's passing deadline was the cause of the cancellation.
  bool byDeadline = false;
  std::optional<Clock::time_point> deadline;
  // A list, because its iterators survive other insertions and removals; each Registration keeps
  // one to its own entry.
  std::list<std::function<void()>> callbacks;
  std::shared_ptr<State> parent;  // keeps the chain of deadlines reachable

  // Marks this state cancelled and runs its callbacks once, outside the lock.
  void Cancel(bool deadlineCause = false) {
    std::list<std::function<void()>> run;
    {
      std::lock_guard lock(mu);
      // Later calls change nothing, so the first cause and time are kept.
      if (cancelled) return;
      cancelled = true;
      cancelledAt = Clock::now();
      byDeadline = deadlineCause;
      // Taken out under the lock but run after it is released: a callback may use this context, as
      // a child's does when it calls Err on its parent, and would deadlock otherwise.
      run.swap(callbacks);
    }
    cv.notify_all();
    for (auto& fn : run) fn();
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) {
  auto child = std::make_shared<State>();
  child->parent = parent.state_;
  {
    std::lock_guard lock(parent.state_->mu);
    child->deadline = parent.state_->deadline;
  }
  Context ctx(child);
  // The parent holds the child only weakly, so dropped children are not kept alive.
  std::weak_ptr<State> weak = child;
  std::weak_ptr<State> weakParent = parent.state_;
  // Shared because Registration cannot be copied and a std::function must be. The returned
  // function holds the only reference, so once its last copy is gone the parent no longer cancels
  // the child.
  auto reg = std::make_shared<Registration>(Context(parent.state_).OnCancel([weak, weakParent] {
    auto s = weak.lock();
    if (!s) return;
    bool deadlineCause = false;
    if (auto p = weakParent.lock())
      deadlineCause = Context(p).Err().Is(std::make_error_code(std::errc::timed_out));
    s->Cancel(deadlineCause);
  }));
  CancelFunc fn = [child, reg]() mutable {
    child->Cancel();
    *reg = Registration();  // detach from the parent
  };
  return {ctx, fn};
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  auto [ctx, fn] = WithCancel(parent);
  auto d = Clock::now() + timeout;
  std::lock_guard lock(ctx.state_->mu);
  // A timeout can shorten the inherited deadline but not extend it: 5 s under a parent with 2 s
  // left stays at 2 s.
  if (!ctx.state_->deadline || d < *ctx.state_->deadline) ctx.state_->deadline = d;
  return {ctx, fn};
}

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled || (state_->deadline && Clock::now() >= *state_->deadline);
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lock(state_->mu);
  auto until = Clock::now() + d;
  // With d of 10 s and a deadline 3 s away, the wait ends after 3 s and returns true.
  bool deadlineFirst = state_->deadline && *state_->deadline <= until;
  if (deadlineFirst) until = *state_->deadline;
  state_->cv.wait_until(lock, until, [&] { return state_->cancelled; });
  return state_->cancelled || (deadlineFirst && Clock::now() >= until);
}

common::Error Context::Err() const {
  std::lock_guard lock(state_->mu);
  auto now = Clock::now();
  // Compares the deadline with the moment of cancellation, not of the question. With a deadline at
  // 5 s, cancelling at 3 s still reads as canceled when asked at 9 s; cancelling at 7 s reads as
  // deadline exceeded.
  bool late = state_->deadline && *state_->deadline <= (state_->cancelled ? state_->cancelledAt : now);
  if (late || (state_->cancelled && state_->byDeadline))
    return common::Error("context deadline exceeded", std::make_error_code(std::errc::timed_out));
  if (state_->cancelled)
    return common::Error("context canceled", std::make_error_code(std::errc::operation_canceled));
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

Context::Registration::~Registration() {
  if (remove_) remove_();
}

Context::Registration Context::OnCancel(std::function<void()> fn) const {
  Registration reg;
  std::unique_lock lock(state_->mu);
  if (state_->cancelled) {
    // Released first so that fn may use this context. The handle returned is empty, as there is
    // nothing to remove.
    lock.unlock();
    fn();
    return reg;
  }
  auto it = state_->callbacks.insert(state_->callbacks.end(), std::move(fn));
  std::weak_ptr<State> weak = state_;
  reg.remove_ = [weak, it] {
    if (auto s = weak.lock()) {
      std::lock_guard lock(s->mu);
      // After a cancellation the entry has moved to Cancel's own list, so erasing it from this one
      // would be invalid.
      if (!s->cancelled) s->callbacks.erase(it);
    }
  };
  return reg;
}

}  // namespace cancel
