/*
 * Runs the alerts on one worker thread fed by a queue of jobs. An observation becomes a job that
 * judges it against a copy of the settings, lets the tracker work out what changed, stores each
 * change, updates the in-memory list and pushes it to listeners and targets. Pushes made in quiet
 * hours wait in a queue that the worker empties once they are over. Callers read the list and the
 * settings under the mutex, while the tracker, the store and the held queue are used without it,
 * which is why work on them is posted as jobs.
 */
#include "alerts/alerts.hpp"

#include <ctime>

#include "common/clock.hpp"

namespace alerts {

namespace {

constexpr int64_t kDay = 24LL * 3600 * 1000;
constexpr int64_t kKept = 366 * kDay;  // a year in the store
constexpr int kListed = 200;           // alerts in the list at most, the open ones first

// Gives 0 to 1439: 07:30 local time is 7 * 60 + 30 = 450.
int localMinute(int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

}  // namespace

Engine::Engine(Options o) : opt_(std::move(o)), settings_(opt_.Initial) {
  if (!opt_.LocalMinute) opt_.LocalMinute = localMinute;
  if (!opt_.MakeWebhook)
    opt_.MakeWebhook = [t = opt_.Delivery](const Webhook& w) { return WebhookSender(w, t.Timeout); };
  if (!opt_.MakeEmail)
    opt_.MakeEmail = [t = opt_.Delivery](const Email& m) { return EmailSender(m, t.Timeout); };
  if (!opt_.Path.empty()) {
    // When the store cannot be opened store_ stays null, and every later use tests it first.
    if (auto s = Store::Open(opt_.Path)) {
      store_ = std::move(*s);
      // Without this, a fault that lasts across a restart would begin a second alert instead of
      // continuing the open one.
      if (auto open = store_->OpenAlerts()) tracker_.Restore(*open);
      // What the quiet hours held back before a restart still goes out at their end.
      if (auto held = store_->Held())
        held_.assign(held->begin(), held->end());
      else
        opt_.Logger.Print("alerts: " + held.error().Message());
      if (auto recent = store_->Recent(common::UnixMillisNow() - kKept, kListed))
        recent_ = std::move(*recent);
    } else {
      opt_.Logger.Print("alerts: " + s.error().Message() + "; alerts are kept in memory only");
    }
  }
  // The targets and the restored state must be in place before the thread starts, because it uses
  // them from its first pass.
  makeTargets(settings_);
  thread_ = std::thread([this] { run(); });
}

Engine::~Engine() { Stop(); }

// Lets the job under way finish and drops those still queued. A second call finds nothing to join.
// It must not be called from a listener, since that would make the thread join itself.
void Engine::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Engine::OnChange(std::function<void(const Push&)> f) { listeners_.push_back(std::move(f)); }

void Engine::post(std::function<void()> job) {
  {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
}

void Engine::Observe(Observation o) {
  post([this, o = std::move(o)] { judge(o); });
}

void Engine::Settle() {
  std::unique_lock lk(mu_);
  // The queue alone is not enough: a job leaves it before it runs, and busy_ covers that gap.
  cv_.wait(lk, [&] { return stop_ || (jobs_.empty() && !busy_); });
}

void Engine::run() {
  // Zero makes the first pass purge at once; after that it happens once a day.
  int64_t purged = 0;
  std::unique_lock lk(mu_);
  while (!stop_) {
    // The one-second limit lets held pushes go out and old alerts be purged even when no job
    // arrives.
    cv_.wait_for(lk, std::chrono::seconds(1), [&] { return stop_ || !jobs_.empty(); });
    while (!stop_ && !jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      // Jobs lock mu_ themselves, so running one with it held would deadlock; callers can also
      // post meanwhile.
      lk.unlock();
      // A job that throws is logged and dropped, so that one failure does not end the thread.
      try {
        job();
      } catch (const std::exception& e) {
        opt_.Logger.Print(std::string("alerts: ") + e.what());
      }
      lk.lock();
      busy_ = false;
    }
    // Wakes Settle, which waits on the same condition for the queue to run dry.
    cv_.notify_all();
    lk.unlock();
    const int64_t now = common::UnixMillisNow();
    releaseHeld(now);
    if (store_ && now - purged >= kDay) {
      purged = now;
      if (auto err = store_->Purge(now - kKept)) opt_.Logger.Print("alerts: " + err.Message());
    }
    lk.lock();
  }
}

void Engine::judge(const Observation& observed) {
  Observation o = observed;
  if (o.StorageFaults.empty() && opt_.StorageFaults) o.StorageFaults = opt_.StorageFaults();
  Settings s;
  {
    // The copy keeps one set of settings for the whole judgement, even if the page changes them
    // meanwhile.
    std::lock_guard lk(mu_);
    s = settings_;
  }
  for (auto& c : tracker_.Step(Judge(o, s), s, o.At)) {
    Alert& a = c.push.alert;
    // A reminder also has the state "begin", but its alert already has an id, so it takes the
    // update branch with the ends.
    if (c.push.State == "begin" && !c.push.Reminder) {
      if (store_) {
        if (auto id = store_->Insert(a))
          a.Id = *id;
        else
          opt_.Logger.Print("alerts: " + id.error().Message());
      }
      if (!a.Id) {
        static int64_t memoryIds = 0;
        // Ids without a store run -1, -2 and so on; the tests for an id above 0 elsewhere keep
        // such alerts out of the store.
        a.Id = --memoryIds;  // never one of the store's
      }
      // The tracker made the alert without an id; giving it back lets later reminders, the end and
      // an acknowledgement find the same alert.
      tracker_.SetId(c.key, a.Id);
    } else if (store_) {
      if (auto err = store_->Update(a)) opt_.Logger.Print("alerts: " + err.Message());
    }
    remember(a);
    push(c.push);
  }
}

void Engine::remember(const Alert& a) {
  std::lock_guard lk(mu_);
  for (auto& r : recent_)
    if (r.Id == a.Id) {
      // Acknowledge marks the list at once but reaches the tracker through a job, so a change
      // worked out in between still says unacknowledged and must not undo the mark.
      const bool ack = r.Acknowledged;
      r = a;
      r.Acknowledged = r.Acknowledged || ack;
      return;
    }
  recent_.insert(recent_.begin(), a);
  // The oldest that have ended go first.
  for (auto it = recent_.end(); recent_.size() > kListed && it != recent_.begin();) {
    --it;
    if (!it->Open()) it = recent_.erase(it);
  }
}

void Engine::changed(const Push& p) {
  for (const auto& f : listeners_) f(p);
}

void Engine::push(const Push& p) {
  // Listeners hear of a change at once; only the targets wait for the end of the quiet hours.
  changed(p);
  bool quiet;
  {
    std::lock_guard lk(mu_);
    quiet = settings_.Quiet(opt_.LocalMinute(common::UnixMillisNow()));
  }
  if (!quiet) return deliver(p);
  held_.push_back(p);
  if (store_ && p.alert.Id > 0)
    if (auto err = store_->Hold(p)) opt_.Logger.Print("alerts: " + err.Message());
}

// Runs on each pass of the worker, so new settings that end the quiet hours release the held
// pushes within about a second when it is idle. They go out in the order they were held, and the
// store is told after the last one is queued.
void Engine::releaseHeld(int64_t now) {
  if (held_.empty()) return;
  {
    std::lock_guard lk(mu_);
    if (settings_.Quiet(opt_.LocalMinute(now))) return;
  }
  while (!held_.empty()) {
    deliver(held_.front());
    held_.pop_front();
  }
  if (store_)
    if (auto err = store_->Released()) opt_.Logger.Print("alerts: " + err.Message());
}

void Engine::deliver(const Push& p) {
  // The lock is held only while queueing; the sending happens on each target's own thread.
  std::lock_guard lk(mu_);
  for (const auto& t : targets_) t->Queue(p);
}

void Engine::makeTargets(const Settings& s) {
  // Built before the lock is taken, so callers are not held up while senders are made and threads
  // start. The order matters: webhook N sits at index N and the e-mail comes last, which
  // SettingsJson and Test rely on.
  std::vector<std::shared_ptr<Target>> next;
  for (std::size_t i = 0; i < s.Webhooks.size(); ++i)
    next.push_back(std::make_shared<Target>("webhook " + MaskUrl(s.Webhooks[i].Url),
                                            opt_.MakeWebhook(s.Webhooks[i]), opt_.Delivery, opt_.Logger));
  if (!s.Mail.Url.empty())
    next.push_back(std::make_shared<Target>("e-mail " + MaskUrl(s.Mail.Url), opt_.MakeEmail(s.Mail),
                                            opt_.Delivery, opt_.Logger));
  {
    std::lock_guard lk(mu_);
    targets_.swap(next);
  }
  // The old targets end here, outside the lock: an attempt under way is stopped.
}

jsonc::Json Engine::List() const {
  jsonc::Json list = jsonc::Json::array();
  std::lock_guard lk(mu_);
  for (const auto& a : recent_) list.push_back(ToJson(a));
  jsonc::Json j = jsonc::Json::object();
  j["alerts"] = std::move(list);
  return j;
}

// Marks the list at once so the next List shows it, and leaves the tracker, the store and the
// listeners to the worker. Repeating it returns true without telling the listeners again.
bool Engine::Acknowledge(int64_t id) {
  Alert acked;
  {
    std::lock_guard lk(mu_);
    auto it = std::find_if(recent_.begin(), recent_.end(), [&](const Alert& a) { return a.Id == id; });
    if (it == recent_.end()) return false;
    if (it->Acknowledged) return true;
    it->Acknowledged = true;
    acked = *it;
  }
  post([this, acked] {
    tracker_.Acknowledge(acked.Id);
    if (store_ && acked.Id > 0)
      if (auto err = store_->Update(acked)) opt_.Logger.Print("alerts: " + err.Message());
    changed(Push{acked, "acknowledged"});
  });
  return true;
}

std::map<Kind, int> Engine::OpenCounts() const {
  std::map<Kind, int> counts;
  // Kinds with nothing open still appear, with a count of 0.
  for (const auto& r : RuleTable()) counts[r.kind] = 0;
  std::lock_guard lk(mu_);
  for (const auto& a : recent_)
    if (a.Open()) ++counts[a.kind];
  return counts;
}

std::vector<Alert> Engine::OpenAlerts() const {
  std::vector<Alert> open;
  std::lock_guard lk(mu_);
  for (const auto& a : recent_)
    if (a.Open()) open.push_back(a);
  return open;
}

jsonc::Json Engine::SettingsJson() const {
  std::lock_guard lk(mu_);
  jsonc::Json j = jsonc::Json::object();
  j["settings"] = Shown(settings_);
  jsonc::Json targets = jsonc::Json::array();
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    const bool mail = i >= settings_.Webhooks.size();
    jsonc::Json t = jsonc::Json::object();
    // These ids are the names Test accepts.
    t["id"] = mail ? std::string("email") : "webhook:" + std::to_string(i);
    t["name"] = targets_[i]->Name();
    const Target::Result r = targets_[i]->Last();
    if (r.At)
      t["last"] = jsonc::Json{{"at", r.At}, {"ok", r.Ok}, {"text", r.Text}, {"attempts", r.Attempts}};
    else
      t["last"] = nullptr;
    targets.push_back(std::move(t));
  }
  j["targets"] = std::move(targets);
  return j;
}

// Nothing takes effect until the merged settings have passed the check and been saved, so after an
// error the old settings and targets carry on.
common::Error Engine::Update(const jsonc::Json& posted) {
  Settings next;
  {
    std::lock_guard lk(mu_);
    next = Merge(posted, settings_);
  }
  if (std::string why = Problem(next); !why.empty()) return common::Error(why);
  if (opt_.Save)
    if (auto err = opt_.Save(Encode(next))) return common::Error::Wrap("cannot save the settings", err);
  {
    std::lock_guard lk(mu_);
    settings_ = next;
  }
  makeTargets(next);
  return {};
}

common::Error Engine::Test(std::string_view target) {
  Push p;
  p.Test = true;
  p.alert.Since = common::UnixMillisNow();
  p.alert.Text = "A test alert from the heating dashboard: this target works.";
  std::lock_guard lk(mu_);
  // An index past the end stands for no target found; the branches below replace it only on a
  // match.
  std::size_t i = targets_.size();
  if (target == "email") {
    if (!settings_.Mail.Url.empty()) i = targets_.size() - 1;
  } else if (target.starts_with("webhook:")) {
    // The prefix is 8 characters long, so "webhook:2" leaves "2". At most three digits are let
    // through, which keeps stoul from throwing.
    const std::string n(target.substr(8));
    if (!n.empty() && n.size() < 4 && n.find_first_not_of("0123456789") == std::string::npos &&
        std::stoul(n) < settings_.Webhooks.size())
      i = std::stoul(n);
  }
  if (i >= targets_.size()) return common::Error("no such target");
  // Queued directly on the target, so a test enters neither the list nor the store and no listener
  // hears of it.
  targets_[i]->Queue(p);
  return {};
}

}  // namespace alerts
