#pragma once
// The action endpoint's tests: a quilmo-sim process on loopback with a hub client
// aimed at it, and POST /api/action requests as the transport hands them over.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "httpd/message.hpp"
#include "hub/hub.hpp"
#include "server/actions.hpp"
#include "support/process.hpp"

namespace actionstest {

using jsonc::Json;

class SimHub {
 public:
  // flags: extra quilmo-sim flags, plain words without quotes.
  explicit SimHub(const std::vector<std::string>& flags = {}) {
    // The simulator names its port on standard output; the shell sends that to
    // standard error, where Process reads lines.
    std::string line = std::string("exec '") + QUILMO_SIM_BIN + "' --listen 127.0.0.1:0 --zones 6 --seed 7";
    for (const auto& f : flags) line += " " + f;
    proc_ = std::make_unique<testsupport::Process>("/bin/sh", std::vector<std::string>{"-c", line + " 1>&2"});
    const auto said = proc_->WaitFor("listening on", std::chrono::seconds(5));
    std::smatch m;
    if (said && std::regex_search(*said, m, std::regex(R"(127\.0\.0\.1:([0-9]+))"))) port_ = std::stoi(m[1]);
    hub = std::shared_ptr<hub::Hub>(hub::New("127.0.0.1", port_, std::chrono::seconds(2)));
  }
  ~SimHub() {
    proc_->Signal(SIGTERM);
    proc_->Wait(std::chrono::seconds(3));
  }

  bool ok() const { return port_ != 0; }

  // A control command's reply (never faulted, never recorded by the simulator).
  Json ask(const std::string& name, Json arg = 0) {
    Json c = Json::object();
    c[name] = std::move(arg);
    auto r = hub->Send(c);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? jsonc::Parse(*r).value_or(Json()) : Json();
  }
  // The texts of the commands received since the last Clear, oldest first.
  std::vector<std::string> Commands() { return ask("SIM_LOG")["commands"].get<std::vector<std::string>>(); }
  void Clear() { ask("SIM_CLEAR"); }
  void Faults(const std::string& json) { ask("SIM_FAULTS", *jsonc::Parse(json)); }

  std::shared_ptr<hub::Hub> hub;

 private:
  std::unique_ptr<testsupport::Process> proc_;
  int port_ = 0;
};

inline httpd::Request post(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  httpd::Request r;
  r.method = "POST";
  r.path = r.target = "/api/action";
  r.body = std::move(body);
  for (const auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

struct Answer {
  int status = 0;
  std::string body;  // without the final line feed
  Json json;
};

inline Answer serve(const server::ActionDeps& deps, const httpd::Request& r) {
  httpd::Response w;
  server::ServeAction(deps, r, w);
  Answer a{w.status, std::string(w.Body())};
  EXPECT_EQ(w.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(!a.body.empty() && a.body.back() == '\n') << a.body;
  if (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
  a.json = jsonc::Parse(a.body).value_or(Json());
  return a;
}

}  // namespace actionstest
