// The process_* families, from /proc: the names and units every Prometheus
// client uses, so that the usual dashboards and alerts work unchanged.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "metrics/metrics.hpp"

namespace metrics {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Seconds since the epoch at which the process started: the boot time of /proc/stat
// plus field 22 of /proc/self/stat (clock ticks after boot).
std::optional<double> startTime(const std::string& root) {
  auto stat = readWhole(root + "/self/stat");
  auto sys = readWhole(root + "/stat");
  if (!stat || !sys) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: count after its last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  if (!fields) return std::nullopt;
  const auto at = sys->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const double boot = std::strtod(sys->c_str() + at + 7, nullptr);
  const long hz = ::sysconf(_SC_CLK_TCK);
  return boot + static_cast<double>(ticks) / static_cast<double>(hz > 0 ? hz : 100);
}

// Resident pages (the second field of /proc/self/statm) in bytes.
std::optional<double> residentBytes(const std::string& root) {
  std::ifstream in(root + "/self/statm");
  unsigned long long size = 0, resident = 0;
  if (!(in >> size >> resident)) return std::nullopt;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::optional<double> openFds(const std::string& root) {
  DIR* d = ::opendir((root + "/self/fd").c_str());
  if (!d) return std::nullopt;
  double n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

}  // namespace

void WriteProcess(Writer& w, const std::string& procRoot) {
  struct Figure {
    const char* Name;
    const char* Help;
    std::optional<double> Value;
  };
  const Figure figures[] = {
      {"process_start_time_seconds", "Start time of the process since the Unix epoch in seconds.",
       startTime(procRoot)},
      {"process_resident_memory_bytes", "Resident memory size in bytes.", residentBytes(procRoot)},
      {"process_open_fds", "Number of open file descriptors.", openFds(procRoot)},
  };
  for (const auto& f : figures) {
    if (!f.Value) continue;
    w.Head(f.Name, "gauge", f.Help);
    w.Sample(f.Name, {}, *f.Value);
  }
}

}  // namespace metrics
