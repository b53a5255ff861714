// The host probes read files under a root folder; here every one of those files
// holds the fuzzer's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostinfo/probes.hpp"

namespace {
const char* const files[] = {"/proc/stat",
                             "/proc/self/stat",
                             "/proc/meminfo",
                             "/proc/uptime",
                             "/proc/cpuinfo",
                             "/proc/self/status",
                             "/proc/device-tree/model",
                             "/etc/os-release",
                             "/sys/class/thermal/thermal_zone0/temp"};

// A folder of this process's own, in memory when /dev/shm is there: the files are
// rewritten for every input.
std::string rootPath() {
  const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  return std::string(base) + "/brasolo-fuzz-probes-" + std::to_string(getpid());
}

const std::string& root() {
  static const std::string r = [] {
    std::string p = rootPath();
    for (const char* f : files)
      std::filesystem::create_directories(std::filesystem::path(p + f).parent_path());
    std::atexit([] {  // libFuzzer ends a timed run through exit(); r may be gone by then
      std::error_code ignored;
      std::filesystem::remove_all(rootPath(), ignored);
    });
    return p;
  }();
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& r = root();
  for (const char* f : files)
    std::ofstream(r + f, std::ios::binary).write(reinterpret_cast<const char*>(data), size);
  hostinfo::cpuTimes(r);
  hostinfo::processCPUSeconds(r);
  hostinfo::memory(r);
  hostinfo::uptime(r);
  hostinfo::temperature(r);
  hostinfo::model(r);
  hostinfo::osName(r);
  hostinfo::processorName(r);
  hostinfo::processRSS(r);
  hostinfo::processThreads(r);
  return 0;
}
