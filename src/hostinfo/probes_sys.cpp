// The probes of /sys, /etc, the device tree and the statfs and uname calls, and
// the two classifiers that need no system at all.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/ascii.hpp"
#include "common/sys.hpp"
#include "hostinfo/probes.hpp"
#include "hostinfo/textfile.hpp"

namespace hostinfo {

// 6.25 becomes 63.0, then 6.3; below zero, -1.28 becomes -12.3, is cut to -12 and gives -1.2.
double round1(double v) { return std::trunc(v * 10 + 0.5) / 10; }

Disk disk(const std::string& path) {
  Disk d;
  std::string p = path.empty() ? "/" : path;
  struct statfs st {};
  if (common::RetryEINTR([&] { return ::statfs(p.c_str(), &st); }) != 0) return d;
  // Widened to 64 bits before multiplying, as a product of 32-bit fields could overflow on large
  // disks.
  auto bsize = static_cast<uint64_t>(st.f_bsize);
  d.Total = static_cast<uint64_t>(st.f_blocks) * bsize;
  // f_bavail leaves out blocks reserved for root, so total minus free counts that reserve as used.
  d.Free = static_cast<uint64_t>(st.f_bavail) * bsize;
  d.Path = std::move(p);
  return d;
}

std::optional<double> temperature(const std::string& root) {
  auto all = text::readWhole(root + "/sys/class/thermal/thermal_zone0/temp");
  if (!all) return std::nullopt;
  auto milli = text::finiteReal(text::trimSpace(*all));
  if (!milli) return std::nullopt;
  // The kernel gives thousandths of a degree: 48312 becomes 48.3.
  return round1(*milli / 1000);
}

std::string model(const std::string& root) {
  auto all = text::readWhole(root + "/proc/device-tree/model");
  if (!all) return "";
  // Device-tree strings end in a NUL.
  while (!all->empty() && (all->back() == '\0' || all->back() == '\n')) all->pop_back();
  return *all;
}

std::string osName(const std::string& root) {
  text::LineReader in(root + "/etc/os-release");
  std::string line;
  constexpr std::string_view key = "PRETTY_NAME=";
  while (in.next(line)) {
    // compare stops at the line's end, so a line shorter than the key is simply unequal.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string_view v = std::string_view(line).substr(key.size());
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    // The report promises a name; an empty one says no more than none.
    if (v.empty()) break;
    return std::string(v);
  }
  return "Linux";
}

std::string kernel() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return std::string(u.release, strnlen(u.release, sizeof u.release));
}

// The first matching rule wins, so their order matters. The name is lowercased first, and the
// patterns must therefore be lower case. "enp3s0" is wired, "veth12" passes the wired rule and
// ends as virtual, and "br0" matches nothing and gives "Network".
std::string kindOf(std::string_view name) {
  std::string n = common::LowerASCII(std::string(name));
  auto has = [&](std::string_view w) { return n.find(w) != std::string::npos; };
  auto begins = [&](std::string_view w) { return n.compare(0, w.size(), w) == 0; };
  if (begins("wl") || has("wi-fi") || has("wifi") || has("wireless")) return "Wi-Fi";
  // Before the wired rule: a Hyper-V switch is named "vEthernet (...)".
  if (has("vethernet")) return "Virtual";
  if (begins("eth") || begins("en") || has("ethernet")) return "Wired";
  if (has("vpn") || has("wireguard") || has("tailscale") || begins("tun") || begins("wg")) return "VPN";
  if (begins("docker") || begins("br-") || begins("veth") || has("virtual")) return "Virtual";
  return "Network";
}

uint64_t dirSize(const std::string& path) {
  if (path.empty()) return 0;
  auto opened = common::Open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!opened) return 0;
  const int fd = opened->Get();
  DIR* dir = ::fdopendir(fd);
  if (!dir) return 0;
  // Released only after fdopendir succeeded; on the failure path above, opened still owns the
  // descriptor and closes it.
  opened->Release();  // the stream owns it now
  uint64_t total = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // Looked up relative to the open folder, so renaming the folder meanwhile does no harm. An
    // entry deleted since readdir listed it is skipped.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    // This is the file's length, not the blocks it occupies, so a sparse file counts in full.
    total += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(dir);  // closes fd too
  return total;
}

}  // namespace hostinfo
