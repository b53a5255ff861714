#pragma once
// The dashboard's web service: answers every request of the front end, the phone
// page and the command-line client. It does not own sockets; the application's
// HTTP transport hands it each request through Serve. The service itself only
// routes, checks the name and the access of each request, and decides where each
// handler runs; the answers are its parts' (live state, reads, actions, sign-in,
// page and files, metrics, temperature history), and its background loops are the
// poller's and the live state's.

#include <atomic>
#include <memory>

#include "common/cancel.hpp"
#include "httpd/message.hpp"
#include "httpd/router.hpp"
#include "server/hub_status.hpp"
#include "server/live.hpp"
#include "server/metrics_endpoint.hpp"
#include "server/options.hpp"
#include "server/page.hpp"
#include "server/poller.hpp"
#include "server/reads.hpp"
#include "server/route.hpp"
#include "server/signin.hpp"
#include "server/temperatures.hpp"

namespace server {

class Server : public httpd::Service, public std::enable_shared_from_this<Server> {
  struct Token {};

 public:
  Server(Token, Options opt);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Applies the defaults of Options and registers the routes.
  static std::shared_ptr<Server> New(Options opt);

  // Where each request is answered, by what its handler waits on: what answers
  // from memory answers here (the transport's I/O thread); what talks to the hub
  // runs on the hub thread, its answer deferred, so that no thread of the
  // transport waits on the hub; other slow work (temps.db, the password check) is
  // left for the transport's workers. Safe to call from many threads at once.
  const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override;
  // What a browser may do with any answer (see Always in httpd::Service).
  const httpd::Headers& Always() const override;
  // Answers one request whole, here: for callers in the same process.
  void ServeHTTP(const httpd::Request& r, httpd::Response& w);

  // The history poller (Poller::Run) until Stop.
  void Run();
  // The live loop (Live::Run) until Stop.
  void RunLive();
  // Ends Run and RunLive and notes "dashboard stopped". Called once at shut-down;
  // later calls do nothing.
  void Stop();
  // The hub has been changed: see Live::Changed. The action endpoint calls it after
  // every successful action.
  void invalidate();

  // The options with their defaults applied.
  const Options& opt() const { return *opt_; }
  // The parts with a state of their own or a loop, for the application and tests.
  const std::shared_ptr<HubStatus>& Status() const { return status_; }
  Poller& poller() { return poller_; }
  Live& live() { return *live_; }

 private:
  // Adds a part's routes; a malformed or repeated pattern is a programming error
  // and ends the process at start-up.
  void add(Routes routes);
  // The alerts' routes, their observation of each collection and their event.
  void watchAlerts();
  // Runs a handler, answering a plain 500 for what it throws (logged with the
  // request), as the transport does for its own workers.
  void serveGuarded(const httpd::Handler& h, const httpd::Request& r, httpd::Response& w) const noexcept;

  const std::shared_ptr<const Options> opt_;
  httpd::Router mux_;
  cancel::Context ctx_;  // cancelled by Stop; ends Run and RunLive
  cancel::CancelFunc cancel_;
  std::atomic<bool> stopped_{false};  // makes Stop run once
  const std::shared_ptr<HubStatus> status_;
  const std::shared_ptr<MetricsEndpoint> metrics_;
  const std::shared_ptr<Live> live_;
  const std::shared_ptr<Temperatures> temps_;
  Reads reads_;
  Signin signin_;
  Page page_;
  Poller poller_;
};

// Same as Server::New.
std::shared_ptr<Server> New(Options opt);

}  // namespace server
