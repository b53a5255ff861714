// The status cache's join rules, driven by a collector the test holds open: who
// joins the collection under way, who waits for the next one, and what an
// invalidation in between does to both.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/collection_cache.hpp"

namespace {

using namespace std::chrono_literals;
using server::CollectionCache;

// Collections that end only when the test lets them; each result's body names the
// collection ("1", "2", ...).
class HeldCollector {
 public:
  common::Result<server::StatusPtr> operator()() {
    std::unique_lock lk(mu_);
    const int n = ++started_;
    changed_.notify_all();
    // Bounded, so that a fault shows as a failed expectation rather than a hang.
    if (!changed_.wait_for(lk, 5s, [&] { return released_ >= n; }))
      return common::Error("collection " + std::to_string(n) + " was never let end");
    auto s = std::make_shared<server::StatusResult>();
    s->Body = std::to_string(n);
    return server::StatusPtr(s);
  }
  // Waits until n collections have started; false after a second.
  bool WaitStarted(int n) {
    std::unique_lock lk(mu_);
    return changed_.wait_for(lk, 1s, [&] { return started_ >= n; });
  }
  void Release(int n) {
    std::lock_guard lk(mu_);
    released_ = n;
    changed_.notify_all();
  }
  int Started() {
    std::lock_guard lk(mu_);
    return started_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int started_ = 0, released_ = 0;
};

std::string body(const common::Result<server::StatusPtr>& r) { return r ? (*r)->Body : r.error().Message(); }

// Callers of one cache, each answered through a future; the collections they start
// run on threads of their own, joined when this goes.
class Callers {
 public:
  Callers(CollectionCache& cache, HeldCollector& collector) : cache_(cache), collector_(collector) {}
  ~Callers() {
    std::lock_guard lk(mu_);
    for (auto& t : threads_) t.join();
  }
  std::future<std::string> get(bool force) {
    auto answer = std::make_shared<std::promise<std::string>>();
    auto got = answer->get_future();
    cache_.getAsync(
        force, 4s, [this] { return collector_(); },
        [this](std::function<void()> job) {
          std::lock_guard lk(mu_);
          threads_.emplace_back(std::move(job));
        },
        [answer](const common::Result<server::StatusPtr>& r) { answer->set_value(body(r)); });
    return got;
  }

 private:
  CollectionCache& cache_;
  HeldCollector& collector_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

class CollectionCacheTest : public ::testing::Test {
 protected:
  std::future<std::string> get(bool force) { return callers.get(force); }

  CollectionCache cache;
  HeldCollector collector;
  Callers callers{cache, collector};
};

// The reload after a successful action: a collection that was under way when the
// action reached the hub must not be taken for the state after it.
TEST_F(CollectionCacheTest, ACallerAfterAnInvalidationWaitsForTheNextCollection) {
  for (bool force : {true, false}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    CollectionCache cache;
    HeldCollector c;
    Callers callers(cache, c);
    auto before = callers.get(true);
    ASSERT_TRUE(c.WaitStarted(1));
    cache.invalidate();  // the action's success
    auto after1 = callers.get(force);
    auto after2 = callers.get(true);
    EXPECT_EQ(c.Started(), 1);  // nothing runs beside the collection under way
    c.Release(1);
    EXPECT_EQ(before.get(), "1");
    ASSERT_TRUE(c.WaitStarted(2));
    c.Release(2);
    EXPECT_EQ(after1.get(), "2");
    EXPECT_EQ(after2.get(), "2");  // both share the one new collection
    EXPECT_EQ(c.Started(), 2);
  }
}

TEST_F(CollectionCacheTest, CallersWithoutAnInvalidationJoinTheCollectionUnderWay) {
  auto first = get(true);
  ASSERT_TRUE(collector.WaitStarted(1));
  std::vector<std::future<std::string>> others;
  for (int i = 0; i < 20; ++i) others.push_back(get(i % 2 == 0));
  collector.Release(1);
  EXPECT_EQ(first.get(), "1");
  for (auto& o : others) EXPECT_EQ(o.get(), "1");
  EXPECT_EQ(collector.Started(), 1);
}

// A collection that started before an invalidation and ended after it is kept
// (a caller whose own collection fails still gets it) but is not fresh.
TEST_F(CollectionCacheTest, AResultCollectedAcrossAnInvalidationIsNotFresh) {
  auto first = get(true);
  ASSERT_TRUE(collector.WaitStarted(1));
  cache.invalidate();
  collector.Release(1);
  EXPECT_EQ(first.get(), "1");
  EXPECT_EQ(cache.fresh(4s), nullptr);
  auto next = get(false);
  ASSERT_TRUE(collector.WaitStarted(2));
  collector.Release(2);
  EXPECT_EQ(next.get(), "2");
  ASSERT_NE(cache.fresh(4s), nullptr);
  EXPECT_EQ(cache.fresh(4s)->Body, "2");
}

}  // namespace
