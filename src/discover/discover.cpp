// Find and the sweep of one /24: a pre-filled queue of 254 addresses, 64 worker
// threads (a probe blocks), a one-place result slot and a child context that the
// first answer cancels.

#include "discover/discover.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "hub/hub.hpp"

namespace discover {

namespace {

class NotFoundCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "discover"; }
  std::string message(int) const override { return "no Quilmo found on the local network"; }
};

// One probe whose failure to run (out of threads or descriptors) counts as an
// address without a hub, like any other failed probe.
common::Result<std::string> probeAt(const ProbeFunc& probe, const std::string& host, int port) {
  try {
    return probe(host, port, SweepProbeTimeout);
  } catch (const std::exception& e) {
    return common::Error("probe " + host + ": " + e.what());
  } catch (...) {
    return common::Error("probe " + host + ": failed");
  }
}

}  // namespace

std::error_code notFound() {
  static const NotFoundCategory category;
  return {1, category};
}

Network Network::System() { return Network{netif::SystemInterfaces, hub::Probe}; }

common::Error contextError(const cancel::Context& ctx) {
  if (auto err = ctx.Err()) return err;
  return common::Error("context canceled", std::make_error_code(std::errc::operation_canceled));
}

std::optional<Result> sweep(const cancel::Context& ctx, const Subnet& subnet, int port) {
  return sweep(ctx, subnet, port, hub::Probe);
}

std::optional<Result> sweep(const cancel::Context& ctx, const Subnet& subnet, int port,
                            const ProbeFunc& probe) {
  auto [child, cancelChild] = cancel::Context::WithCancel(ctx);

  // Filled before any worker starts, so taking an address never waits.
  std::vector<std::string> queue;
  queue.reserve(254);
  for (int last = 1; last <= 254; ++last) queue.push_back(subnet.Host(last));
  std::atomic<std::size_t> next{0};

  std::mutex slotMu;  // guards slot: the first answer is kept, later ones dropped
  std::optional<Result> slot;

  auto work = [&, child = child, cancelChild = cancelChild] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= queue.size() || child.Done()) return;
      auto firmware = probeAt(probe, queue[i], port);
      if (!firmware) continue;
      {
        std::lock_guard lock(slotMu);
        if (!slot) slot = Result{queue[i], std::move(*firmware)};
      }
      cancelChild();
      return;
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(SweepWorkers);
  for (int n = 0; n < SweepWorkers; ++n) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // out of threads: the ones started share the queue
    }
  }
  if (workers.empty()) work();
  for (auto& w : workers) w.join();

  cancelChild();
  std::lock_guard lock(slotMu);
  return slot;
}

common::Result<Result> Find(const cancel::Context& ctx, const std::string& host, int port) {
  return Find(ctx, host, port, Network::System());
}

common::Result<Result> Find(const cancel::Context& ctx, const std::string& host, int port,
                            const Network& net) {
  // The known address is tried even on an ended context: it costs at most 1.5 s.
  if (!host.empty()) {
    if (auto firmware = net.Probe(host, port, GivenHostTimeout)) return Result{host, std::move(*firmware)};
  }
  auto interfaces = net.Interfaces();
  auto subnets = localSubnets(interfaces ? *interfaces : std::vector<netif::Interface>{});
  for (const auto& subnet : subnets) {
    if (auto found = sweep(ctx, subnet, port, net.Probe)) return *found;
    if (ctx.Done()) return contextError(ctx);
  }
  return common::Error(notFound().message(), notFound());
}

}  // namespace discover
