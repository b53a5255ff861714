#pragma once
// The running dashboard: assembles the components, starts their background work
// and shuts them down in order.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/log.hpp"

namespace config {
class Config;
}
namespace httpd {
class Server;
}
namespace server {
class Server;
}

namespace quilmo {

class App;

// Builds the dashboard: the web service, the main listener (failure: "cannot listen
// on %s: %w") and the extra listeners, each served at once. `cfg` must outlive the app.
common::Result<std::unique_ptr<App>> newApp(config::Config& cfg, int port, std::string nameURL,
                                            common::Logger log);

// Listen address of a host and port: "[host]:port" for IPv6 literals, else "host:port".
std::string listenAddress(const std::string& host, int port);

class App {
 public:
  ~App();  // joins the background tasks; the process itself ends without waiting for them
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Starts the background work. Called once, after newApp.
  void start();
  // Cancels the background work, stops the web service, shuts the HTTP server down
  // with 2 seconds of grace and logs "stopped". Called once.
  void shutdown();

  // Port of the main listener as bound (differs from the configured one only for 0).
  int boundPort() const;

 private:
  friend common::Result<std::unique_ptr<App>> newApp(config::Config&, int, std::string, common::Logger);
  App(config::Config& c, common::Logger l, int p);

  config::Config& cfg;
  std::shared_ptr<server::Server> srv;
  std::unique_ptr<httpd::Server> http;
  common::Logger log;
  int port;
  int mainListener = -1;

  std::mutex mu;  // guards the state of the hub search served at /api/hub

  std::optional<cancel::CancelFunc> cancel;  // cancels the context made by start
  std::vector<std::jthread> tasks;           // background tasks started by start
};

}  // namespace quilmo
