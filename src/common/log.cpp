/*
 * Ends each message with a line feed and hands it to a sink; copies of a logger share one state,
 * so the lock and the closed flag hold for all of them.
 */
#include "common/log.hpp"

#include <cstdio>
#include <mutex>

namespace common {

struct Logger::State {
  std::mutex mu;  // keeps lines from different threads whole; guards closed
  Sink sink;
  bool closed = false;
};

Logger::Logger()
    : Logger([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
      }) {}

Logger::Logger(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Logger::Print(std::string_view message) const {
  std::string line(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  // The sink runs under this lock, so it must not call Print or Close on the same logger.
  std::lock_guard lock(state_->mu);
  if (!state_->closed) state_->sink(line);
}

void Logger::Close() const {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
}

}  // namespace common
