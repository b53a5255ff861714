/*
 * Collects the hub's status through one shared cache and gives the answer to callers and
 * observers. Get hands the cache collect as the work, the hub's Post as the way to run it, and the
 * caller's callback; getStatus builds on Get for threads that can block. Observers are called from
 * the hook that New installs on the cache, so a status has to be made through New.
 */
#include "server/hub_status.hpp"

#include <future>
#include <utility>

#include "hub/hub.hpp"

namespace server {

std::shared_ptr<HubStatus> HubStatus::New(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds ttl) {
  auto s = std::make_shared<HubStatus>(Token{}, std::move(hub), ttl);
  // The cache is the status's own, so it never outlives it.
  s->cache_.onCollected([self = s.get()](const Answer& a) {
    // A raw pointer, because a shared_ptr kept in cache_ would hold the very status that owns the
    // cache.
    for (const auto& observe : self->observers_) observe(a);
  });
  return s;
}

HubStatus::HubStatus(Token, std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds ttl)
    : hub_(std::move(hub)), ttl_(ttl) {}

void HubStatus::OnCollected(Done observe) { observers_.push_back(std::move(observe)); }

void HubStatus::Get(bool force, std::chrono::milliseconds ttl, Done done) {
  // The jobs hold the status: a collection may end after the web service has gone.
  cache_.getAsync(
      force, ttl, [self = shared_from_this()] { return self->collect(); },
      [self = shared_from_this()](std::function<void()> job) { self->hub_->Post(std::move(job)); },
      std::move(done));
}

HubStatus::Answer HubStatus::getStatus(bool force) {
  // The hub thread would wait for itself.
  if (hub_->OnHubThread()) return common::Error("the status cannot be waited for on the hub thread");
  auto answer = std::make_shared<std::promise<Answer>>();
  auto got = answer->get_future();
  Get(force, ttl_, [answer](const Answer& a) { answer->set_value(a); });
  try {
    return got.get();
  } catch (const std::future_error&) {
    return common::Error("hub client stopped");
  }
}

StatusPtr HubStatus::Fresh(std::chrono::milliseconds ttl) { return cache_.fresh(ttl); }

StatusPtr HubStatus::Latest() { return cache_.Latest(); }

jsonc::Json HubStatus::OutcomeJson() {
  const auto f = cache_.Failure();
  // The epoch as time means no collection has ended yet; ToJson of HubInfo leaves the null out.
  if (f.At == std::chrono::system_clock::time_point{}) return nullptr;
  auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  jsonc::Json j = jsonc::Json::object();
  j["at"] = ms(f.At);
  if (!f.Error.empty()) j["error"] = f.Error;
  if (f.Last) j["lastOk"] = ms(f.Last->At);
  return j;
}

CollectionCache::Failing HubStatus::Failure() { return cache_.Failure(); }

void HubStatus::invalidate() { cache_.invalidate(); }

HubStatus::Answer HubStatus::collect() {
  // Slot i takes the reply to statusCommands[i]. The loop runs to that table's size, so the array
  // must be at least as long.
  std::array<hub::Reply, 8> replies;
  for (std::size_t i = 0; i < statusCommands.size(); ++i) {
    auto reply = hub_->Send(hub::Command(statusCommands[i].Command));
    // Replies already read are dropped, so a status is complete or absent.
    if (!reply) return reply.error();
    replies[i] = std::move(*reply);
  }
  return makeStatus(std::move(replies), std::chrono::system_clock::now());
}

}  // namespace server
