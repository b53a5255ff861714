/*
 * Keeps a record of failed attempts per address and derives from it a wait that doubles. Begin
 * asks waitLocked and, when there is no wait, has failedLocked count the attempt, both under one
 * hold of mu_; Succeeded later erases the record. Time comes in as nowMs, so all calls must use
 * the same clock.
 */
#include "auth/throttle.hpp"

#include <algorithm>

namespace auth {

namespace {

constexpr std::size_t kFree = 5;
constexpr std::int64_t kMinuteMs = 60 * 1000;
constexpr std::int64_t kLongestMs = 60 * kMinuteMs;
// Records kept at most; beyond it (a flood from many addresses) the quiet ones go.
constexpr std::size_t kMaxAddresses = 4096;

}  // namespace

std::chrono::seconds Throttle::Wait(const std::string& address, std::int64_t nowMs) {
  std::lock_guard lk(mu_);
  return waitLocked(address, nowMs);
}

void Throttle::Failed(const std::string& address, std::int64_t nowMs) {
  std::lock_guard lk(mu_);
  failedLocked(address, nowMs);
}

std::chrono::seconds Throttle::Begin(const std::string& address, std::int64_t nowMs) {
  std::lock_guard lk(mu_);
  if (const auto wait = waitLocked(address, nowMs); wait.count() > 0) return wait;
  failedLocked(address, nowMs);
  return std::chrono::seconds(0);
}

std::chrono::seconds Throttle::waitLocked(const std::string& address, std::int64_t nowMs) const {
  auto it = byAddress_.find(address);
  if (it == byAddress_.end() || it->second.blockedUntilMs <= nowMs) return std::chrono::seconds(0);
  // Rounded up: with 1 ms left this gives 1 s, not 0, which Begin would take for no wait.
  return std::chrono::seconds((it->second.blockedUntilMs - nowMs + 999) / 1000);
}

void Throttle::failedLocked(const std::string& address, std::int64_t nowMs) {
  if (byAddress_.size() >= kMaxAddresses && !byAddress_.contains(address)) {
    std::erase_if(byAddress_, [&](const auto& e) { return e.second.blockedUntilMs <= nowMs; });
    if (byAddress_.size() >= kMaxAddresses) byAddress_.clear();
  }
  Record& r = byAddress_[address];
  if (r.lastMs != 0 && nowMs - r.lastMs > kLongestMs) r = Record{};
  r.lastMs = nowMs;
  if (r.waits > 0) {
    ++r.waits;
  } else {
    r.recent.push_back(nowMs);
    while (!r.recent.empty() && nowMs - r.recent.front() >= kMinuteMs) r.recent.pop_front();
    if (r.recent.size() < kFree) return;
    // From here on waits alone carries the run: the next failure skips the counting and doubles
    // the wait.
    r.recent.clear();
    r.waits = 1;
  }
  // waits of 1, 2 and 3 give 1, 2 and 4 minutes; 7 gives 64, cut to 60. The shift stops at 6 so
  // that a growing waits cannot overflow it.
  r.blockedUntilMs = nowMs + std::min(kMinuteMs << std::min(r.waits - 1, 6), kLongestMs);
}

void Throttle::Succeeded(const std::string& address) {
  std::lock_guard lk(mu_);
  byAddress_.erase(address);
}

std::string AddressOf(std::string_view remote) {
  if (!remote.empty() && remote.front() == '[') {
    const auto close = remote.find(']');
    // "[::1]:80" has its bracket at 4, so three characters are taken: "::1".
    return std::string(remote.substr(1, close == std::string_view::npos ? remote.npos : close - 1));
  }
  const auto colon = remote.rfind(':');
  // No port, or an IPv6 address without brackets.
  if (colon == std::string_view::npos || remote.find(':') != colon) return std::string(remote);
  return std::string(remote.substr(0, colon));
}

}  // namespace auth
