#include "server/status.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <future>
#include <map>
#include <utility>

#include "common/clock.hpp"
#include "httpd/query.hpp"
#include "hub/hub.hpp"
#include "server/respond.hpp"
#include "server/server.hpp"

namespace server {

namespace {

// A member of the type of out is stored there; any other leaves out as it was.
template <class T>
void take(const jsonc::Json& obj, std::string_view name, T& out) {
  if (auto v = hub::Member<T>(obj, name)) out = std::move(*v);
}

// A temperature as the hub writes it: a text with one decimal, or a number; none
// for anything else, a text that is not wholly a finite number included.
std::optional<double> temperature(const jsonc::Json& obj, std::string_view name) {
  if (auto v = hub::Member<double>(obj, name)) return v;
  auto text = hub::Member<std::string>(obj, name);
  if (!text || text->empty() || text->size() > 32) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text->c_str(), &end);
  if (end != text->c_str() + text->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// "2024-11-03T06:15:02Z": UTC, whole seconds.
std::string rfc3339UTC(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

LiveData decodeLive(std::string_view reply) {
  LiveData out;
  auto v = jsonc::ParseCompacted(reply);
  if (!v) return out;
  const jsonc::Json* devices = jsonc::Field(*v, "devices");
  if (!devices || !devices->is_array()) return out;
  for (const auto& d : *devices) {
    // An entry that is not an object decodes to an empty device, as a lenient
    // decoder leaves it; the list keeps its length.
    LiveDevice dev;
    take(d, "ZONE_NAME", dev.ZoneName);
    take(d, "DEVICE_ID", dev.DeviceID);
    take(d, "OFFLINE", dev.Offline);
    take(d, "LOW_BATTERY", dev.LowBattery);
    dev.ActualTemp = temperature(d, "ACTUAL_TEMP");
    dev.SetTemp = temperature(d, "SET_TEMP");
    take(d, "HEAT_ON", dev.HeatOn);
    take(d, "STANDBY", dev.Standby);
    take(d, "HOLD_ON", dev.HoldOn);
    out.Devices.push_back(std::move(dev));
  }
  return out;
}

SystemData decodeSystem(std::string_view reply) {
  SystemData out;
  auto v = jsonc::ParseCompacted(reply);
  if (!v) return out;
  take(*v, "NTP_ON", out.NtpOn);
  take(*v, "UTC", out.UTC);
  return out;
}

StatusPtr makeStatus(std::array<std::string, 8> replies, std::chrono::system_clock::time_point at) {
  // The keypad PIN goes to nobody: the page only shows whether one is set, and the
  // status travels to every client (and into the event streams).
  for (auto& reply : replies) reply = jsonc::MaskMember(reply, "PIN_NUMBER", "****");
  auto s = std::make_shared<StatusResult>();
  s->Live = decodeLive(replies[0]);
  s->System = decodeSystem(replies[1]);
  if (auto firmware = jsonc::ParseCompacted(replies[5]))
    s->Firmware = hub::Member<std::string>(*firmware, "firmware version").value_or("");
  s->At = at;

  // Members in ascending key order: std::map sorts them, the ordered JSON object
  // keeps that order.
  std::map<std::string, jsonc::Json> members;
  for (std::size_t i = 0; i < statusCommands.size(); ++i)
    members.emplace(statusCommands[i].Key, jsonc::Raw(replies[i]));
  members.emplace("fetchedAt", rfc3339UTC(at));
  members.emplace("serverTime", common::UnixMillis(at));
  s->Data = jsonc::Json::object();
  for (auto& [k, v] : members) s->Data[k] = std::move(v);
  s->Body = jsonc::Write(s->Data);
  s->Body += '\n';
  return s;
}

bool CollectionCache::freshLocked(Clock::duration ttl) const {
  return data_ && at_ && dataGeneration_ == generation_ && Clock::now() - *at_ < ttl;
}

StatusPtr CollectionCache::fresh(Clock::duration ttl) {
  std::lock_guard lk(mu_);
  return freshLocked(ttl) ? data_ : nullptr;
}

void CollectionCache::getAsync(bool force, Clock::duration ttl, Collector collect, const Runner& run,
                               Done done) {
  std::unique_lock lk(mu_);
  if (!force && freshLocked(ttl)) {
    StatusPtr d = data_;
    lk.unlock();
    done(d);
    return;
  }
  if (pending_) {
    // One that started before the last invalidation would miss an action that has
    // already been answered.
    if (pending_->Generation >= generation_) {
      pending_->Waiters.push_back(std::move(done));
    } else {
      if (next_.empty()) nextRun_ = run;
      next_.push_back(std::move(done));
    }
    return;
  }
  auto mine = std::make_shared<PendingCollection>();
  mine->Generation = generation_;
  mine->Waiters.push_back(std::move(done));
  pending_ = mine;
  lk.unlock();
  run([this, mine, collect = std::move(collect)] { runCollection(mine, collect); });
}

void CollectionCache::runCollection(std::shared_ptr<PendingCollection> cur, Collector collect) {
  Answer r = common::Error("hub unreachable");
  try {
    r = collect();
  } catch (const std::exception& e) {
    // Whatever happens, the waiters must be answered.
    r = common::Error(e.what());
  }

  std::vector<Done> waiters;
  Answer others = common::Error("hub unreachable");
  std::shared_ptr<PendingCollection> next;
  Runner nextRun;
  {
    std::lock_guard lk(mu_);
    if (r.ok()) {
      data_ = *r;
      at_ = Clock::now();
      dataGeneration_ = cur->Generation;
    }
    if (data_) others = data_;
    waiters.swap(cur->Waiters);
    pending_.reset();
    if (!next_.empty()) {
      next = std::make_shared<PendingCollection>();
      next->Generation = generation_;
      next->Waiters.swap(next_);
      nextRun.swap(nextRun_);
      pending_ = next;
    }
  }
  if (observer_) observer_(r);
  for (std::size_t i = 0; i < waiters.size(); ++i) waiters[i](i == 0 || r.ok() ? r : others);
  if (next) nextRun([this, next, collect = std::move(collect)] { runCollection(next, collect); });
}

StatusPtr CollectionCache::Latest() {
  std::lock_guard lk(mu_);
  return data_;
}

CollectionCache::Answer CollectionCache::get(bool force, Clock::duration ttl, const Collector& collect) {
  std::promise<Answer> answer;
  auto got = answer.get_future();
  getAsync(
      force, ttl, collect, [](const std::function<void()>& job) { job(); },
      [&answer](const Answer& a) { answer.set_value(a); });
  return got.get();
}

void CollectionCache::invalidate() {
  std::lock_guard lk(mu_);
  ++generation_;
}

common::Result<StatusPtr> Server::collectStatus() {
  std::array<std::string, 8> replies;
  for (std::size_t i = 0; i < statusCommands.size(); ++i) {
    auto reply = opt_.Hub->Send(hub::Command(statusCommands[i].Command));
    if (!reply) return reply.error();
    replies[i] = std::move(reply->Text);
  }
  return makeStatus(std::move(replies), std::chrono::system_clock::now());
}

common::Result<StatusPtr> Server::getStatus(bool force) {
  return cache_.get(force, opt_.StatusCache, [this] { return collectStatus(); });
}

void Server::invalidate() {
  cache_.invalidate();
  if (events_.Count() > 0) refreshLive(true);
}

void Server::serveStatus(const httpd::Request& r, httpd::Response& w) {
  const bool force = httpd::QueryValue(r.RawQuery, "force").has_value();
  // The body was encoded once, when it was collected, and is sent from there.
  if (!force)
    if (StatusPtr s = cache_.fresh(opt_.StatusCache)) return writeSharedJSON(w, 200, s->Body, s);
  // Otherwise the answer comes with a collection, and no thread waits for it.
  auto finish = w.Defer();
  auto self = shared_from_this();
  cache_.getAsync(
      force, opt_.StatusCache, [self] { return self->collectStatus(); },
      [self](std::function<void()> job) { self->collector_.Submit(CollectJob{std::move(job)}); },
      [&w, finish = std::move(finish)](const CollectionCache::Answer& s) {
        try {
          if (s)
            writeSharedJSON(w, 200, (*s)->Body, *s);
          else
            fail(w, 500, s.error());
        } catch (const std::exception&) {
          w = httpd::Response{};
          w.Status = 500;
        }
        finish();
      });
}

}  // namespace server
