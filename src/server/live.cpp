// Live state: the event stream of /api/events and the one refresh loop that serves
// every open stream, so that the hub is asked as often with fifty pages open as with
// one.

#include <algorithm>

#include "common/clock.hpp"
#include "history/history.hpp"
#include "httpd/query.hpp"
#include "server/respond.hpp"
#include "server/server.hpp"

namespace server {

namespace {

// The live loop looks this often (or four times per refresh period, if that is more).
constexpr std::chrono::milliseconds kLiveTick = std::chrono::seconds(1);
const std::string kHeartbeat = ": keep-alive\n\n";

// The encoded body of a collection without its line feed: one event's data.
std::string_view eventData(std::string_view body) {
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  return body;
}

}  // namespace

void Server::serveEvents(const httpd::Request& r, httpd::Response& w) {
  if (!events_.Reserve()) {
    w.Header.Set("Retry-After", "60");
    return fail(w, 503,
                "too many live pages open (at most " + std::to_string(opt_.MaxStreams) +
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
  o.Heartbeat = opt_.StreamHeartbeat;
  o.HeartbeatText = kHeartbeat;
  o.MaxQueued = opt_.StreamBuffer;
  o.Opened = [self, held, lastId](std::shared_ptr<httpd::StreamSink> sink) {
    *held = sink.get();
    self->publishHub();
    self->events_.Attach(std::move(sink), lastId);
    // A page that comes back (a phone woken from sleep) is shown the hub as it is now.
    self->refreshLive(false);
  };
  o.Closed = [self, held] { self->events_.Release(*held); };
  w.StartStream(std::move(o));
}

void Server::refreshLive(bool force) {
  if (!force && cache_.fresh(opt_.StatusRefresh)) return;
  {
    std::lock_guard lk(liveMu_);
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastRefresh_ < opt_.StatusRefresh) return;
    lastRefresh_ = now;
  }
  auto self = shared_from_this();
  cache_.getAsync(
      force, opt_.StatusRefresh, [self] { return self->collectStatus(); },
      [self](std::function<void()> job) { self->collector_.Submit(CollectJob{std::move(job)}); },
      [](const CollectionCache::Answer&) {});
}

void Server::publishHub() {
  if (!opt_.HubInfo) return;
  const HubInfo info = opt_.HubInfo();
  // A hub newly found, or found again after a failure, is collected at once.
  const bool present = !info.Host.empty() && info.LastError.empty();
  bool found = false;
  {
    std::lock_guard lk(liveMu_);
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
  if (found && events_.Count() > 0) refreshLive(true);
}

void Server::publishStatus(const CollectionCache::Answer& a) {
  if (opt_.Collected) opt_.Collected(a);
  if (a) return events_.Publish("status", eventData((*a)->Body));
  jsonc::Json body = jsonc::Json::object();
  body["error"] = a.error().Message();
  body["serverTime"] = common::UnixMillisNow();
  events_.Publish("statusError", jsonc::Write(body));
}

void Server::publishHistory() {
  // Since gives the snapshot in force at the time asked for too: the one already
  // published.
  auto fresh = opt_.History->Since(historyPublished_);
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

void Server::RunLive() {
  const auto tick =
      std::clamp<std::chrono::milliseconds>(opt_.StatusRefresh / 4, std::chrono::milliseconds(10), kLiveTick);
  while (!ctx_.WaitFor(tick)) {
    if (events_.Count() == 0) continue;
    publishHub();
    refreshLive(false);
  }
}

}  // namespace server
