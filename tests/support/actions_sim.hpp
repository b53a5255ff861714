#pragma once
// The action endpoint's tests: a quilmo-sim process on loopback with a hub client
// aimed at it, and POST /api/action requests as the transport hands them over.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "httpd/message.hpp"
#include "hub/hub.hpp"
#include "server/actions.hpp"
#include "support/sim.hpp"

namespace actionstest {

using jsonc::Json;

// The simulator the actions talk to, with the hub client they send through.
struct SimHub : testsupport::Sim {
  SimHub() : Sim({"--zones", "6", "--seed", "7"}) {}
  std::shared_ptr<hub::Hub> hub{hub::New("127.0.0.1", Port(), std::chrono::seconds(2))};
};

inline httpd::Request post(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  httpd::Request r;
  r.Method = "POST";
  r.Path = r.Target = "/api/action";
  r.Body = std::move(body);
  for (const auto& [k, v] : headers) r.Header.Add(k, v);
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
  Answer a{w.Status, std::string(w.Body())};
  EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(!a.body.empty() && a.body.back() == '\n') << a.body;
  if (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
  auto decoded = jsonc::Parse(a.body);
  a.json = decoded ? *decoded : Json();
  return a;
}

}  // namespace actionstest
