/*
 * Measures processor load in a loop and assembles the host report on demand. Run takes a reading
 * through read every two seconds and hands it to sample, which compares it with the reading before
 * and stores two percentages under mu_. Snapshot copies these under the same lock, then calls the
 * probes and callbacks on its caller's thread, so a slow file or callback delays that report
 * alone. Both percentages stay absent until sample has seen two usable readings.
 */
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include "common/boundary.hpp"
#include "common/clock.hpp"
#include "hostinfo/hostinfo.hpp"

namespace hostinfo {

using namespace std::chrono_literals;
using std::chrono::system_clock;

namespace {

constexpr auto samplePeriod = 2s;

// Counts the processors in the affinity mask, so a process pinned to 2 of 4 gets 2. If the mask
// cannot be had, the hardware count serves, raised to 1 because the library may answer 0.
int countCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::string zoneAbbreviation(system_clock::time_point t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm) || !tm.tm_zone) return "";
  return tm.tm_zone;
}

// The interfaces worth showing: up, not loopback, with at least one address.
// IPv4 addresses come first, each put before those listed ahead of it; IPv6
// link-local addresses say nothing to a reader and are left out.
std::vector<Interface> shownInterfaces(const common::Result<std::vector<netif::Interface>>& list) {
  std::vector<Interface> out;
  if (!list) return out;
  for (const auto& iface : *list) {
    if (!iface.Up || iface.Loopback) continue;
    std::vector<std::string> addrs;
    for (const auto& a : iface.Addrs) {
      if (a.Prefix < 0) continue;
      auto ip = netif::ParseIP(a.IP);
      if (!ip) continue;
      // Putting each IPv4 address in front reverses their order: listed as A, an IPv6 X, then B,
      // they come out as B, A, X.
      if (ip->Is4())
        addrs.insert(addrs.begin(), ip->String());
      else if (!ip->IsLinkLocal6())
        addrs.push_back(ip->String());
    }
    std::stable_partition(addrs.begin(), addrs.end(),
                          [](const std::string& a) { return a.find(':') == std::string::npos; });
    // An interface left with nothing but link-local or unparsable addresses is dropped here.
    if (addrs.empty()) continue;
    out.push_back(Interface{iface.Name, kindOf(iface.Name), std::move(addrs)});
  }
  return out;
}

// The addresses at which the dashboard opens: the name URL, then one per LAN address.
std::vector<std::string> dashboardURLs(const std::string& nameURL,
                                       const std::function<std::vector<std::string>()>& lanIPs, int port) {
  std::vector<std::string> out;
  // Port 0 and port 80 add nothing to the URL; 8080 adds ":8080".
  std::string suffix = port == 0 || port == 80 ? "" : ":" + std::to_string(port);
  if (!nameURL.empty()) out.push_back(nameURL);
  if (lanIPs)
    for (const auto& ip : lanIPs()) out.push_back("http://" + ip + suffix + "/");
  return out;
}

}  // namespace

Collector::Collector(std::string version, std::string dataDir, int port, std::string nameURL,
                     std::function<std::string()> hubHost, std::function<std::vector<std::string>()> lanIPs)
    : Version(std::move(version)),
      DataDir(std::move(dataDir)),
      Port(port),
      NameURL(std::move(nameURL)),
      HubHost(std::move(hubHost)),
      LanIPs(std::move(lanIPs)),
      Interfaces(netif::SystemInterfaces),
      Cores(countCores()),
      started_(system_clock::now()) {}

std::shared_ptr<Collector> New(std::string version, std::string dataDir, int port, std::string nameURL,
                               std::function<std::string()> hubHost,
                               std::function<std::vector<std::string>()> lanIPs) {
  return std::make_shared<Collector>(std::move(version), std::move(dataDir), port, std::move(nameURL),
                                     std::move(hubHost), std::move(lanIPs));
}

void Collector::Run() { Run(cancel::Context::Background()); }

void Collector::Run(const cancel::Context& ctx) {
  common::Boundary boundary("hostinfo: sampler", Log);
  while (!ctx.Done()) {
    // If read throws, prev_ keeps the older reading and the next figures span the longer gap.
    boundary.Run([&] { sample(read()); });
    if (ctx.WaitFor(samplePeriod)) return;
  }
}

Collector::Reading Collector::read() const {
  // Braces evaluate left to right, so the clock is read after both probes.
  return Reading{cpuTimes(Root), processCPUSeconds(Root), cancel::Clock::now()};
}

void Collector::sample(const Reading& r) {
  std::optional<double> cpu, processCPU;
  // A figure needs two good readings in a row: against a failed one (or across a
  // counter that went backwards) it would be an average since boot, or nonsense.
  if (prev_ && r.CPU && prev_->CPU && r.CPU->Total > prev_->CPU->Total) {
    // Each idle count becomes a double before subtracting, since an unsigned difference would wrap
    // when idle falls. The total is known to have grown. With idle up 150 and total up 200 the
    // load is 25.0.
    double idle = static_cast<double>(r.CPU->Idle) - static_cast<double>(prev_->CPU->Idle);
    double total = static_cast<double>(r.CPU->Total - prev_->CPU->Total);
    // iowait may go backwards on tickless kernels, so idle is not monotonic.
    cpu = std::clamp(round1((1 - idle / total) * 100), 0.0, 100.0);
  }
  if (prev_ && r.ProcessSeconds && prev_->ProcessSeconds) {
    double elapsed = std::chrono::duration<double>(r.At - prev_->At).count();
    if (elapsed > 0) {
      // Half a processor second used in 2 seconds on 4 cores is 6.25, shown as 6.3 percent of the
      // whole machine.
      double p = round1((*r.ProcessSeconds - *prev_->ProcessSeconds) * 100 / elapsed / std::max(Cores, 1));
      processCPU = std::max(p, 0.0);
    }
  }
  {
    std::lock_guard lock(mu_);
    // A round without a figure leaves the last good one standing.
    if (cpu) cpu_ = cpu;
    if (processCPU) processCPU_ = processCPU;
  }
  // Stored even when a probe failed, so one failed reading holds its figure still for two rounds:
  // its own and the next.
  prev_ = r;
}

hostinfo::Snapshot Collector::Snapshot() const {
  hostinfo::Snapshot s;
  {
    // Held for the two copies only; file reads below must stay outside or they would hold up
    // sample.
    std::lock_guard lock(mu_);
    s.Live.CPUPercent = cpu_;
    s.App.CPUPercent = processCPU_;
  }

  auto now = system_clock::now();
  s.Machine.Name = HostName();
  s.Machine.TimeZone = zoneAbbreviation(now);
  Memory mem = memory(Root);
  Disk d = disk(DataDir);
  auto up = uptime(Root);

  s.Network.Interfaces = shownInterfaces(Interfaces ? Interfaces() : netif::SystemInterfaces());
  s.Network.URLs = dashboardURLs(NameURL, LanIPs, Port);

  s.App.Version = Version;
  s.App.Runtime = runtimeText();
  s.App.Started = common::UnixMillis(started_);
  s.App.Memory = processRSS(Root);
  s.App.Threads = processThreads(Root).value_or(0);
  s.App.Data = DataDir;
  s.App.DataSize = dirSize(DataDir);
  if (HubHost) s.App.HubHost = HubHost();

  s.Machine.Model = model(Root);
  s.Machine.OS = osName(Root);
  s.Machine.Kernel = kernel();
  s.Machine.Architecture = architecture();
  s.Machine.Processor = processorName(Root);
  s.Machine.Cores = Cores;
  // An unreadable uptime is zero, which makes this the time of the report.
  s.Machine.UpSince = common::UnixMillis(now - std::chrono::duration_cast<system_clock::duration>(up));
  // Read again because the probes and callbacks above take time.
  s.Machine.Now = common::UnixMillis(system_clock::now());

  s.Live.MemoryTotal = mem.Total;
  s.Live.MemoryAvailable = mem.Available;
  s.Live.DiskTotal = d.Total;
  s.Live.DiskFree = d.Free;
  s.Live.DiskName = d.Path;
  s.Live.TemperatureCelsius = temperature(Root);

  s.Network.Port = Port;
  return s;
}

}  // namespace hostinfo
