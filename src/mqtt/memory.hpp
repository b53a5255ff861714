#pragma once
// What the bridge must remember across restarts, in the data folder (mqtt.json):
// the hub id its topics and unique ids are made from, so that renaming the machine
// does not make a new device, and the retained topics it has published, so that
// those of zones that left while it was not running can be removed.
//
//   mqtt.json = {"hubId": <string>, "published": [<topic>, ...]}

#include <set>
#include <string>

#include "common/error.hpp"

namespace mqtt {

struct Memory {
  std::string HubId;                // "" when none was kept
  std::set<std::string> Published;  // retained topics the broker may still hold
};

// The file's contents; a missing file is an empty memory (a first start), a damaged
// one an error (and the caller starts afresh).
common::Result<Memory> LoadMemory(const std::string& path);
// Replaces the file, crash-safe.
common::Error SaveMemory(const std::string& path, const Memory& m);

}  // namespace mqtt
