#include "server/status.hpp"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <utility>

#include "common/clock.hpp"
#include "hub/hub.hpp"

namespace server {

namespace {

// A member of the type of out is stored there; any other leaves out as it was.
template <class T>
void take(const jsonc::Json& obj, std::string_view name, T& out) {
  if (auto v = hub::Member<T>(obj, name)) out = std::move(*v);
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

std::optional<double> temperature(const jsonc::Json& obj, std::string_view name) {
  if (auto v = hub::Member<double>(obj, name)) return v;
  auto text = hub::Member<std::string>(obj, name);
  if (!text || text->empty() || text->size() > 32) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text->c_str(), &end);
  if (end != text->c_str() + text->size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> Celsius(std::optional<double> worded, bool fahrenheit) {
  if (!worded || !fahrenheit) return worded;
  return std::round((*worded - 32) / 1.8 * 100) / 100;
}

LiveData decodeLive(std::string_view reply) {
  auto v = jsonc::ParseCompacted(reply);
  return v ? decodeLiveTree(*v) : LiveData{};
}

LiveData decodeLiveTree(const jsonc::Json& reply) {
  LiveData out;
  const jsonc::Json* devices = jsonc::Field(reply, "devices");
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
    dev.HoldTemp = temperature(d, "HOLD_TEMP");
    out.Devices.push_back(std::move(dev));
  }
  return out;
}

SystemData decodeSystem(std::string_view reply) {
  auto v = jsonc::ParseCompacted(reply);
  return v ? decodeSystemTree(*v) : SystemData{};
}

SystemData decodeSystemTree(const jsonc::Json& reply) {
  SystemData out;
  take(reply, "NTP_ON", out.NtpOn);
  take(reply, "UTC", out.UTC);
  take(reply, "CORF", out.Unit);
  return out;
}

StatusPtr makeStatus(std::array<hub::Reply, 8> replies, std::chrono::system_clock::time_point at) {
  auto s = std::make_shared<StatusResult>();
  // Decoded from the trees read with the replies; the PIN is in none of these.
  s->Live = decodeLiveTree(replies[0].Value);
  s->System = decodeSystemTree(replies[1].Value);
  s->Firmware = hub::Member<std::string>(replies[5].Value, "firmware version").value_or("");
  s->At = at;
  for (std::size_t i = 0; i < replies.size(); ++i) s->Values[i] = std::move(replies[i].Value);

  // Members in ascending key order: std::map sorts them, the ordered JSON object
  // keeps that order.
  std::map<std::string, jsonc::Json> members;
  // The keypad PIN goes to nobody: the page only shows whether one is set, and the
  // status travels to every client (and into the event streams).
  for (std::size_t i = 0; i < statusCommands.size(); ++i)
    members.emplace(statusCommands[i].Key,
                    jsonc::Raw(jsonc::MaskMember(replies[i].Text, "PIN_NUMBER", "****")));
  members.emplace("fetchedAt", rfc3339UTC(at));
  members.emplace("serverTime", common::UnixMillis(at));
  s->Data = jsonc::Json::object();
  for (auto& [k, v] : members) s->Data[k] = std::move(v);
  s->Body = jsonc::Write(s->Data);
  s->Body += '\n';
  return s;
}

}  // namespace server
