#include "common/cancel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/ticker.hpp"

using namespace std::chrono_literals;

TEST(Cancel, ParentCancelsChildrenAndRunsCallbacksOnce) {
  auto [parent, cancelParent] = cancel::Context::WithCancel(cancel::Context::Background());
  auto [child, cancelChild] = cancel::Context::WithCancel(parent);
  std::atomic<int> calls{0};
  auto reg = child.OnCancel([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  cancelParent();
  EXPECT_TRUE(child.Done());
  cancelChild();
  cancelParent();
  EXPECT_EQ(calls, 1);
}

TEST(Cancel, WaitForWakesOnCancel) {
  auto [ctx, cancelFn] = cancel::Context::WithCancel(cancel::Context::Background());
  std::thread t([fn = cancelFn] {
    std::this_thread::sleep_for(50ms);
    fn();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ctx.WaitFor(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
  EXPECT_FALSE(cancel::Context::Background().WaitFor(1ms));
}

TEST(Cancel, DeadlineEndsWaitsAndIsInherited) {
  auto [ctx, fn] = cancel::Context::WithTimeout(cancel::Context::Background(), 30ms);
  auto [child, childFn] = cancel::Context::WithCancel(ctx);
  ASSERT_TRUE(child.Deadline());
  EXPECT_TRUE(child.WaitFor(10s));
  EXPECT_TRUE(ctx.Done());
  fn();
  childFn();
}

TEST(Cancel, RemovedCallbackDoesNotRun) {
  auto [ctx, fn] = cancel::Context::WithCancel(cancel::Context::Background());
  bool ran = false;
  {
    auto reg = ctx.OnCancel([&] { ran = true; });
  }
  fn();
  EXPECT_FALSE(ran);
  bool late = false;
  auto reg = ctx.OnCancel([&] { late = true; });
  EXPECT_TRUE(late);  // already cancelled: runs at once
}

TEST(Cancel, ErrTellsDeadlineFromCancellation) {
  auto [plain, cancelPlain] = cancel::Context::WithCancel(cancel::Context::Background());
  EXPECT_FALSE(plain.Err());
  cancelPlain();
  EXPECT_EQ(plain.Err().Message(), "context canceled");

  auto [timed, cancelTimed] = cancel::Context::WithTimeout(cancel::Context::Background(), 10ms);
  auto [child, cancelChild] = cancel::Context::WithCancel(timed);
  std::this_thread::sleep_for(20ms);
  cancelTimed();  // a cancellation after the deadline does not change the reason
  EXPECT_EQ(timed.Err().Message(), "context deadline exceeded");
  EXPECT_EQ(child.Err().Message(), "context deadline exceeded");
  cancelChild();
}

// Ticks every 10 ms from t0: a receiver that comes late gets one tick at once and
// the schedule goes on from the first tick still ahead.
TEST(Ticker, KeepsOneTickForABusyReceiver) {
  const auto t0 = cancel::Clock::time_point{} + 1h;
  cancel::Ticker ticker(10ms, t0);
  struct Step {
    std::chrono::milliseconds at;  // when the receiver asks, from t0
    bool tick;
    std::chrono::milliseconds due;  // the next tick after the step
  };
  const Step steps[] = {
      {5ms, false, 10ms},                       // too early
      {10ms, true, 20ms},                       // on time
      {10ms, false, 20ms},                      // a tick is taken once
      {45ms, true, 50ms},                       // busy past three ticks: one of them, the rest dropped
      {46ms, false, 50ms}, {50ms, true, 60ms},  // the schedule stays on the 10 ms grid
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(ticker.Take(t0 + s.at), s.tick);
    EXPECT_EQ(ticker.Due(), t0 + s.due);
  }
}

TEST(Ticker, WaitEndsWithTheContext) {
  auto [ctx, fn] = cancel::Context::WithCancel(cancel::Context::Background());
  cancel::Ticker ticker(5ms);
  EXPECT_TRUE(ticker.Wait(ctx));
  fn();
  cancel::Ticker slow(1h);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(slow.Wait(ctx));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
