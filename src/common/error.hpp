#pragma once
// Errors as values: a message, an optional cause kept for callers that inspect it
// (the "%w" of our message formats), and an optional system error code.

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace common {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message, std::error_code code = {})
      : state_(std::make_shared<State>(State{std::move(message), code, nullptr})) {}

  // "context: cause", keeping cause reachable through Cause().
  static Error Wrap(std::string context, const Error& cause) {
    Error e(context.empty() ? cause.Message() : context + ": " + cause.Message(), cause.Code());
    e.state_->cause = cause.state_;
    return e;
  }
  static Error FromErrno(std::string context, int err) {
    std::error_code ec(err, std::generic_category());
    return Error(context.empty() ? ec.message() : context + ": " + ec.message(), ec);
  }

  explicit operator bool() const { return state_ != nullptr; }
  const std::string& Message() const {
    static const std::string empty;
    return state_ ? state_->message : empty;
  }
  std::error_code Code() const { return state_ ? state_->code : std::error_code{}; }
  // The wrapped error, or no error.
  Error Cause() const {
    Error e;
    if (state_) e.state_ = std::const_pointer_cast<State>(state_->cause);
    return e;
  }
  // True when this error or any error it wraps carries the code.
  bool Is(std::error_code code) const {
    for (std::shared_ptr<const State> s = state_; s; s = s->cause)
      if (s->code == code) return true;
    return false;
  }

 private:
  struct State {
    std::string message;
    std::error_code code;
    std::shared_ptr<const State> cause;
  };
  std::shared_ptr<State> state_;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error err) : err_(std::move(err)) {}

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace common
