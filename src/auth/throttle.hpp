#pragma once
// Slows down the guessing of the household password, per client address: up to five
// failed sign-ins within a minute are let through; the fifth starts a wait of a
// minute before the next attempt, and each failure after that doubles the wait (2
// minutes, 4, ... at most an hour). An hour without a failure, or a successful
// sign-in, clears the address's record.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace auth {

class Throttle {
 public:
  // How long this address must wait before its next attempt; zero when it may try.
  // An attempt made during a wait is refused without being checked.
  std::chrono::seconds Wait(const std::string& address, std::int64_t nowMs);
  void Failed(const std::string& address, std::int64_t nowMs);
  void Succeeded(const std::string& address);

  // Starts an attempt: during a wait, returns the wait and counts nothing (the
  // attempt is refused unchecked); else counts the attempt as failed at once, before
  // the slow check, and returns zero. Attempts that arrive together are counted one
  // after the other, so no more of them are checked than Failed one by one would let
  // through. A right password then clears the record with Succeeded.
  std::chrono::seconds Begin(const std::string& address, std::int64_t nowMs);

 private:
  struct Record {
    std::deque<std::int64_t> recent;  // failures in the last minute, before any wait
    int waits = 0;                    // waits imposed in this run of failures
    std::int64_t blockedUntilMs = 0;
    std::int64_t lastMs = 0;  // the last failure
  };
  // Both with mu_ held.
  std::chrono::seconds waitLocked(const std::string& address, std::int64_t nowMs) const;
  void failedLocked(const std::string& address, std::int64_t nowMs);

  std::mutex mu_;  // guards byAddress_: sign-ins from many workers at once
  std::unordered_map<std::string, Record> byAddress_;
};

// The address part of "ip:port" or "[ipv6]:port".
std::string AddressOf(std::string_view remote);

}  // namespace auth
