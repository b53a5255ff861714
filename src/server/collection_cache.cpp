/*
 * Shares one running collection among concurrent callers and keeps its last good result. A caller
 * is answered from the cache, joins the pending collection, queues for the next or starts one;
 * runCollection then stores the outcome, answers the waiters and starts the queued round.
 * Generation numbers decide whether a result or a running collection is recent enough.
 */
#include "server/collection_cache.hpp"

#include <exception>
#include <future>
#include <utility>

namespace server {

// The comparison is strict, so a ttl of zero never finds the result fresh.
bool CollectionCache::freshLocked(Clock::duration ttl) const {
  return data_ && at_ && dataGeneration_ == generation_ && Clock::now() - *at_ < ttl;
}

StatusPtr CollectionCache::fresh(Clock::duration ttl) {
  std::lock_guard lk(mu_);
  return freshLocked(ttl) ? data_ : nullptr;
}

void CollectionCache::getAsync(bool force, Clock::duration ttl, Collector collect, const Runner& run,
                               Done done) {
  std::unique_lock lk(mu_);
  if (!force && freshLocked(ttl)) {
    // Copied under the lock and delivered after it, since done may call back into the cache and
    // mu_ is not recursive.
    StatusPtr d = data_;
    lk.unlock();
    done(d);
    return;
  }
  if (pending_) {
    // One that started before the last invalidation would miss an action that has
    // already been answered.
    if (pending_->Generation >= generation_) {
      // The joiner's own collect and run are dropped; the running collection serves it.
      pending_->Waiters.push_back(std::move(done));
    } else {
      if (next_.empty()) nextRun_ = run;
      next_.push_back(std::move(done));
    }
    return;
  }
  auto mine = std::make_shared<PendingCollection>();
  mine->Generation = generation_;
  mine->Waiters.push_back(std::move(done));
  pending_ = mine;
  lk.unlock();
  run([this, mine, collect = std::move(collect)] { runCollection(mine, collect); });
}

void CollectionCache::runCollection(std::shared_ptr<PendingCollection> cur, Collector collect) {
  Answer r = common::Error("hub unreachable");
  try {
    r = collect();
  } catch (const std::exception& e) {
    // Whatever happens, the waiters must be answered.
    r = common::Error(e.what());
  }

  std::vector<Done> waiters;
  Answer others = common::Error("hub unreachable");
  std::shared_ptr<PendingCollection> next;
  Runner nextRun;
  {
    std::lock_guard lk(mu_);
    endedAt_ = std::chrono::system_clock::now();
    endError_ = r.ok() ? "" : r.error().Message();
    if (r.ok()) {
      data_ = *r;
      at_ = Clock::now();
      // The generation at the start, not the current one: if a collection starts at 4 and an
      // invalidate moves the count to 5, its result is stored but freshLocked refuses it.
      dataGeneration_ = cur->Generation;
      failingSince_.reset();
    } else if (!failingSince_) {
      failingSince_ = endedAt_;
    }
    if (data_) others = data_;
    waiters.swap(cur->Waiters);
    pending_.reset();
    if (!next_.empty()) {
      next = std::make_shared<PendingCollection>();
      next->Generation = generation_;
      next->Waiters.swap(next_);
      // The swap also empties nextRun_, and pending_ is set before the lock is released, so no
      // caller can start a second collection in between.
      nextRun.swap(nextRun_);
      pending_ = next;
    }
  }
  if (observer_) observer_(r);
  for (std::size_t i = 0; i < waiters.size(); ++i) waiters[i](i == 0 || r.ok() ? r : others);
  if (next) nextRun([this, next, collect = std::move(collect)] { runCollection(next, collect); });
}

StatusPtr CollectionCache::Latest() {
  std::lock_guard lk(mu_);
  return data_;
}

CollectionCache::Failing CollectionCache::Failure() {
  std::lock_guard lk(mu_);
  return {data_, failingSince_, endedAt_, endError_};
}

CollectionCache::Answer CollectionCache::get(bool force, Clock::duration ttl, const Collector& collect) {
  std::promise<Answer> answer;
  auto got = answer.get_future();
  getAsync(
      force, ttl, collect, [](const std::function<void()>& job) { job(); },
      [&answer](const Answer& a) { answer.set_value(a); });
  // Blocking here keeps the promise alive, which the callback holds by reference.
  return got.get();
}

void CollectionCache::invalidate() {
  std::lock_guard lk(mu_);
  ++generation_;
}

}  // namespace server
