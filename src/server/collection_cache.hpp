#pragma once
// The status cache: collections of the hub's whole status, one at a time, kept for
// a short while and shared by every caller that arrives while a collection runs.
// Apart from the hub, so that its join rules can be driven by any collector.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "server/status.hpp"

namespace server {

// The cache proper. Callers never wait on a thread of their own: they leave a function that is
// called with the answer.
class CollectionCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Answer = common::Result<StatusPtr>;
  // Runs one collection; called without the lock held.
  using Collector = std::function<Answer()>;
  // Runs a job (collections, one after another) on some thread.
  using Runner = std::function<void(std::function<void()>)>;
  // Receives the answer; called once, without the lock held, and must not throw.
  using Done = std::function<void(const Answer&)>;

  // Answers with the cached result while it is younger than ttl (unless force), at
  // once on this thread; else with the result of the collection under way, or of a
  // new one started through run, on the thread that ends it. A caller never accepts
  // a collection that started before the last invalidate: it is answered by the next
  // one, which starts as soon as the one under way ends and is shared by every
  // caller that arrives meanwhile. The caller that started a collection gets its
  // result; the others, when it fails, get the previous result, or
  // "hub unreachable" when there is none.
  void getAsync(bool force, Clock::duration ttl, Collector collect, const Runner& run, Done done);
  // The same, waiting: a collection this caller starts runs on its own thread.
  Answer get(bool force, Clock::duration ttl, const Collector& collect);
  // The cached result while it is younger than ttl, else null; never waits for a
  // collection.
  StatusPtr fresh(Clock::duration ttl);
  // The last complete result however old, or null before the first.
  StatusPtr Latest();
  // The last complete result (null before the first); while collections fail, when
  // the first failed collection after it ended; and how the latest collection ended.
  struct Failing {
    StatusPtr Last;
    std::optional<std::chrono::system_clock::time_point> Since;  // none while the last one succeeded
    std::chrono::system_clock::time_point At;                    // the latest's end; zero before the first
    std::string Error;  // the latest's failure; empty when it succeeded
  };
  Failing Failure();
  // Marks the cached result stale, and with it the collection under way, if any; it
  // is still given to callers that wait for a collection that fails.
  void invalidate();
  // Called with the answer of every collection, on the thread that ends it, before
  // its callers are answered; without the lock held, and must not throw. Set before
  // the cache is first used.
  void onCollected(Done observe) { observer_ = std::move(observe); }

 private:
  struct PendingCollection {
    std::uint64_t Generation = 0;  // generation_ when it started
    std::vector<Done> Waiters;     // the first one started it
  };

  // Whether data_ is younger than ttl and no invalidate came after its collection
  // started; mu_ held.
  bool freshLocked(Clock::duration ttl) const;
  // Runs one collection, answers its callers, then starts the one asked for while it
  // ran, if any, through the runner of the first caller that asked.
  void runCollection(std::shared_ptr<PendingCollection> cur, Collector collect);

  // Guards every field below; never held during a collection.
  std::mutex mu_;
  std::uint64_t generation_ = 0;         // moved on by every invalidate
  std::optional<Clock::time_point> at_;  // when data_ was stored
  std::uint64_t dataGeneration_ = 0;     // generation_ when data_'s collection started
  StatusPtr data_;                       // the last complete result; null until the first
  std::optional<std::chrono::system_clock::time_point> failingSince_;  // see Failing::Since
  std::chrono::system_clock::time_point endedAt_;                      // see Failing::At
  std::string endError_;                                               // see Failing::Error
  std::shared_ptr<PendingCollection> pending_;                         // set while a collection runs
  std::vector<Done> next_;  // callers for the collection after pending_
  Runner nextRun_;          // where that one runs: the first such caller's runner
  Done observer_;           // set before use, then only read
};

}  // namespace server
