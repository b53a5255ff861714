#pragma once
// The hub's whole status: the eight status commands, and one collection of their
// replies as the web service keeps and sends it.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "hub/hub.hpp"

namespace server {

// One row of the status table: the body member and the hub command that fills it.
struct StatusCommand {
  const char* Key;
  const char* Command;
};

// Collected in this order; each is sent as {"COMMAND":0}.
inline constexpr std::array<StatusCommand, 8> statusCommands = {{
    {"live", "GET_LIVE_DATA"},
    {"system", "GET_SYSTEM"},
    {"engineers", "GET_ENGINEERS"},
    {"profiles", "GET_PROFILES"},
    {"holiday", "GET_HOLIDAY"},
    {"firmware", "FIRMWARE"},
    {"zones", "GET_ZONES"},
    {"serials", "DEVICES_SN"},
}};

// One thermostat as the "live" reply lists it; only what the histories need.
struct LiveDevice {
  std::string ZoneName;              // "ZONE_NAME"
  int64_t DeviceID = 0;              // "DEVICE_ID"
  bool Offline = false;              // "OFFLINE"
  bool LowBattery = false;           // "LOW_BATTERY"
  std::optional<double> ActualTemp;  // "ACTUAL_TEMP": a text ("20.5") or a number
  std::optional<double> SetTemp;     // "SET_TEMP", the same
  bool HeatOn = false;               // "HEAT_ON"
  bool Standby = false;              // "STANDBY"
  bool HoldOn = false;               // "HOLD_ON"
  std::optional<double> HoldTemp;    // "HOLD_TEMP", while HoldOn the target instead of SET_TEMP
};

struct LiveData {
  std::vector<LiveDevice> Devices;  // "devices"
};

struct SystemData {
  std::string NtpOn;  // "NTP_ON", as the hub words it
  double UTC = 0;     // "UTC": the hub's clock, Unix seconds
  std::string Unit;   // "CORF": "C" or "F", the unit of every temperature the hub words
  bool Fahrenheit() const { return Unit == "F"; }
};

// A temperature as the hub words it, in °C (to the hundredth).
std::optional<double> Celsius(std::optional<double> worded, bool fahrenheit);

// Decoders of the "live" and "system" replies: member names match without regard
// to case, other members are ignored, and a member of the wrong type is left at
// its empty value instead of failing the whole decoding.
LiveData decodeLive(std::string_view reply);
SystemData decodeSystem(std::string_view reply);
// The same from a decoded reply (hub::Reply::Value).
LiveData decodeLiveTree(const jsonc::Json& reply);
SystemData decodeSystemTree(const jsonc::Json& reply);

// One complete collection. Shared read-only between the cache and its callers;
// a new collection makes a new one.
struct StatusResult {
  jsonc::Json Data;  // the body: ten members in ascending key order, replies embedded raw
  std::string Body;  // Data encoded, with its line feed: what /api/status sends
  LiveData Live;
  SystemData System;
  std::array<jsonc::Json, 8> Values;           // the replies decoded, in statusCommands order
  std::string Firmware;                        // "firmware version" of the firmware reply; "" when none
  std::chrono::system_clock::time_point At{};  // when it was collected
};

using StatusPtr = std::shared_ptr<const StatusResult>;

// A temperature member as the hub writes it: a text with one decimal, or a number;
// none for anything else, a text that is not wholly a finite number included.
std::optional<double> temperature(const jsonc::Json& obj, std::string_view name);

// Builds the body of one collection from the eight replies (in statusCommands
// order) and the moment of collection. A keypad PIN in them is masked.
StatusPtr makeStatus(std::array<hub::Reply, 8> replies, std::chrono::system_clock::time_point at);

}  // namespace server
