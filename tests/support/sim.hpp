#pragma once
// The hub simulator (quilmo-sim) as a test's hub: one process listening on an
// address of the test's choosing, on a fixed port or one the kernel picks, with its
// control commands at hand (faults, the command log, forced zone and clock states).
// Control commands are never faulted and never counted by the simulator.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace testsupport {

// One exchange with the simulator at host:port: the command text and a NUL out, the
// reply up to its NUL (or up to the close) back, without the NUL. nullopt when it
// cannot connect or the time runs out first.
inline std::optional<std::string> SimExchange(const std::string& host, int port, const std::string& command,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const int fd = Dial(host, port);
  if (fd < 0) return std::nullopt;
  const auto end = std::chrono::steady_clock::now() + limit;
  auto wait = [&](short events) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, events, 0};
    return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  };
  std::string out = command;
  out.push_back('\0');
  std::optional<std::string> got;
  for (std::size_t sent = 0; sent < out.size();) {
    ssize_t n = wait(POLLOUT) ? ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL) : -1;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
    if (sent == out.size()) got.emplace();
  }
  char buf[4096];
  while (got) {
    if (!wait(POLLIN)) {
      got.reset();
      break;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got->append(buf, static_cast<std::size_t>(n));
    if (got->back() == '\0') {
      got->pop_back();
      break;
    }
  }
  ::close(fd);
  return got;
}

class Sim {
 public:
  // quilmo-sim --listen host:port followed by flags; port 0 lets the kernel pick one.
  // Returns once the simulator listens or has given up (Port() is 0 then). It is
  // killed if the test process dies, so start it from the test's main thread.
  explicit Sim(const std::vector<std::string>& flags = {}, int port = 0, std::string host = "127.0.0.1")
      : host_(std::move(host)) {
    std::vector<std::string> args = {"--listen", host_ + ":" + std::to_string(port)};
    args.insert(args.end(), flags.begin(), flags.end());
    // BRASOLO_TEST_HUB_CLOCK="[DAY ]HH:MM[:SS]" runs every test's hub as if at that
    // time (scripts/test-clock); a test that names its own --clock keeps it.
    const char* clock = std::getenv("BRASOLO_TEST_HUB_CLOCK");
    if (clock && *clock && std::find(flags.begin(), flags.end(), "--clock") == flags.end())
      args.insert(args.end(), {"--clock", clock});
    proc_ = std::make_unique<Process>(QUILMO_SIM_BIN, args, std::map<std::string, std::string>{}, true);
    if (proc_->Pid() <= 0) return;
    // It names its address on standard output once it listens. Generous: sanitizer
    // builds on a busy machine start slowly.
    line_ = proc_->NextOutLine(std::chrono::seconds(30)).value_or("");
    port_ = listeningPort(line_);
  }
  ~Sim() { Stop(); }

  // The port in "listening on ADDRESS:PORT ..."; 0 when the line is not that.
  static int listeningPort(const std::string& line) {
    const std::string lead = "listening on ";
    const auto at = line.find(lead);
    if (at == std::string::npos) return 0;
    const auto end = line.find(' ', at + lead.size());
    const auto colon = line.rfind(':', end);
    if (end == std::string::npos || colon == std::string::npos || colon < at || colon + 1 == end) return 0;
    const std::string digits = line.substr(colon + 1, end - colon - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return 0;
    return std::stoi(digits);
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  bool Ok() const { return port_ != 0; }
  int Port() const { return port_; }
  const std::string& Host() const { return host_; }
  // Its first line on standard output; empty when it wrote none.
  const std::string& Line() const { return line_; }

  // SIGTERM, then the exit status; -1 when it had to be killed or is not running.
  int Stop() {
    if (!proc_ || proc_->Pid() <= 0) return -1;
    proc_->Signal(SIGTERM);
    const auto status = proc_->Wait(std::chrono::seconds(3));
    proc_.reset();  // kills it if it is still there
    return status && *status < 128 ? *status : -1;
  }
  // Hands the process over to a caller that only keeps it running; the control
  // commands still reach the address.
  std::unique_ptr<Process> Release() { return std::move(proc_); }

  // Any command text; the reply without its terminator, nullopt when none came.
  std::optional<std::string> Raw(const std::string& command) const {
    return SimExchange(host_, port_, command);
  }
  // {name: arg}, a hub or a control command; the parsed reply, null when none came
  // (which fails the test).
  jsonc::Json Command(const std::string& name, const jsonc::Json& arg = 0) const {
    return control(name, jsonc::Write(arg));
  }

  // The fault switches (a JSON object, as --help describes); "{}" clears them.
  void Faults(const std::string& json) const { control("SIM_FAULTS", json); }
  // Forces a zone's state: {"name":..., "offline":..., "lowBattery":..., "windowOpen":...,
  // "temp":..., "power": °C per hour its radiators add}.
  void SetZone(const std::string& json) const { control("SIM_ZONE", json); }
  // Forces the hub's state: {"clockOffset": seconds}.
  void SetHub(const std::string& json) const { control("SIM_HUB", json); }
  // Empties the command log.
  void Clear() const { control("SIM_CLEAR", "0"); }
  // Hub commands received since the last Clear; -1 when the log could not be read.
  int Count() const {
    const auto log = control("SIM_LOG", "0");
    return log.is_object() ? log["count"].get<int>() : -1;
  }
  // Their texts, oldest first.
  std::vector<std::string> Commands() const {
    const auto log = control("SIM_LOG", "0");
    return log.is_object() ? log["commands"].get<std::vector<std::string>>() : std::vector<std::string>{};
  }

 private:
  jsonc::Json control(const std::string& name, const std::string& argJSON) const {
    jsonc::Json named = name;
    const auto reply = Raw("{" + jsonc::Write(named) + ":" + argJSON + "}");
    auto parsed = jsonc::Parse(reply.value_or(""));
    if (!parsed)
      ADD_FAILURE() << "the simulator gave no reply to " << name << ": " << reply.value_or("(none)");
    return parsed ? *parsed : jsonc::Json(nullptr);
  }

  std::string host_;
  int port_ = 0;
  std::string line_;
  std::unique_ptr<Process> proc_;
};

}  // namespace testsupport
