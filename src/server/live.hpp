#pragma once
// The live state: GET /api/status, the event streams of /api/events, and the one
// refresh loop that serves every open stream, so that the hub is asked as often
// with fifty pages open as with one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/cancel.hpp"
#include "server/events.hpp"
#include "server/hub_status.hpp"
#include "server/options.hpp"
#include "server/plans.hpp"
#include "server/route.hpp"

namespace server {

class Live : public std::enable_shared_from_this<Live> {
  struct Token {};

 public:
  // Publishes every collection of status to the streams.
  static std::shared_ptr<Live> New(std::shared_ptr<const Options> opt, std::shared_ptr<HubStatus> status);
  Live(Token, std::shared_ptr<const Options> opt, std::shared_ptr<HubStatus> status);

  Routes routes();

  // GET /api/status: answers from a fresh cached collection at once; else defers
  // its answer to the end of a collection, which runs on the hub thread.
  void serveStatus(const httpd::Request& r, httpd::Response& w);
  // GET /api/plan: the plan of the collection a /api/status would answer with,
  // worked out on the hub thread, where the comfort levels are read when due.
  void servePlan(const httpd::Request& r, httpd::Response& w);
  // GET /api/events: the event stream.
  void serveEvents(const httpd::Request& r, httpd::Response& w);

  // The live loop: while an event stream is open, collects the status at most once
  // per StatusRefresh (a fresher collection made meanwhile counts) and publishes
  // changes of the hub search state. Never waits on the hub itself. Returns once
  // ctx is cancelled.
  void Run(const cancel::Context& ctx);
  // The hub has been changed (an action succeeded): the cached status is stale, so
  // that the next /api/status collects anew, and while event streams are open that
  // collection starts at once.
  void Changed();
  // Publishes the history's snapshots recorded since the last publication; called
  // by the poller after each poll, on its thread.
  void publishHistory();
  // Sends an event of a kind that is not a state (an "alert") to every stream.
  void publishEvent(std::string_view kind, std::string_view data) { events_.Publish(kind, data); }
  // Open or reserved event streams.
  std::size_t Streams() const { return events_.Count(); }

 private:
  // Starts a collection unless the cached one is younger than StatusRefresh (or,
  // unless force, one was started less than that ago); its end publishes it.
  void refresh(bool force);
  // Publishes the hub search state when it has changed; a hub newly found (or
  // found again after a failed search) also starts a collection.
  void publishHub();
  void publishStatus(const HubStatus::Answer& a);
  // While event streams are open, works out the plan of a collection and publishes
  // it when it has changed; hub thread.
  void publishPlan(const HubStatus::Answer& a);
  // Works out the plan of s unless that is the latest, and publishes it when it has
  // changed; hub thread. May throw.
  void publishPlanOf(const StatusPtr& s);
  // Runs job now on the hub thread, or queues it there from any other.
  void onHubThread(std::function<void()> job);
  // The error state, as the statusError event and a failed /api/status send it:
  // the error, the server's time, and while collections fail, since when
  // ("failingSince", Unix ms) and the last good status ("lastStatus", null before
  // the first), so that a page opened during an outage still shows the house.
  jsonc::Json errorState(const common::Error& err);

  const std::shared_ptr<const Options> opt_;
  const std::shared_ptr<HubStatus> status_;
  EventStreams events_;
  Plans plans_;
  std::mutex mu_;                                        // guards the three fields below
  std::chrono::steady_clock::time_point lastRefresh_{};  // when refresh last started a collection
  std::string lastHubHost_;                              // HubInfo::Host at the last publishHub
  bool hubPresent_ = false;                              // that host was set and had no search error
  int64_t historyPublished_ = 0;  // the last snapshot time published; poller thread only
};

}  // namespace server
