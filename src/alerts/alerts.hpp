#pragma once
// The dashboard's alerts: judges each observation of the house by the rules, keeps
// the alerts in the store, and pushes their beginnings, reminders and ends to the
// targets (held back during quiet hours) and to whoever listens (the event stream,
// MQTT). Everything but the answers from memory runs on the alerts' own thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/delivery.hpp"
#include "alerts/rules.hpp"
#include "alerts/settings.hpp"
#include "alerts/store.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace alerts {

struct Options {
  std::string Path;  // alerts.db; empty: kept in memory only
  Settings Initial;
  // Saves changed settings (config.json's "alerts" member, Encode's form).
  std::function<common::Error(const jsonc::Json&)> Save;
  Timing Delivery;
  // The local minute of the day at a Unix ms time, for the quiet hours; default: the
  // machine's time zone.
  std::function<int(int64_t)> LocalMinute;
  // Turns a target's settings into its sender; default: WebhookSender, EmailSender.
  std::function<Sender(const Webhook&)> MakeWebhook;
  std::function<Sender(const Email&)> MakeEmail;
  // The data folder's write failures ("history.jsonl: ..."), asked on the alerts'
  // thread for each observation that has none of its own; absent: none.
  std::function<std::vector<std::string>()> StorageFaults;
  common::Logger Logger;
};

class Engine {
 public:
  explicit Engine(Options o);
  ~Engine();  // ends the thread and the targets' deliveries
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Judges an observation on the alerts' thread; never waits.
  void Observe(Observation o);
  // Adds a listener to every beginning, reminder, end and acknowledgement, called on
  // the alerts' thread (acknowledgements: on the caller's); must not wait. Added
  // before the first observation.
  void OnChange(std::function<void(const Push&)> f);

  // {"alerts":[...]}: the open ones and the recent ones, newest first.
  jsonc::Json List() const;
  // Marks an alert as seen; false when no alert has that id.
  bool Acknowledge(int64_t id);
  // How many alerts of each kind are open; the open ones.
  std::map<Kind, int> OpenCounts() const;
  std::vector<Alert> OpenAlerts() const;
  // Ends the thread: no listener is called after it. The destructor calls it.
  void Stop();

  // {"settings": Shown(...), "targets": [{"name","kind","last"}]}.
  jsonc::Json SettingsJson() const;
  // Takes settings posted by the page and saves them; an error when they are unusable
  // or cannot be saved (and then they are not taken).
  common::Error Update(const jsonc::Json& posted);
  // Sends a test push to one target ("webhook:N" from 0, or "email"), past the quiet hours.
  common::Error Test(std::string_view target);

  // Waits until everything observed so far has been judged; for tests.
  void Settle();

 private:
  void run();
  void post(std::function<void()> job);
  void judge(const Observation& o);
  void push(const Push& p);
  void deliver(const Push& p);
  void releaseHeld(int64_t now);
  void remember(const Alert& a);  // the in-memory list
  void makeTargets(const Settings& s);
  void changed(const Push& p);

  Options opt_;
  std::unique_ptr<Store> store_;  // alerts thread only (and the constructor)
  Tracker tracker_;               // alerts thread only
  std::deque<Push> held_;         // alerts thread only: pushes waiting for the quiet hours' end (kept too)
  std::vector<std::function<void(const Push&)>> listeners_;  // set before the first observation

  mutable std::mutex mu_;  // guards settings_, targets_, recent_, jobs_, stop_, busy_
  std::condition_variable cv_;
  Settings settings_;
  std::vector<std::shared_ptr<Target>> targets_;  // webhooks in order, then the e-mail
  std::vector<Alert> recent_;                     // newest first
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  bool busy_ = false;
  std::thread thread_;
};

}  // namespace alerts
