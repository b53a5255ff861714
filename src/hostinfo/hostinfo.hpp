#pragma once
// The host report: facts and live figures about the machine the dashboard runs
// on and about its own process, served at /api/host. A Collector measures the two
// figures that need two readings apart in time (Run); everything else is read
// afresh for each report (Snapshot).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "hostinfo/probes.hpp"
#include "netif/netif.hpp"

namespace hostinfo {

// What the machine is. Empty Model, Kernel and Processor are left out of the JSON.
struct Machine {
  std::string Name;  // host name; empty when unavailable
  std::string Model;
  std::string OS;  // never empty
  std::string Kernel;
  std::string Architecture;
  std::string Processor;
  int Cores = 0;
  int64_t UpSince = 0;  // Unix ms
  std::string TimeZone;
  int64_t Now = 0;  // Unix ms
};

// How busy and how full the machine is now; absent figures are written as null.
struct Live {
  std::optional<double> CPUPercent;
  std::optional<double> TemperatureCelsius;
  std::optional<uint64_t> MemoryTotal;
  std::optional<uint64_t> MemoryAvailable;
  std::optional<uint64_t> DiskTotal;
  std::optional<uint64_t> DiskFree;
  std::string DiskName;  // left out when empty
};

// The dashboard's own process.
struct App {
  std::string Version;
  std::string Runtime;
  int64_t Started = 0;             // Unix ms
  std::optional<uint64_t> Memory;  // resident bytes; null when unknown
  std::optional<double> CPUPercent;
  int64_t Threads = 0;  // threads of the process right now
  std::string Data;
  uint64_t DataSize = 0;
  std::string HubHost;  // left out when empty
};

// One network interface that is up, not loopback and has addresses to show.
struct Interface {
  std::string Name;
  std::string Kind;  // kindOf(Name)
  std::vector<std::string> Addresses;
};

struct Network {
  std::vector<Interface> Interfaces;
  std::vector<std::string> URLs;
  int Port = 0;
};

// The report at /api/host.
struct Snapshot {
  hostinfo::Machine Machine;
  hostinfo::Live Live;
  hostinfo::App App;
  hostinfo::Network Network;
};

// {"machine","live","app","network"} with the members of each in the order above.
jsonc::Json ToJson(const Snapshot& s);

// A file of the data folder that the dashboard cannot write.
struct StorageFault {
  std::string File;                 // its name in the data folder: "history.jsonl", "config.json", "temps.db"
  std::string Error;                // the latest failure, with the system's reason
  int64_t Since = 0;                // Unix ms of the first failure of this spell
  std::optional<uint64_t> Unsaved;  // records held in memory only; left out when absent
  bool MemoryOnly = false;          // the file is not even tried again until the next start
};

// The data folder and what fails in it, for the page's storage warning.
struct Storage {
  std::string Data;
  std::optional<uint64_t> Free;  // bytes free for the dashboard; null when unknown
  std::vector<StorageFault> Faults;
};

// The data folder's free space measured now, with the faults given.
Storage StorageOf(const std::string& dataDir, std::vector<StorageFault> faults);
// {"data","free","ok","faults":[{"file","error","since","unsaved","memoryOnly"}]};
// "ok" is true when there is no fault; "unsaved" and "memoryOnly" only when set.
jsonc::Json ToJson(const Storage& s);

// Owns the host report. Settings are fixed by New; Snapshot may run on many
// threads at once, also while Run measures.
class Collector {
 public:
  Collector(std::string version, std::string dataDir, int port, std::string nameURL,
            std::function<std::string()> hubHost, std::function<std::vector<std::string>()> lanIPs);
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Measures the machine's and the process's processor load every 2 seconds until
  // ctx ends; without a context, until the process ends.
  void Run();
  void Run(const cancel::Context& ctx);

  // The complete report, read afresh apart from the two measured figures. Never fails.
  hostinfo::Snapshot Snapshot() const;

  const std::string Version;
  const std::string DataDir;  // its size and its file system are reported
  const int Port;
  const std::string NameURL;  // empty when there is none
  // The hub's current address; may be empty (absent). Called from request threads.
  const std::function<std::string()> HubHost;
  // LAN addresses, best first; may be empty (absent). Called from request threads.
  const std::function<std::vector<std::string>()> LanIPs;
  // Where Run tells of a round that threw (once while the failure repeats); set it
  // before Run. Standard error by default.
  common::Logger Log;

  // --- seams for tests; set them before Run and Snapshot are first called ---

  std::string Root;                   // folder below which /proc, /sys and /etc are read
  netif::InterfaceLister Interfaces;  // the interface table; the system's by default
  int Cores;                          // logical processors the process may use, counted by New

  // One reading of a measuring cycle.
  struct Reading {
    std::optional<CPUTimes> CPU;
    std::optional<double> ProcessSeconds;
    cancel::Clock::time_point At;
  };
  // One cycle of Run: recomputes the figures from this reading and the previous
  // one. Only one thread may sample.
  void sample(const Reading& r);

 private:
  Reading read() const;

  // Guards the two measured figures only; never held while reading files.
  mutable std::mutex mu_;
  std::optional<double> cpu_;         // machine load, percent
  std::optional<double> processCPU_;  // this process's share of the machine, percent

  const std::chrono::system_clock::time_point started_;
  std::optional<Reading> prev_;  // the previous cycle's reading; Run's thread only
};

// A collector with no measured figures that counts the start of the process from now.
std::shared_ptr<Collector> New(std::string version, std::string dataDir, int port, std::string nameURL,
                               std::function<std::string()> hubHost,
                               std::function<std::vector<std::string>()> lanIPs);

// The compiler and its version, then the operating system and architecture in
// brackets: "g++ 12.2.0 (linux/arm)".
std::string runtimeText();
// This machine's host name; empty when it has none.
std::string HostName();
// This machine's host name and, when the resolver knows it, its fully qualified
// name; empty when there is no host name. May wait for the resolver.
std::vector<std::string> MachineNames();
// The processor architecture the program is built for: "arm", "arm64", "amd64", ...
std::string architecture();

}  // namespace hostinfo
