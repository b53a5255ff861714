#pragma once
// Delivery of pushes to their targets. Each target has a thread and a queue of its
// own: a target that is slow or down holds up nothing but its own later pushes.
// An attempt is bounded in time; a failed one is tried again after a pause that
// doubles, up to a number of attempts, then the push is given up (and logged).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "alerts/alert.hpp"
#include "alerts/settings.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

namespace alerts {

struct Timing {
  std::chrono::milliseconds Timeout{10000};  // one attempt, connection included
  int Attempts = 5;
  std::chrono::milliseconds FirstPause{2000};  // doubles after each failure
};

// One attempt at a push; `stop` turns true when the target is going (the attempt
// should then end soon). The error's text must not hold a secret.
using Sender = std::function<common::Error(const Push& p, const std::function<bool()>& stop)>;

Sender WebhookSender(Webhook w, std::chrono::milliseconds timeout);
Sender EmailSender(Email m, std::chrono::milliseconds timeout);

class Target {
 public:
  // The latest push's outcome.
  struct Result {
    int64_t At = 0;  // Unix ms; 0 before the first
    bool Ok = false;
    std::string Text;  // "delivered", or the last attempt's error
    int Attempts = 0;
  };

  // name: how the log and the page call it (its URL masked).
  Target(std::string name, Sender send, Timing t, common::Logger log);
  ~Target();  // ends an attempt under way and drops what is queued
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Queues a push; never waits. Past 100 queued, the oldest is dropped.
  void Queue(Push p);
  Result Last() const;
  const std::string& Name() const { return name_; }

 private:
  void run();

  const std::string name_;
  const Sender send_;
  const Timing timing_;
  const common::Logger log_;
  mutable std::mutex mu_;  // guards the queue, stop_ and last_; never held across an attempt
  std::condition_variable cv_;
  std::deque<Push> queue_;
  bool stop_ = false;
  Result last_;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace alerts
