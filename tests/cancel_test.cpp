#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/cancel.hpp"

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
  { auto reg = ctx.OnCancel([&] { ran = true; }); }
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
