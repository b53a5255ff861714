#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/sys.hpp"
#include "config/files.hpp"

namespace config {

namespace {

constexpr std::int32_t defaultHubPort = 4242;
constexpr std::int32_t defaultListenPort = 8484;
constexpr const char* defaultListenHost = "0.0.0.0";

// The whole file, or why it cannot be read (code ENOENT when it does not exist).
// Only a regular file (or a link to one) is read: a FIFO would hold the start up
// until something writes to it, a device could feed us forever. The open does not
// wait for a FIFO's writer; the check that follows refuses it.
common::Result<std::string> readFile(const std::string& path) {
  auto fd = common::Open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->Get(), &st) != 0) return common::Error::FromErrno("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return common::Error(path + " is not a regular file");
  std::string text;
  if (auto err = common::ReadAll(fd->Get(), text, path)) return err;
  return text;
}

// A JSON integer that fits 32 bits. Fractions, exponents and out-of-range numbers
// do not decode into an integer field.
std::optional<std::int32_t> asInt32(const jsonc::Json& v) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(hi)) return static_cast<std::int32_t>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i >= lo && i <= hi) return static_cast<std::int32_t>(i);
  }
  return std::nullopt;
}

// Decoding follows the rules of a Go struct decoder, member by member: a member
// whose value does not fit its field (wrong type, fraction, out of range) leaves
// that field as it was and decoding goes on; null leaves a text or a number as it
// was and empties the list. Unlike the Go decoder, a list with one bad element is
// rejected as a whole (rather than keeping a zero in its place, which would mean
// listening on a random port).
void setInt(const jsonc::Json& obj, std::string_view key, std::int32_t& field) {
  if (const jsonc::Json* v = jsonc::Field(obj, key)) {
    if (auto n = asInt32(*v)) field = *n;
  }
}

void setText(const jsonc::Json& obj, std::string_view key, std::string& field) {
  const jsonc::Json* v = jsonc::Field(obj, key);
  if (v != nullptr && v->is_string()) field = v->get<std::string>();
}

// A list whose elements all convert (`element` gives nullopt for one that does
// not); otherwise the field is left as it was.
template <class T, class Element>
void setList(const jsonc::Json& obj, std::string_view key, std::vector<T>& field, Element element) {
  const jsonc::Json* v = jsonc::Field(obj, key);
  if (v == nullptr) return;
  if (v->is_null()) {
    field.clear();
    return;
  }
  if (!v->is_array()) return;
  std::vector<T> list;
  for (const auto& e : *v) {
    std::optional<T> x = element(e);
    if (!x) return;
    list.push_back(std::move(*x));
  }
  field = std::move(list);
}

// A positive finite number; anything else leaves the field as it was.
void setPositive(const jsonc::Json& obj, std::string_view key, double& field) {
  const jsonc::Json* v = jsonc::Field(obj, key);
  if (v != nullptr && v->is_number() && std::isfinite(v->get<double>()) && v->get<double>() > 0)
    field = v->get<double>();
}

void setBool(const jsonc::Json& obj, std::string_view key, bool& field) {
  const jsonc::Json* v = jsonc::Field(obj, key);
  if (v != nullptr && v->is_boolean()) field = v->get<bool>();
}

std::optional<std::string> asText(const jsonc::Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

void decode(const jsonc::Json& doc, Config& c) {
  if (!doc.is_object()) return;
  setText(doc, "hubHost", c.HubHost);
  setInt(doc, "hubPort", c.HubPort);
  setText(doc, "listenHost", c.ListenHost);
  setInt(doc, "listenPort", c.ListenPort);
  setInt(doc, "statusCacheMs", c.StatusCacheMs);
  setInt(doc, "hubTimeoutMs", c.HubTimeoutMs);
  setInt(doc, "historyPollMs", c.HistoryPollMs);
  setInt(doc, "historyHeartbeatMs", c.HistoryHeartbeatMs);
  setInt(doc, "tempsRawDays", c.TempsRawDays);
  setInt(doc, "tempsKeepYears", c.TempsKeepYears);
  setInt(doc, "statusRefreshMs", c.StatusRefreshMs);
  setText(doc, "mdnsName", c.MdnsName);
  setList(doc, "extraPorts", c.ExtraPorts, asInt32);
  setList(doc, "allowedHosts", c.AllowedHosts, asText);
  setText(doc, "access", c.Access);
  setInt(doc, "httpsPort", c.HttpsPort);
  setText(doc, "tlsCert", c.TlsCert);
  setText(doc, "tlsKey", c.TlsKey);
  setBool(doc, "httpsRedirect", c.HttpsRedirect);
  if (const jsonc::Json* m = jsonc::Field(doc, "mqtt"); m != nullptr && m->is_object()) {
    setText(*m, "url", c.Mqtt.Url);
    setText(*m, "username", c.Mqtt.Username);
    setText(*m, "password", c.Mqtt.Password);
    setText(*m, "topicPrefix", c.Mqtt.TopicPrefix);
    setText(*m, "discoveryPrefix", c.Mqtt.DiscoveryPrefix);
    setText(*m, "clientId", c.Mqtt.ClientId);
  }
  setText(doc, "mqttCaFile", c.MqttCaFile);
  setPositive(doc, "boilerKw", c.BoilerKw);
  setPositive(doc, "pricePerKwh", c.PricePerKwh);
}

// The alerts' member as it stands (its own package decodes it); a value that is not
// an object is left out, as if absent.
jsonc::Json decodeAlerts(const jsonc::Json& doc) {
  const jsonc::Json* a = doc.is_object() ? jsonc::Field(doc, "alerts") : nullptr;
  return a && a->is_object() ? *a : jsonc::Json();
}

// v at the given depth, with its members and items on lines of their own indented
// two spaces a level, as the rest of the file.
void appendNested(std::string& out, const jsonc::Json& v, int depth) {
  if (!(v.is_object() || v.is_array()) || v.empty()) return jsonc::Append(out, v);
  const bool object = v.is_object();
  out += object ? "{\n" : "[\n";
  std::size_t i = 0;
  for (auto it = v.begin(); it != v.end(); ++it, ++i) {
    out.append(static_cast<std::size_t>(2 * (depth + 1)), ' ');
    if (object) {
      jsonc::AppendString(out, it.key());
      out += ": ";
    }
    appendNested(out, *it, depth + 1);
    out += i + 1 < v.size() ? ",\n" : "\n";
  }
  out.append(static_cast<std::size_t>(2 * depth), ' ');
  out += object ? '}' : ']';
}

void appendKey(std::string& out, std::string_view key) {
  out += "  ";
  jsonc::AppendString(out, key);
  out += ": ";
}

void appendText(std::string& out, std::string_view key, std::string_view value) {
  appendKey(out, key);
  jsonc::AppendString(out, value);
  out += ",\n";
}

void appendInt(std::string& out, std::string_view key, std::int32_t value) {
  appendKey(out, key);
  out += std::to_string(value);
  out += ",\n";
}

// A list, one element a line; "[]" when empty. No comma after it.
template <class T, class Append>
void appendList(std::string& out, std::string_view key, const std::vector<T>& list, Append append) {
  appendKey(out, key);
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    out += "    ";
    append(out, list[i]);
    out += i + 1 < list.size() ? ",\n" : "\n";
  }
  out += "  ]";
}

}  // namespace

std::string encode(const Config& c) {
  std::string out = "{\n";
  appendText(out, "hubHost", c.HubHost);
  appendInt(out, "hubPort", c.HubPort);
  appendText(out, "listenHost", c.ListenHost);
  appendInt(out, "listenPort", c.ListenPort);
  appendInt(out, "statusCacheMs", c.StatusCacheMs);
  appendInt(out, "hubTimeoutMs", c.HubTimeoutMs);
  appendInt(out, "historyPollMs", c.HistoryPollMs);
  appendInt(out, "historyHeartbeatMs", c.HistoryHeartbeatMs);
  appendInt(out, "tempsRawDays", c.TempsRawDays);
  appendInt(out, "tempsKeepYears", c.TempsKeepYears);
  appendInt(out, "statusRefreshMs", c.StatusRefreshMs);
  appendText(out, "mdnsName", c.MdnsName);
  appendList(out, "extraPorts", c.ExtraPorts, [](std::string& o, std::int32_t p) { o += std::to_string(p); });
  out += ",\n";
  appendList(out, "allowedHosts", c.AllowedHosts,
             [](std::string& o, const std::string& h) { jsonc::AppendString(o, h); });
  out += ",\n";
  appendKey(out, "access");
  jsonc::AppendString(out, c.Access);
  if (c.HttpsPort != 0 || !c.TlsCert.empty() || !c.TlsKey.empty() || c.HttpsRedirect) {
    out += ",\n";
    appendInt(out, "httpsPort", c.HttpsPort);
    appendText(out, "tlsCert", c.TlsCert);
    appendText(out, "tlsKey", c.TlsKey);
    appendKey(out, "httpsRedirect");
    out += c.HttpsRedirect ? "true" : "false";
  }
  if (c.Mqtt != MqttLink{}) {
    out += ",\n";
    appendKey(out, "mqtt");
    out += "{\n";
    const std::pair<std::string_view, const std::string*> members[] = {
        {"url", &c.Mqtt.Url},
        {"username", &c.Mqtt.Username},
        {"password", &c.Mqtt.Password},
        {"topicPrefix", &c.Mqtt.TopicPrefix},
        {"discoveryPrefix", &c.Mqtt.DiscoveryPrefix},
        {"clientId", &c.Mqtt.ClientId}};
    for (std::size_t i = 0; i < std::size(members); ++i) {
      out += "    ";
      jsonc::AppendString(out, members[i].first);
      out += ": ";
      jsonc::AppendString(out, *members[i].second);
      out += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    out += "  }";
  }
  if (!c.MqttCaFile.empty()) {
    out += ",\n";
    appendKey(out, "mqttCaFile");
    jsonc::AppendString(out, c.MqttCaFile);
  }
  for (const auto& [key, value] :
       {std::pair{"boilerKw", c.BoilerKw}, std::pair{"pricePerKwh", c.PricePerKwh}})
    if (value > 0) {
      out += ",\n";
      appendKey(out, key);
      jsonc::Append(out, jsonc::Json(value));
    }
  if (c.alerts.is_object()) {
    out += ",\n";
    appendKey(out, "alerts");
    appendNested(out, c.alerts, 1);
  }
  out += "\n}\n";
  return out;
}

jsonc::Json Config::Alerts() {
  std::lock_guard<std::mutex> lock(mu);
  return alerts;
}

common::Error Config::SaveAlerts(jsonc::Json a) {
  std::lock_guard<std::mutex> lock(mu);
  alerts = std::move(a);
  return replaceFile(path, encode(*this), common::SecretFileMode);
}

common::Error Config::Save() {
  std::lock_guard<std::mutex> lock(mu);
  return replaceFile(path, encode(*this), common::SecretFileMode);
}

// A file that is not one JSON value leaves every field at its default (the whole
// text is checked before anything is decoded); a valid file decodes member by
// member as described at setInt.
std::unique_ptr<Config> LoadFile(std::string path) {
  auto c = std::make_unique<Config>(std::move(path));
  if (auto text = readFile(c->Path())) {
    if (auto doc = jsonc::Parse(*text)) {
      decode(*doc, *c);
      c->alerts = decodeAlerts(*doc);
    }
  } else if (text.error().Code() != std::errc::no_such_file_or_directory) {
    c->loadProblem = "config: cannot read " + text.error().Message() + "; using the defaults";
  }
  if (c->HubPort == 0) c->HubPort = defaultHubPort;
  if (c->ListenPort == 0) c->ListenPort = defaultListenPort;
  if (c->ListenHost.empty()) c->ListenHost = defaultListenHost;
  return c;
}

std::unique_ptr<Config> Load() { return LoadFile(joinPath(Dir(), "config.json")); }

}  // namespace config
