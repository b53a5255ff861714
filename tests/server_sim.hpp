#pragma once
// A quilmo-sim process for the web service's tests, on 127.0.0.1 with a port of
// its choosing, with its control commands at hand (faults, traffic counter,
// forced zone and clock states).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "hub/hub.hpp"

namespace servertest {

class SimHub {
 public:
  explicit SimHub(std::vector<std::string> flags = {}) {
    std::vector<std::string> args = {QUILMO_SIM_BIN, "--listen", "127.0.0.1:0", "--zones", "6"};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that crashes must not leave the simulator behind.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const std::string line = readLine(out[0]);
    ::close(out[0]);
    const std::string mark = "listening on 127.0.0.1:";
    if (auto at = line.find(mark); at != std::string::npos)
      port_ = std::atoi(line.c_str() + at + mark.size());
    control_ = hub::New("127.0.0.1", port_, std::chrono::seconds(2));
  }
  ~SimHub() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  SimHub(const SimHub&) = delete;
  SimHub& operator=(const SimHub&) = delete;

  int port() const { return port_; }

  // A control command ({"SIM_...": arg}); its parsed reply, null on failure.
  jsonc::Json control(const std::string& name, const std::string& argJSON = "0") {
    jsonc::Json cmd = jsonc::Json::object();
    cmd[name] = *jsonc::Parse(argJSON);
    auto r = control_->Send(cmd);
    if (!r) return nullptr;
    return jsonc::Parse(*r).value_or(nullptr);
  }
  void faults(const std::string& json) { control("SIM_FAULTS", json); }
  void clear() { control("SIM_CLEAR"); }
  // Hub commands received since the last clear (control commands not counted).
  int count() {
    auto log = control("SIM_LOG");
    return log.is_object() ? log["count"].get<int>() : -1;
  }
  std::vector<std::string> commands() {
    auto log = control("SIM_LOG");
    return log.is_object() ? log["commands"].get<std::vector<std::string>>() : std::vector<std::string>{};
  }

 private:
  static std::string readLine(int fd) {
    std::string s;
    pollfd p{fd, POLLIN, 0};
    // Generous: sanitizer builds on a busy machine start slowly.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char c;
    while (std::chrono::steady_clock::now() < end) {
      if (::poll(&p, 1, 50) <= 0) continue;
      if (::read(fd, &c, 1) != 1 || c == '\n') break;
      s.push_back(c);
    }
    return s;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::unique_ptr<hub::Hub> control_;
};

}  // namespace servertest
