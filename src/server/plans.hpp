#pragma once
// The plan of every zone (GET /api/plan and the plan event), worked out anew from
// each status collection. The zones' comfort levels change rarely: they are read
// from the hub when first needed, at once when the hub's profile stamp, its
// schedule format or its zones change, and otherwise at most once per reread period.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "server/status.hpp"

namespace hub {
class Hub;
}

namespace server {

class Plans {
 public:
  Plans(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds reread);

  // Works out the plan of the collection s, reading the comfort levels first when
  // they are due. Hub thread only (it may exchange with the hub).
  void update(const StatusPtr& s);
  // The body of the latest plan ("" before the first) and the collection it was
  // made from; what of it counts as a change (the plan without its time).
  struct Latest {
    std::string Body;
    std::string Key;
    StatusPtr From;
  };
  Latest latest() const;

 private:
  const std::shared_ptr<hub::Hub> hub_;
  const std::chrono::milliseconds reread_;
  // Hub thread only.
  jsonc::Json levels_;  // the last comfort levels read: zone name -> days
  std::chrono::steady_clock::time_point readAt_{};
  // The end of each zone's hold as first estimated: the hub gives what is left in
  // whole minutes, so an estimate from each collection would move by up to a minute.
  std::map<std::string, int64_t> holdEnds_;
  std::string readFor_;    // profile stamp, format and zones they were read for
  mutable std::mutex mu_;  // guards latest_
  Latest latest_;
};

}  // namespace server
