#include "server/events.hpp"

#include <algorithm>

namespace server {

namespace {

// Events other than states kept for pages that reconnect: an hour of history polls.
constexpr std::size_t kRecent = 64;

}  // namespace

EventStreams::EventStreams(std::size_t maxStreams, std::uint64_t firstId)
    : max_(maxStreams), nextId_(firstId), forgotten_(firstId) {}

std::string EventStreams::Format(std::uint64_t id, std::string_view kind, std::string_view data) {
  std::string out = "id: " + std::to_string(id) + "\nevent: " + std::string(kind) + "\n";
  for (;;) {
    const std::size_t nl = data.find_first_of("\r\n");
    out += "data: ";
    out += data.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    data.remove_prefix(nl + (data.substr(nl, 2) == "\r\n" ? 2 : 1));
  }
  out += '\n';
  return out;
}

std::string EventStreams::stateSlot(std::string_view kind) {
  if (kind == "status" || kind == "statusError") return "status";
  if (kind == "hub" || kind == "plan") return std::string(kind);
  return {};
}

bool EventStreams::Reserve() {
  std::lock_guard lk(mu_);
  if (places_ >= max_) return false;
  ++places_;
  return true;
}

void EventStreams::Attach(std::shared_ptr<httpd::StreamSink> s, std::optional<std::uint64_t> lastEventId) {
  std::lock_guard lk(mu_);
  // A page that names an event of this run whose successors are all still kept gets
  // those; any other gets the latest state of each kind.
  const bool known = lastEventId && *lastEventId < nextId_ && *lastEventId >= forgotten_;
  const std::uint64_t after = known ? *lastEventId : 0;
  std::vector<const Event*> send;
  for (const auto& [slot, e] : latest_)
    if (e.Id > after) send.push_back(&e);
  if (known)
    for (const Event& e : recent_)
      if (e.Id > after) send.push_back(&e);
  std::sort(send.begin(), send.end(), [](const Event* a, const Event* b) { return a->Id < b->Id; });
  static const auto retry = std::make_shared<const std::string>("retry: 2000\n\n");
  if (!s->Send(retry)) return;
  for (const Event* e : send)
    if (!s->Send(e->Wire)) return;
  sinks_.push_back(std::move(s));
}

void EventStreams::Release(const httpd::StreamSink* s) {
  std::lock_guard lk(mu_);
  if (places_ > 0) --places_;
  std::erase_if(sinks_, [s](const auto& p) { return p.get() == s; });
}

std::size_t EventStreams::Count() const {
  std::lock_guard lk(mu_);
  return places_;
}

void EventStreams::Publish(std::string_view kind, std::string_view data) {
  std::lock_guard lk(mu_);
  publishLocked(kind, data, {});
}

void EventStreams::PublishIfChanged(std::string_view kind, std::string_view data, std::string_view key) {
  std::lock_guard lk(mu_);
  auto it = latest_.find(stateSlot(kind));
  if (it != latest_.end() && it->second.Kind == kind && it->second.Key == key) return;
  publishLocked(kind, data, key);
}

void EventStreams::publishLocked(std::string_view kind, std::string_view data, std::string_view key) {
  Event e;
  e.Id = nextId_++;
  e.Kind = std::string(kind);
  e.Key = std::string(key);
  e.Wire = std::make_shared<const std::string>(Format(e.Id, kind, data));
  // A stream that cannot take it has ended (its client left or stopped reading); its
  // place is freed when the transport reports the end.
  std::erase_if(sinks_, [&](const auto& s) { return !s->Send(e.Wire); });
  if (auto slot = stateSlot(kind); !slot.empty()) {
    latest_[slot] = std::move(e);
    return;
  }
  recent_.push_back(std::move(e));
  if (recent_.size() > kRecent) {
    forgotten_ = recent_.front().Id;
    recent_.pop_front();
  }
}

}  // namespace server
