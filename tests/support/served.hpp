#pragma once
// The web service answering over loopback on a port of its own, as the program
// serves it, with its live loop (event streams, refreshes) running unless asked not
// to. Stopped, in the program's order, when it goes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "httpd/transport.hpp"
#include "server/server.hpp"

namespace testsupport {

class Served {
 public:
  explicit Served(std::shared_ptr<server::Server> srv, bool live = true) : srv_(std::move(srv)) {
    http_ = std::make_unique<httpd::Transport>(httpd::TransportOptions{srv_});
    auto l = http_->Listen("127.0.0.1", 0);
    EXPECT_TRUE(l.ok());
    if (!l.ok()) return;
    port_ = http_->BoundPort(*l);
    http_->Serve(*l);
    if (live) live_ = std::thread([s = srv_] { s->RunLive(); });
  }
  ~Served() {
    srv_->Stop();
    if (live_.joinable()) live_.join();
    http_->Shutdown(std::chrono::seconds(1));
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  // 0 when the port could not be had.
  int Port() const { return port_; }
  const std::shared_ptr<server::Server>& Server() const { return srv_; }
  httpd::Transport& Http() { return *http_; }

 private:
  std::shared_ptr<server::Server> srv_;
  std::unique_ptr<httpd::Transport> http_;
  std::thread live_;
  int port_ = 0;
};

}  // namespace testsupport
