#include "server/status.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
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

StatusPtr makeStatus(const std::array<std::string, 8>& replies, std::chrono::system_clock::time_point at) {
  auto s = std::make_shared<StatusResult>();
  s->Live = decodeLive(replies[0]);
  s->System = decodeSystem(replies[1]);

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

common::Result<StatusPtr> CollectionCache::get(bool force, Clock::duration ttl, const Collector& collect) {
  std::unique_lock lk(mu_);
  if (!force && freshLocked(ttl)) return data_;

  // A collection that started before the last invalidation this caller could see
  // would miss an action that has already been answered: the caller accepts the one
  // under way only when it started after that, else the next one to start.
  const std::uint64_t arrived = generation_;
  std::uint64_t firstAcceptable = nextSequence_;
  if (pending_ && pending_->Generation >= arrived) firstAcceptable = pending_->Sequence;
  for (;;) {
    // One that ran whole while this caller slept.
    if (data_ && dataSequence_ >= firstAcceptable) return data_;
    if (!pending_) break;
    auto waitFor = pending_;
    ended_.wait(lk, [&] { return waitFor->Done; });
    if (waitFor->Sequence < firstAcceptable) continue;
    if (waitFor->Got) return waitFor->Got;
    if (data_) return data_;
    return common::Error("hub unreachable");
  }

  auto mine = std::make_shared<PendingCollection>();
  mine->Generation = generation_;
  mine->Sequence = nextSequence_++;
  pending_ = mine;
  lk.unlock();

  common::Result<StatusPtr> r = common::Error("hub unreachable");
  try {
    r = collect();
  } catch (const std::exception& e) {
    // Whatever happens, the waiters must be released.
    r = common::Error(e.what());
  }

  lk.lock();
  pending_.reset();
  mine->Done = true;
  if (r.ok()) {
    mine->Got = *r;
    data_ = *r;
    at_ = Clock::now();
    dataGeneration_ = mine->Generation;
    dataSequence_ = mine->Sequence;
  }
  ended_.notify_all();
  return r;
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
  return makeStatus(replies, std::chrono::system_clock::now());
}

common::Result<StatusPtr> Server::getStatus(bool force) {
  return cache_.get(force, opt_.StatusCache, [this] { return collectStatus(); });
}

void Server::invalidate() { cache_.invalidate(); }

void Server::serveStatus(const httpd::Request& r, httpd::Response& w) {
  auto s = getStatus(httpd::QueryValue(r.RawQuery, "force").has_value());
  if (!s) return fail(w, 500, s.error());
  // The body was encoded once, when it was collected, and is sent from there.
  writeSharedJSON(w, 200, (*s)->Body, *s);
}

bool Server::serveStatusNow(const httpd::Request& r, httpd::Response& w) {
  if (httpd::QueryValue(r.RawQuery, "force").has_value()) return false;
  StatusPtr s = cache_.fresh(opt_.StatusCache);
  if (!s) return false;
  writeSharedJSON(w, 200, s->Body, s);
  return true;
}

}  // namespace server
