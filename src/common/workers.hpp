#pragma once
// A pool of threads for work that waits (a hub exchange, a disk read), so that it
// never holds up the thread that hands it over.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace common {

// A pool of up to `maxThreads` threads, started on demand, running jobs of one type
// (a callable without arguments that must not throw) in the order they came. A job is
// kept by value: no allocation per job. On destruction the pool takes no more jobs
// (queued ones are destroyed unrun), joins its idle threads and detaches those still
// inside a job: such a job owns everything it touches and its thread ends when it
// returns.
template <class Job>
class WorkerPool {
 public:
  explicit WorkerPool(int maxThreads) : state_(std::make_shared<State>()) {
    state_->maxThreads = maxThreads < 1 ? 1 : maxThreads;
  }
  ~WorkerPool() {
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    std::vector<char> busy;
    {
      std::lock_guard lock(state_->mu);
      state_->stopping = true;
      dropped.swap(state_->queue);
      threads.swap(state_->threads);
      busy = state_->busy;
    }
    state_->wake.notify_all();
    dropped.clear();
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (busy[i])
        threads[i].detach();
      else
        threads[i].join();
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(Job job) {
    std::unique_lock lock(state_->mu);
    if (state_->stopping) {
      lock.unlock();
      return;  // `job` is destroyed unrun, as documented
    }
    state_->queue.push_back(std::move(job));
    if (state_->idle == 0 && static_cast<int>(state_->threads.size()) < state_->maxThreads) {
      std::size_t index = state_->threads.size();
      state_->busy.push_back(0);
      state_->threads.emplace_back(workerLoop, state_, index);
      return;
    }
    lock.unlock();
    state_->wake.notify_one();
  }

 private:
  struct State {
    std::mutex mu;  // guards everything below
    std::condition_variable wake;
    std::deque<Job> queue;
    std::vector<std::thread> threads;
    std::vector<char> busy;  // per thread: inside a job
    int idle = 0;
    int maxThreads = 1;
    bool stopping = false;
  };

  static void workerLoop(std::shared_ptr<State> st, std::size_t index) {
    static_assert(noexcept(std::declval<Job&>()()), "a job must not throw");
    std::unique_lock lock(st->mu);
    for (;;) {
      ++st->idle;
      st->wake.wait(lock, [&] { return st->stopping || !st->queue.empty(); });
      --st->idle;
      if (st->stopping) return;
      std::optional<Job> job(std::move(st->queue.front()));
      st->queue.pop_front();
      st->busy[index] = 1;
      lock.unlock();
      (*job)();
      job.reset();
      lock.lock();
      if (index < st->busy.size()) st->busy[index] = 0;
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace common
