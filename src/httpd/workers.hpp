#pragma once
// Threads for handlers that may block, so that they never hold up the I/O thread.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace httpd {

// A pool of up to `maxThreads` threads, started on demand. Jobs may be move-only and
// must not throw. On destruction the pool takes no more jobs (queued ones are destroyed
// unrun), joins its idle threads and detaches those still inside a job: such a job owns
// everything it touches and its thread ends when it returns.
class WorkerPool {
 public:
  explicit WorkerPool(int maxThreads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  template <class F>
  void Submit(F&& f) {
    push(std::make_unique<Job<std::decay_t<F>>>(std::forward<F>(f)));
  }

  struct JobBase {
    virtual ~JobBase() = default;
    virtual void Run() = 0;
  };

 private:
  template <class F>
  struct Job final : JobBase {
    explicit Job(F fn) : f(std::move(fn)) {}
    void Run() override { f(); }
    F f;
  };
  void push(std::unique_ptr<JobBase> job);

  struct State;
  static void workerLoop(std::shared_ptr<State> st, std::size_t index);
  std::shared_ptr<State> state_;
};

}  // namespace httpd
