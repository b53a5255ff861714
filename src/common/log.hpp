#pragma once
// The process logger: one line per message on standard error, no prefix, no time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace common {

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;

  Logger();                    // writes to standard error
  explicit Logger(Sink sink);  // writes each line (ending in '\n') to the sink; for tests

  // Writes the message as one line; a line feed is added unless it ends with one.
  // Safe to call from any thread.
  void Print(std::string_view message) const;
  // Drops every later line, from every copy of this logger: once the process has
  // said "stopped", background tasks still winding down must not add lines after it.
  void Close() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace common
