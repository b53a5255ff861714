#pragma once
// A logger for in-process tests that keeps every line and lets the test wait for one.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace testsupport {

class LogLines {
 public:
  // The logger must not outlive this object.
  common::Logger Logger() {
    return common::Logger([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line.substr(0, line.size() - 1));
      cv_.notify_all();
    });
  }
  // Waits until `times` lines containing `text` have been logged.
  bool WaitFor(const std::string& text, int times = 1,
               std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return countLocked(text) >= times; });
  }
  int Count(const std::string& text) {
    std::lock_guard lock(mu_);
    return countLocked(text);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  int countLocked(const std::string& text) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    }));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
