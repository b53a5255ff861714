#pragma once
// Host probes: one small reader per fact about the Linux machine and this process.
// Each gives its value or nothing (an absent optional, an empty text, zero); none
// fails loudly, logs or throws.
//
// The file readers take `root`, the folder below which /proc, /sys and /etc are
// read: empty for the real ones, a fixture tree in tests.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hostinfo {

// The first line of /proc/stat: idle (idle + iowait) and total jiffies, the
// total being user, nice, system, idle, iowait, irq, softirq and steal.
struct CPUTimes {
  uint64_t Idle = 0;
  uint64_t Total = 0;
  bool operator==(const CPUTimes&) const = default;
};
std::optional<CPUTimes> cpuTimes(const std::string& root = "");

// Processor seconds (user + system) used by this process so far.
std::optional<double> processCPUSeconds(const std::string& root = "");

// Total and available memory in bytes, each absent when the kernel does not say.
struct Memory {
  std::optional<uint64_t> Total;
  std::optional<uint64_t> Available;
};
Memory memory(const std::string& root = "");

// The file system holding `path` ("/" when empty). Path is the path measured,
// empty when statfs failed (and then both sizes are absent).
struct Disk {
  std::optional<uint64_t> Total;
  std::optional<uint64_t> Free;  // available to unprivileged users
  std::string Path;
};
Disk disk(const std::string& path);

// Time since boot; zero when it cannot be read.
std::chrono::nanoseconds uptime(const std::string& root = "");

// The first thermal zone in °C with one decimal.
std::optional<double> temperature(const std::string& root = "");

// The board's model from the device tree; empty on machines without one.
std::string model(const std::string& root = "");

// PRETTY_NAME of /etc/os-release; "Linux" when there is none.
std::string osName(const std::string& root = "");

// The kernel release from uname; empty when the call fails.
std::string kernel();

// The processor's name from /proc/cpuinfo: its "model name", else the Arm core
// named by its "CPU part" code; empty when neither is there.
std::string processorName(const std::string& root = "");

// Resident memory of this process in bytes (VmRSS).
std::optional<uint64_t> processRSS(const std::string& root = "");

// Threads of this process (the Threads line of /proc/self/status).
std::optional<int64_t> processThreads(const std::string& root = "");

// The kind of a network interface judged by its name: "Wi-Fi", "Wired", "VPN",
// "Virtual" or "Network".
std::string kindOf(std::string_view name);

// Bytes of the entries directly in a folder that are not folders themselves
// (links count with their own size); 0 when it cannot be listed.
uint64_t dirSize(const std::string& path);

// One decimal: ten times the value plus 0.5, truncated toward zero, over ten.
double round1(double v);

}  // namespace hostinfo
