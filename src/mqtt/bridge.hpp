#pragma once
// The link to a home-automation server's MQTT broker: publishes the hub's state and
// the discovery records that make it appear there, and takes the zones' commands.
//
// Threads: the library's network thread runs the callbacks, which only note state,
// publish (the library queues, never waits) and queue commands; the bridge's own
// worker connects and runs the commands, waiting on the hub. A TLS failure ends the
// library's thread instead of a reconnect, so the worker then starts it again after
// the back-off. Collected may be called from any thread and never waits on the broker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/boundary.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "config/config.hpp"
#include "mqtt/memory.hpp"
#include "mqtt/messages.hpp"
#include "server/collection_cache.hpp"

struct mosquitto;
struct mosquitto_message;

namespace hub {
class Hub;
}

namespace mqtt {

// The broker named by the configured url.
struct Broker {
  std::string Host;
  int Port = 1883;
  bool Tls = false;
};

// mqtt://host[:port] or mqtts://host[:port] (8883 by default); nothing else.
common::Result<Broker> ParseURL(std::string_view url);

struct Options {
  config::MqttLink Link;          // Url not empty
  std::string HubId;              // names the topics and the entities (made safe here)
  std::shared_ptr<hub::Hub> Hub;  // where commands go; required
  Publisher Origin;               // named in the discovery records
  std::string MemoryFile;         // mqtt.json in the data folder; "": nothing kept
  std::string CaFile;             // PEM CAs for an mqtts:// broker; empty: the system's store
  std::function<void()> Refresh;  // collects the hub's status anew, waiting for it
  // What the alerts find wrong now, asked at each publication; must not wait.
  std::function<Problems()> OpenProblems;
  common::Logger Logger;
  std::chrono::seconds MaxBackoff{60};  // reconnect delay doubles from 1 s up to this
};

class Bridge {
 public:
  // Starts the network thread and the worker, which connects; a bad url or a
  // library failure is an error. Never waits for the broker.
  static common::Result<std::unique_ptr<Bridge>> Start(Options opt);
  ~Bridge();  // leaves the broker cleanly (the last will is not sent) and joins
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Hands over a status collection's answer: what changed since the last publish
  // goes out at once when connected. Never waits on the broker.
  void Collected(const server::CollectionCache::Answer& a);
  // Publishes an alert's change (JSON, the webhook's body) on the alert topic, and
  // the problem sensors' new state. Never waits on the broker.
  void Alerted(const std::string& body);
  // {"state": "connected"|"disconnected", "broker": "host:port", "error": "..."}
  jsonc::Json State() const;

 private:
  explicit Bridge(Options opt, Broker b);
  common::Error init();
  // Library callbacks (network thread).
  void onConnect(int rc);
  void onDisconnect(int rc);
  void onMessage(const mosquitto_message* msg);
  // Notes the library's TLS failures (network thread, or the worker's first
  // connection), whose own error code says only "a TLS error occurred".
  void onLibraryLog(int level, const char* text);
  // Marks the link down with a reason, logging it once per outage; a TLS failure
  // noted since the last call gives the reason instead. mu_ held.
  void down(const std::string& reason);
  // Publishes what differs from what the broker holds; everything when all. mu_ held.
  void publishLocked(bool all);
  void publishOne(const std::string& topic, const std::string& payload);
  // Keeps the hub id and the published topics in the memory file when they changed.
  // mu_ held, or before the threads start.
  void remember(bool force);
  // The worker: the first connection, then the commands. An exception stops at the
  // worker's boundary with a log line; after one from a command the worker goes on.
  void work();
  // Tries the first connection until it is under way and starts the network thread;
  // false when stopped first or the thread would not start.
  bool connectFirst();
  // Runs the queued commands, one at a time, until stopped (false) or the network
  // thread has ended at a TLS failure (true, the link marked down).
  bool runCommands(common::Boundary& boundary);
  void runCommand(const std::string& topic, const std::string& payload);

  Options opt_;
  Broker broker_;
  Topics topics_;
  std::string brokerName_;  // host:port, for the log and the Hub view
  mosquitto* mosq_ = nullptr;

  // Guards the fields below; held only to copy or queue, never across a hub exchange.
  mutable std::mutex mu_;
  bool connected_ = false;
  bool everConnected_ = false;
  std::string error_;                                 // why not connected, as logged
  std::shared_ptr<const server::StatusResult> last_;  // the last good collection
  bool hubOnline_ = false;                            // the last collection succeeded
  Messages wanted_;                                   // what the broker should hold
  Messages held_;                                     // what was published since the connection
  // Retained topics published before this start (from the memory file) that may
  // still be held by the broker; those no longer wanted are removed once the first
  // collection tells what is.
  std::set<std::string> stale_;
  Memory memory_;                                             // as last saved
  std::deque<std::pair<std::string, std::string>> commands_;  // topic, payload
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread worker_;

  // Guards tlsError_ alone: taken in the library's log callback, under the
  // library's own locks, and by down under mu_; nothing is taken under it.
  std::mutex tlsMu_;
  std::string tlsError_;  // the first TLS failure since down last looked, "" for none
  // A TLS failure has ended the library's network thread since the last attempt.
  std::atomic<bool> tlsFailed_{false};
};

}  // namespace mqtt
