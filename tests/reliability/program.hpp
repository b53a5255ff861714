#pragma once
// The built dashboard and the hub simulator, each as its own process, for tests that
// provoke faults from outside. The caller must be in a private network namespace.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace reliability {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The hub simulator on host:4242, already listening.
inline std::unique_ptr<testsupport::Process> StartSim(const std::string& host = "127.0.0.1") {
  return testsupport::Sim({}, 4242, host).Release();
}

// Sends one command to the simulator on host:4242 and returns its reply without the
// terminator; "" when none came.
inline std::string SimCommand(const std::string& command, const std::string& host = "127.0.0.1") {
  return testsupport::SimExchange(host, 4242, command).value_or("");
}

// A fresh data folder, removed at the end.
class DataDir {
 public:
  const fs::path& path() const { return dir_.Path(); }
  void WriteConfig(const std::string& json) const { std::ofstream(path() / "config.json") << json; }

 private:
  testsupport::TempDir dir_{"brasolo-reliability"};
};

inline std::map<std::string, std::string> ProgramEnv(const fs::path& data) {
  // No system bus: the program must never reach the machine's own mDNS daemon.
  return {{"QUILMO_DATA", data.string()},
          {"QUILMO_NAME_URL", "\x01unset"},
          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brasolo-test-bus"}};
}

inline std::unique_ptr<testsupport::Process> StartProgram(const fs::path& data) {
  auto p = std::make_unique<testsupport::Process>(QUILMO_BIN, std::vector<std::string>{}, ProgramEnv(data));
  p->WaitFor("dashboard on");
  return p;
}

// Waits until the history holds the poller's first poll of a hub that answered,
// which the program makes at start; false when none comes within the limit. A test
// that provokes a fault waits first, so that the poll does not meet it.
inline bool WaitForFirstPoll(std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto r = testsupport::Request("127.0.0.1", 8484, "GET", "/api/history", "", 2s);
    if (r && r->body.find("\"hub\":true") != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Anonymous resident memory of a process, in KiB (0 when it cannot be read).
inline long RssAnonKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return 0;
}

// The reply and how long it took.
struct Timed {
  std::optional<testsupport::HttpReply> reply;
  std::chrono::milliseconds took;
};

inline Timed TimedGet(const std::string& target, std::chrono::milliseconds limit = 10s) {
  auto start = std::chrono::steady_clock::now();
  auto r = testsupport::Request("127.0.0.1", 8484, "GET", target, "", limit);
  return {r, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

}  // namespace reliability
