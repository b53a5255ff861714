#pragma once
// The hub's whole status as the web service knows it: each collection runs on the
// hub thread, and the cache shares it with everyone who asks meanwhile.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "server/collection_cache.hpp"

namespace hub {
class Hub;
}

namespace server {

class HubStatus : public std::enable_shared_from_this<HubStatus> {
  struct Token {};

 public:
  using Answer = CollectionCache::Answer;
  using Done = CollectionCache::Done;

  // ttl: how long a collection is reused by callers that do not force one.
  static std::shared_ptr<HubStatus> New(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds ttl);
  HubStatus(Token, std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds ttl);

  // The cached status while it is younger than ttl (unless force), answered at once
  // on this thread; else the collection under way, or a new one on the hub thread,
  // answered on the thread that ends it. Never waits.
  void Get(bool force, std::chrono::milliseconds ttl, Done done);
  // The same with the reuse time given at New, waiting for the answer: for threads
  // of their own (the poller, the MQTT worker), never the hub thread.
  Answer getStatus(bool force);
  // The cached status while it is younger than ttl, else null; never waits.
  StatusPtr Fresh(std::chrono::milliseconds ttl);
  // The last complete status however old, or null before the first.
  StatusPtr Latest();
  // While collections fail, the last complete status and since when they fail.
  CollectionCache::Failing Failure();
  // Marks the cached status stale (see CollectionCache::invalidate).
  void invalidate();
  // Adds a function called with the answer of every collection, on the hub thread,
  // before the collection's callers; it must not wait and must not throw. Added
  // before the first collection, in the order they are to be called.
  void OnCollected(Done observe);

  std::chrono::milliseconds Ttl() const { return ttl_; }

  // The latest outcome for /api/hub: {"at", "error" when it failed, "lastOk" when a
  // collection ever succeeded}, times in Unix ms; null before the first collection.
  jsonc::Json OutcomeJson();

 private:
  // Sends the eight status commands in order; the first failure ends it. Hub thread.
  Answer collect();

  const std::shared_ptr<hub::Hub> hub_;
  const std::chrono::milliseconds ttl_;
  CollectionCache cache_;
  std::vector<Done> observers_;  // set before the first collection, then only read
};

}  // namespace server
