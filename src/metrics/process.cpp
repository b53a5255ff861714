// The process_* families, from /proc: the names and units every Prometheus
// client uses, so that the usual dashboards and alerts work unchanged.

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

double ticksPerSecond() {
  const long hz = ::sysconf(_SC_CLK_TCK);
  return static_cast<double>(hz > 0 ? hz : 100);
}

// The fields of /proc/self/stat from field 3 up to `upTo` (1-based, as proc(5)
// numbers them): fields[0] is field 3. Nullopt when the file is shorter.
std::optional<std::vector<unsigned long long>> statFields(const std::string& root, int upTo) {
  auto stat = readWhole(root + "/self/stat");
  if (!stat) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses: count after its last ')'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(stat->substr(close + 1));
  std::vector<unsigned long long> fields;
  std::string field;
  for (int i = 3; i <= upTo && in >> field; ++i) fields.push_back(std::strtoull(field.c_str(), nullptr, 10));
  if (static_cast<int>(fields.size()) != upTo - 2) return std::nullopt;
  return fields;
}

// Seconds since the epoch at which the process started: the boot time of /proc/stat
// plus field 22 of /proc/self/stat (clock ticks after boot).
std::optional<double> startTime(const std::string& root) {
  auto fields = statFields(root, 22);
  auto sys = readWhole(root + "/stat");
  if (!fields || !sys) return std::nullopt;
  const auto at = sys->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const double boot = std::strtod(sys->c_str() + at + 7, nullptr);
  return boot + static_cast<double>(fields->at(22 - 3)) / ticksPerSecond();
}

// User and system time spent, fields 14 and 15 of /proc/self/stat (clock ticks).
std::optional<double> cpuSeconds(const std::string& root) {
  auto fields = statFields(root, 15);
  if (!fields) return std::nullopt;
  return static_cast<double>(fields->at(14 - 3) + fields->at(15 - 3)) / ticksPerSecond();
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
    const char* Type;
    const char* Help;
    std::optional<double> Value;
  };
  const Figure figures[] = {
      {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
       cpuSeconds(procRoot)},
      {"process_open_fds", "gauge", "Number of open file descriptors.", openFds(procRoot)},
      {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", residentBytes(procRoot)},
      {"process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.",
       startTime(procRoot)},
  };
  for (const auto& f : figures) {
    if (!f.Value) continue;
    w.Head(f.Name, f.Type, f.Help);
    w.Sample(f.Name, {}, *f.Value);
  }
}

}  // namespace metrics
