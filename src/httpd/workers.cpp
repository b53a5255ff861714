/*
 * Runs queued jobs on a bounded set of threads, adding one only when a push finds none idle. The
 * pool and its threads share one State through a shared_ptr, so a detached thread can still lock
 * it after the pool is gone. Once stopping is set, waiting threads return and push drops its job.
 */
#include "httpd/workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace httpd {

struct WorkerPool::State {
  std::mutex mu;  // guards everything below
  std::condition_variable wake;
  std::deque<std::unique_ptr<JobBase>> queue;
  std::vector<std::thread> threads;
  std::vector<char> busy;  // per thread: inside a job
  int idle = 0;
  int maxThreads = 1;
  bool stopping = false;
};

WorkerPool::WorkerPool(int maxThreads) : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads < 1 ? 1 : maxThreads;
}

WorkerPool::~WorkerPool() {
  std::deque<std::unique_ptr<JobBase>> dropped;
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
    // The flags were copied under the lock that set stopping, so a thread marked 0 can take no
    // further job and its join is short.
    if (busy[i])
      threads[i].detach();
    else
      threads[i].join();
  }
}

void WorkerPool::push(std::unique_ptr<JobBase> job) {
  std::unique_lock lock(state_->mu);
  if (state_->stopping) {
    lock.unlock();
    return;  // `job` is destroyed unrun, as documented
  }
  state_->queue.push_back(std::move(job));
  if (state_->idle == 0 && static_cast<int>(state_->threads.size()) < state_->maxThreads) {
    std::size_t index = state_->threads.size();
    state_->busy.push_back(0);
    // No notify is needed: the new thread checks the queue before it sleeps.
    state_->threads.emplace_back(workerLoop, state_, index);
    return;
  }
  lock.unlock();
  state_->wake.notify_one();
}

void WorkerPool::workerLoop(std::shared_ptr<State> st, std::size_t index) {
  std::unique_lock lock(st->mu);
  for (;;) {
    ++st->idle;
    st->wake.wait(lock, [&] { return st->stopping || !st->queue.empty(); });
    --st->idle;
    if (st->stopping) return;
    std::unique_ptr<JobBase> job = std::move(st->queue.front());
    st->queue.pop_front();
    st->busy[index] = 1;
    lock.unlock();
    try {
      job->Run();
    } catch (...) {
      // Jobs are not to throw; a stray exception must not end the thread.
    }
    // The job is destroyed without the lock and while still marked busy, so a slow destructor
    // holds up neither push nor the pool's destructor.
    job.reset();
    lock.lock();
    if (index < st->busy.size()) st->busy[index] = 0;
  }
}

}  // namespace httpd
