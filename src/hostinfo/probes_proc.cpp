// The probes that read /proc.

#include <cmath>
#include <limits>

#include "hostinfo/probes.hpp"
#include "hostinfo/textfile.hpp"

namespace hostinfo {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The value of the first line of /proc/self/status named `key` (with its colon)
// that has one; nothing when there is no such line.
std::optional<std::string_view> statusField(text::LineReader& in, std::string& line, std::string_view key) {
  while (in.next(line)) {
    if (!startsWith(line, key)) continue;
    std::string_view v = text::firstField(std::string_view(line).substr(key.size()));
    if (!v.empty()) return v;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CPUTimes> cpuTimes(const std::string& root) {
  text::LineReader in(root + "/proc/stat");
  std::string line;
  if (!in.next(line)) return std::nullopt;
  auto f = text::fields(line);
  if (f.size() <= 4 || f[0] != "cpu") return std::nullopt;
  CPUTimes t;
  // Guest times (ninth and tenth numbers) are already part of user and nice.
  for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
    uint64_t v = text::uintOrZero(f[i]);
    t.Total += v;
    if (i == 4 || i == 5) t.Idle += v;  // idle, iowait
  }
  return t;
}

std::optional<double> processCPUSeconds(const std::string& root) {
  auto all = text::readWhole(root + "/proc/self/stat");
  if (!all) return std::nullopt;
  // The command name in brackets may hold spaces and brackets of its own.
  auto close = all->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  auto f = text::fields(std::string_view(*all).substr(close + 1));
  if (f.size() <= 12) return std::nullopt;
  constexpr double ticksPerSecond = 100;
  return static_cast<double>(text::uintOrZero(f[11]) + text::uintOrZero(f[12])) / ticksPerSecond;
}

Memory memory(const std::string& root) {
  Memory m;
  text::LineReader in(root + "/proc/meminfo");
  std::string line;
  while (in.next(line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view value = text::firstField(std::string_view(line).substr(colon + 1));
    if (value.empty()) continue;
    std::string_view name = std::string_view(line).substr(0, colon);
    uint64_t bytes = text::uintOrZero(value) * 1024;  // the file counts in kB
    if (name == "MemTotal")
      m.Total = bytes;
    else if (name == "MemAvailable")
      m.Available = bytes;
  }
  return m;
}

std::chrono::nanoseconds uptime(const std::string& root) {
  text::LineReader in(root + "/proc/uptime");
  std::string line;
  if (!in.next(line)) return {};
  auto secs = text::finiteReal(text::firstField(line));
  if (!secs || *secs <= 0) return {};
  double ns = *secs * 1e9;
  if (ns >= static_cast<double>(std::numeric_limits<int64_t>::max())) return {};
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

std::string processorName(const std::string& root) {
  text::LineReader in(root + "/proc/cpuinfo");
  std::string line, part;
  bool havePart = false;
  while (in.next(line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view value = text::trimSpace(std::string_view(line).substr(colon + 1));
    // x86 and 32-bit Arm kernels name the processor; it wins wherever it stands.
    if (startsWith(line, "model name")) return std::string(value);
    if (startsWith(line, "CPU part") && !havePart) {
      part = value;
      havePart = true;
    }
  }
  if (!havePart) return "";
  // 64-bit Arm kernels give only the core's part code.
  static constexpr std::pair<std::string_view, std::string_view> cores[] = {
      {"0xd03", "Arm Cortex-A53"}, {"0xd04", "Arm Cortex-A35"}, {"0xd05", "Arm Cortex-A55"},
      {"0xd08", "Arm Cortex-A72"}, {"0xd0b", "Arm Cortex-A76"},
  };
  for (const auto& [code, name] : cores)
    if (part == code) return std::string(name);
  return "Arm (part " + part + ")";
}

std::optional<uint64_t> processRSS(const std::string& root) {
  text::LineReader in(root + "/proc/self/status");
  std::string line;
  auto v = statusField(in, line, "VmRSS:");
  if (!v) return std::nullopt;
  return text::uintOrZero(*v) * 1024;
}

std::optional<int64_t> processThreads(const std::string& root) {
  text::LineReader in(root + "/proc/self/status");
  std::string line;
  auto v = statusField(in, line, "Threads:");
  if (!v) return std::nullopt;
  uint64_t n = text::uintOrZero(*v);
  if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(n);
}

}  // namespace hostinfo
