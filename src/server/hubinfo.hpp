#pragma once
// The state of the hub search, as /api/hub reports it.

#include <string>

#include "common/json.hpp"

namespace server {

struct HubInfo {
  std::string Host;      // the hub client's current host; empty when none
  int Port = 0;          // the configured hub port
  std::string Firmware;  // reported by the last hub found
  bool Searching = false;
  std::string LastError;   // left out of the JSON when empty
  std::string LastFound;   // RFC 3339; left out of the JSON when empty
  jsonc::Json Storage;     // the data folder's state (as /api/host has it); left out when null
  jsonc::Json Mqtt;        // the broker link's state; left out when null
  jsonc::Json Collection;  // the latest status collection (HubStatus::OutcomeJson); left out when null
};

inline jsonc::Json ToJson(const HubInfo& h) {
  jsonc::Json j = jsonc::Json::object();
  j["host"] = h.Host;
  j["port"] = h.Port;
  j["firmware"] = h.Firmware;
  j["searching"] = h.Searching;
  if (!h.LastError.empty()) j["lastError"] = h.LastError;
  if (!h.LastFound.empty()) j["lastFound"] = h.LastFound;
  if (!h.Storage.is_null()) j["storage"] = h.Storage;
  if (!h.Mqtt.is_null()) j["mqtt"] = h.Mqtt;
  if (!h.Collection.is_null()) j["collection"] = h.Collection;
  return j;
}

}  // namespace server
