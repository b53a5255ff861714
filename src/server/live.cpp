#include "server/live.hpp"

#include <algorithm>

#include "common/boundary.hpp"
#include "common/clock.hpp"
#include "history/history.hpp"
#include "httpd/query.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

// The live loop looks this often (or four times per refresh period, if that is more).
constexpr std::chrono::milliseconds kLiveTick = std::chrono::seconds(1);
const std::string kHeartbeat = ": keep-alive\n\n";
// The zones' comfort levels are read again at least this often.
constexpr std::chrono::milliseconds kLevelsReread = std::chrono::minutes(5);

// The encoded body of a collection without its line feed: one event's data.
std::string_view eventData(std::string_view body) {
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return body;
}

}  // namespace

std::shared_ptr<Live> Live::New(std::shared_ptr<const Options> opt, std::shared_ptr<HubStatus> status) {
  auto l = std::make_shared<Live>(Token{}, std::move(opt), std::move(status));
  l->status_->OnCollected([weak = std::weak_ptr<Live>(l)](const HubStatus::Answer& a) {
    if (auto self = weak.lock()) self->publishStatus(a);
  });
  l->status_->OnCollected([weak = std::weak_ptr<Live>(l)](const HubStatus::Answer& a) {
    if (auto self = weak.lock()) self->publishPlan(a);
  });
  return l;
}

Live::Live(Token, std::shared_ptr<const Options> opt, std::shared_ptr<HubStatus> status)
    : opt_(std::move(opt)),
      status_(std::move(status)),
      events_(opt_->MaxStreams, static_cast<std::uint64_t>(common::UnixMillisNow())),
      plans_(opt_->Hub, kLevelsReread),
      historyPublished_(common::UnixMillisNow()) {}

Routes Live::routes() {
  return {
      {"GET /api/status", [this](const httpd::Request& r, httpd::Response& w) { serveStatus(r, w); }},
      {"GET /api/plan", [this](const httpd::Request& r, httpd::Response& w) { servePlan(r, w); }},
      {"GET /api/events", [this](const httpd::Request& r, httpd::Response& w) { serveEvents(r, w); }},
  };
}

void Live::serveStatus(const httpd::Request& r, httpd::Response& w) {
  const bool force = httpd::QueryValue(r.RawQuery, "force").has_value();
  // The body was encoded once, when it was collected, and is sent from there.
  if (!force)
    if (StatusPtr s = status_->Fresh(opt_->StatusCache)) return writeSharedJSON(w, 200, s->Body, s);
  // Otherwise the answer comes with a collection, and no thread waits for it.
  status_->Get(force, opt_->StatusCache,
               [self = shared_from_this(), &w, finish = w.Defer()](const HubStatus::Answer& s) {
                 try {
                   if (s)
                     writeSharedJSON(w, 200, (*s)->Body, *s);
                   else
                     writeJSON(w, 500, self->errorState(s.error()));
                 } catch (const std::exception&) {
                   w = httpd::Response{};
                   w.Status = 500;
                 }
                 finish();
               });
}

void Live::servePlan(const httpd::Request&, httpd::Response& w) {
  status_->Get(false, opt_->StatusCache,
               [self = shared_from_this(), &w, finish = w.Defer()](const HubStatus::Answer& s) {
                 if (!s) {
                   writeJSON(w, 500, self->errorState(s.error()));
                   return finish();
                 }
                 // The comfort levels, when due, are read on the hub thread.
                 self->onHubThread([self, &w, finish, status = *s] {
                   try {
                     self->publishPlanOf(status);
                     writeEncodedJSON(w, 200, self->plans_.latest().Body + '\n');
                   } catch (const std::exception&) {
                     w = httpd::Response{};
                     w.Status = 500;
                   }
                   finish();
                 });
               });
}

void Live::onHubThread(std::function<void()> job) {
  if (opt_->Hub->OnHubThread()) return job();
  opt_->Hub->Post(std::move(job));
}

void Live::serveEvents(const httpd::Request& r, httpd::Response& w) {
  if (!events_.Reserve()) {
    w.Header.Set("Retry-After", "60");
    return fail(w, 503,
                "too many live pages open (at most " + std::to_string(opt_->MaxStreams) +
                    "); this page asks every 15 seconds instead");
  }
  std::optional<std::uint64_t> lastId;
  if (auto h = r.Header.Get("Last-Event-ID"); !h.empty()) {
    const int64_t v = httpd::ParseInt64(h);
    if (v > 0) lastId = static_cast<std::uint64_t>(v);
  }
  w.Status = 200;
  w.Header.Set("Content-Type", "text/event-stream");
  w.Header.Set("Cache-Control", "no-store");
  // Asks proxies on the way not to hold the stream back.
  w.Header.Set("X-Accel-Buffering", "no");
  // Status events repeat most of the one before: gzip over the stream's life,
  // flushed after each event, saves most of the bytes.
  w.Compress = true;

  auto self = shared_from_this();
  auto held = std::make_shared<const httpd::StreamSink*>(nullptr);
  httpd::StreamOptions o;
  o.Heartbeat = opt_->StreamHeartbeat;
  o.HeartbeatText = kHeartbeat;
  o.MaxQueued = opt_->StreamBuffer;
  o.Opened = [self, held, lastId](std::shared_ptr<httpd::StreamSink> sink) {
    *held = sink.get();
    self->publishHub();
    self->events_.Attach(std::move(sink), lastId);
    self->onHubThread([self] {
      if (StatusPtr s = self->status_->Latest()) try {
          self->publishPlanOf(s);
        } catch (const std::exception& e) {
          self->opt_->Logger.Print(std::string("plan: ") + e.what());
        }
    });
    // A page that comes back (a phone woken from sleep) is shown the hub as it is now.
    self->refresh(false);
  };
  o.Closed = [self, held] { self->events_.Release(*held); };
  w.StartStream(std::move(o));
}

void Live::Changed() {
  status_->invalidate();
  if (events_.Count() > 0) refresh(true);
}

void Live::refresh(bool force) {
  if (!force && status_->Fresh(opt_->StatusRefresh)) return;
  {
    std::lock_guard lk(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastRefresh_ < opt_->StatusRefresh) return;
    lastRefresh_ = now;
  }
  status_->Get(force, opt_->StatusRefresh, [](const HubStatus::Answer&) {});
}

void Live::publishHub() {
  if (!opt_->HubInfo) return;
  const HubInfo info = opt_->HubInfo();
  // A hub newly found, or found again after a failure, is collected at once.
  const bool present = !info.Host.empty() && info.LastError.empty();
  bool found = false;
  {
    std::lock_guard lk(mu_);
    found = present && (!hubPresent_ || info.Host != lastHubHost_);
    hubPresent_ = present;
    lastHubHost_ = info.Host;
  }
  jsonc::Json body = ToJson(info);
  const std::string data = jsonc::Write(body);
  // The free space of the data folder moves with every write: not a change a page
  // needs to hear of.
  if (body.contains("storage") && body["storage"].is_object()) body["storage"].erase("free");
  events_.PublishIfChanged("hub", data, jsonc::Write(body));
  if (found && events_.Count() > 0) refresh(true);
}

void Live::publishStatus(const HubStatus::Answer& a) {
  if (a) return events_.Publish("status", eventData((*a)->Body));
  events_.Publish("statusError", jsonc::Write(errorState(a.error())));
}

void Live::publishPlan(const HubStatus::Answer& a) {
  // Worked out only for someone who reads it: the comfort levels cost exchanges.
  if (!a || events_.Count() == 0) return;
  // As a job of its own, so that a read of the comfort levels comes after the
  // collection's callers have their answer, not before.
  opt_->Hub->Post([weak = weak_from_this(), status = *a] {
    auto self = weak.lock();
    if (!self) return;
    try {
      self->publishPlanOf(status);
    } catch (const std::exception& e) {
      self->opt_->Logger.Print(std::string("plan: ") + e.what());
    }
  });
}

void Live::publishPlanOf(const StatusPtr& s) {
  if (plans_.latest().From != s) plans_.update(s);
  const Plans::Latest p = plans_.latest();
  events_.PublishIfChanged("plan", p.Body, p.Key);
}

jsonc::Json Live::errorState(const common::Error& err) {
  jsonc::Json body = jsonc::Json::object();
  body["error"] = err.Message();
  body["serverTime"] = common::UnixMillisNow();
  const auto failing = status_->Failure();
  if (failing.Since) body["failingSince"] = common::UnixMillis(*failing.Since);
  body["lastStatus"] = failing.Last ? jsonc::Raw(std::string(eventData(failing.Last->Body))) : jsonc::Json();
  return body;
}

void Live::publishHistory() {
  // Since gives the snapshot in force at the time asked for too: the one already
  // published.
  auto fresh = opt_->History->Since(historyPublished_);
  std::erase_if(fresh, [&](const history::Snapshot& s) { return s.T <= historyPublished_; });
  if (fresh.empty()) return;
  historyPublished_ = fresh.back().T;
  if (events_.Count() == 0) return;
  std::string data = "{\"snapshots\":[";
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (i > 0) data += ',';
    history::AppendJSON(data, fresh[i]);
  }
  data += "]}";
  events_.Publish("history", data);
}

void Live::Run(const cancel::Context& ctx) {
  const auto tick = std::clamp<std::chrono::milliseconds>(opt_->StatusRefresh / 4,
                                                          std::chrono::milliseconds(10), kLiveTick);
  common::Boundary boundary("live", opt_->Logger);
  while (!ctx.WaitFor(tick)) {
    if (events_.Count() == 0) continue;
    boundary.Run([&] {
      publishHub();
      refresh(false);
    });
  }
}

}  // namespace server
