#pragma once
// Finds the hub without configuration: the given address first, then every host
// of each private IPv4 /24 the machine sits on, 64 firmware probes at a time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "netif/netif.hpp"

namespace discover {

// The hub found: the address that answered, exactly as probed, and its firmware.
struct Result {
  std::string IP;
  std::string Firmware;
};

// The kind of the error of a search in which nothing answered; its message is
// "no Quilmo found on the local network". Test with common::Error::Is.
std::error_code notFound();

// The same host, port and time-out contract as hub::Probe: returns within about
// the time-out, with the firmware only for a hub that reported a non-empty
// firmware version.
using ProbeFunc = std::function<common::Result<std::string>(const std::string& host, int port,
                                                            std::chrono::nanoseconds timeout)>;

// A private IPv4 network widened or narrowed to /24: a.b.c.0/24.
struct Subnet {
  uint8_t A = 0, B = 0, C = 0;
  std::string String() const;        // "192.168.1.0/24"
  std::string Host(int last) const;  // "192.168.1.<last>"
  bool operator==(const Subnet&) const = default;
};

// What a search touches of the outside world; tests replace both.
struct Network {
  // The interfaces in the system's order; a failure counts as no interfaces.
  netif::InterfaceLister Interfaces;
  ProbeFunc Probe;
  // The machine's interfaces (getifaddrs) and hub::Probe.
  static Network System();
};

inline constexpr std::chrono::milliseconds GivenHostTimeout{1500};
inline constexpr std::chrono::milliseconds SweepProbeTimeout{800};
inline constexpr int SweepWorkers = 64;

// Probes `host` (when not empty) within 1.5 s regardless of ctx, then sweeps the
// local subnets in order until one holds the hub. Fails with notFound, or with
// "context deadline exceeded" / "context canceled" once ctx has ended.
common::Result<Result> Find(const cancel::Context& ctx, const std::string& host, int port);
common::Result<Result> Find(const cancel::Context& ctx, const std::string& host, int port,
                            const Network& net);

// --- package internals, declared here for the package's tests ---

// The /24 networks to sweep, 192.x.y.0/24 first, each once.
std::vector<Subnet> localSubnets();
std::vector<Subnet> localSubnets(const std::vector<netif::Interface>& interfaces);

// Probes a.b.c.1 to a.b.c.254, 64 at a time with 0.8 s each; the first answer
// wins and stops the rest. Every worker has ended when this returns.
std::optional<Result> sweep(const cancel::Context& ctx, const Subnet& subnet, int port);
std::optional<Result> sweep(const cancel::Context& ctx, const Subnet& subnet, int port,
                            const ProbeFunc& probe);

// The error of an ended context: "context canceled" or "context deadline exceeded".
common::Error contextError(const cancel::Context& ctx);

}  // namespace discover
