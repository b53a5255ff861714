#pragma once
// The history poller: reads the hub's state once a period and hands a snapshot of
// it to the history store, and the zones' temperatures to the temperature history.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/cancel.hpp"
#include "server/hub_status.hpp"
#include "server/options.hpp"

namespace server {

class Temperatures;

class Poller {
 public:
  // temps may be null (no temperature history); polled is called after each poll,
  // on the poller's thread, and may be empty.
  Poller(std::shared_ptr<const Options> opt, std::shared_ptr<HubStatus> status,
         std::shared_ptr<Temperatures> temps, std::function<void()> polled);

  // Notes "dashboard started", waits up to 30 s for a hub address, polls at once
  // and then every pollPeriod, recording each poll in the history and, from the
  // same collection, the zones' temperatures. Returns once ctx is cancelled.
  void Run(const cancel::Context& ctx);
  // One poll; force is passed on to the history store.
  void pollOnce(bool force);
  // PollInterval, or 60 s when it is not positive.
  std::chrono::milliseconds pollPeriod() const { return PollPeriod(*opt_); }

 private:
  const std::shared_ptr<const Options> opt_;
  const std::shared_ptr<HubStatus> status_;
  const std::shared_ptr<Temperatures> temps_;
  const std::function<void()> polled_;
};

// The text trimmed of white space when it has at most n bytes; otherwise its
// first n bytes, untrimmed.
std::string clipOrTrim(std::string_view s, std::size_t n);

}  // namespace server
