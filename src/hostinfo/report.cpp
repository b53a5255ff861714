// The host report as JSON, and the build facts it names.

#include "hostinfo/hostinfo.hpp"

namespace hostinfo {

namespace {

// Keeps the key in the report with a null when there is no value. The test is on presence, so a
// measured 0 is still sent as 0.
template <class T>
jsonc::Json orNull(const std::optional<T>& v) {
  return v ? jsonc::Json(*v) : jsonc::Json(nullptr);
}

// The opposite choice to orNull: an empty text leaves the key out altogether, so a reader of the
// report must allow for its absence.
void putIfSet(jsonc::Json& obj, const char* key, const std::string& v) {
  if (!v.empty()) obj[key] = v;
}

}  // namespace

// Builds the four sections separately and moves them into the result at the end. The snapshot is
// only read, and nothing is measured here.
jsonc::Json ToJson(const Snapshot& s) {
  jsonc::Json machine = jsonc::Json::object();
  machine["name"] = s.Machine.Name;
  putIfSet(machine, "model", s.Machine.Model);
  machine["os"] = s.Machine.OS;
  putIfSet(machine, "kernel", s.Machine.Kernel);
  machine["architecture"] = s.Machine.Architecture;
  putIfSet(machine, "processor", s.Machine.Processor);
  machine["cores"] = s.Machine.Cores;
  machine["upSince"] = s.Machine.UpSince;
  machine["timeZone"] = s.Machine.TimeZone;
  machine["now"] = s.Machine.Now;

  jsonc::Json live = jsonc::Json::object();
  // The readings in this section keep their keys whether or not they could be taken; only diskName
  // may be missing.
  live["cpuPercent"] = orNull(s.Live.CPUPercent);
  live["temperatureCelsius"] = orNull(s.Live.TemperatureCelsius);
  live["memoryTotal"] = orNull(s.Live.MemoryTotal);
  live["memoryAvailable"] = orNull(s.Live.MemoryAvailable);
  live["diskTotal"] = orNull(s.Live.DiskTotal);
  live["diskFree"] = orNull(s.Live.DiskFree);
  putIfSet(live, "diskName", s.Live.DiskName);

  jsonc::Json app = jsonc::Json::object();
  app["version"] = s.App.Version;
  app["runtime"] = s.App.Runtime;
  app["started"] = s.App.Started;
  app["memory"] = orNull(s.App.Memory);
  app["cpuPercent"] = orNull(s.App.CPUPercent);
  app["threads"] = s.App.Threads;
  app["data"] = s.App.Data;
  app["dataSize"] = s.App.DataSize;
  putIfSet(app, "hubHost", s.App.HubHost);

  // Made an array before the loop, so a snapshot without interfaces gives an empty list rather
  // than a missing key.
  jsonc::Json interfaces = jsonc::Json::array();
  for (const auto& i : s.Network.Interfaces) {
    jsonc::Json one = jsonc::Json::object();
    one["name"] = i.Name;
    one["kind"] = i.Kind;
    one["addresses"] = i.Addresses;
    interfaces.push_back(std::move(one));
  }
  jsonc::Json network = jsonc::Json::object();
  network["interfaces"] = std::move(interfaces);
  network["urls"] = s.Network.URLs;
  network["port"] = s.Network.Port;

  jsonc::Json out = jsonc::Json::object();
  // The sections are moved, not copied, and must not be used after this point.
  out["machine"] = std::move(machine);
  out["live"] = std::move(live);
  out["app"] = std::move(app);
  out["network"] = std::move(network);
  return out;
}

// Decided when the program is compiled, so it names the target of the build rather than the
// processor found at run time: a 32-bit Arm build says "arm" even on a 64-bit machine.
std::string architecture() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__arm__)
  return "arm";
#elif defined(__x86_64__)
  return "amd64";
#elif defined(__i386__)
  return "386";
#elif defined(__riscv) && __riscv_xlen == 64
  // The width is part of the test, so a 32-bit RISC-V build falls through to "unknown", as a
  // big-endian 64-bit PowerPC build does at the next test.
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loong64";
#else
  return "unknown";
#endif
}

// Clang must be tested first because it defines __GNUC__ as well and would otherwise be reported
// as g++. The result has the form "g++ 13.2.0 (linux/arm64)".
std::string runtimeText() {
#if defined(__clang__)
  std::string compiler = "clang++ " + std::to_string(__clang_major__) + "." +
                         std::to_string(__clang_minor__) + "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  std::string compiler = "g++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                         std::to_string(__GNUC_PATCHLEVEL__);
#else
  std::string compiler = "c++";
#endif
#if defined(__linux__)
  constexpr const char* os = "linux";
#else
  constexpr const char* os = "unknown";
#endif
  return compiler + " (" + os + "/" + architecture() + ")";
}

}  // namespace hostinfo
