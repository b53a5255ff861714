// The Hub object: address, exchange serialisation, command log, and Probe.
// The wire itself is in wire.cpp.

#include "hub/hub.hpp"

#include <cstdio>
#include <ctime>
#include <exception>

namespace hub {

Start Start::Now() { return Start{std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }

Hub::Hub(std::string host, int port, std::chrono::nanoseconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

std::unique_ptr<Hub> New(std::string host, int port, std::chrono::nanoseconds timeout) {
  if (port == 0) port = DefaultPort;
  if (timeout.count() == 0) timeout = DefaultTimeout;
  return std::make_unique<Hub>(std::move(host), port, timeout);
}

std::string Hub::Host() const {
  std::lock_guard lk(hostMu_);
  return host_;
}

void Hub::SetHost(std::string host) {
  std::lock_guard lk(hostMu_);
  host_ = std::move(host);
}

common::Result<std::string> Hub::Send(const jsonc::Json& command) {
  std::string text;
  try {
    text = jsonc::Write(command);
  } catch (const std::exception& e) {
    return common::Error(e.what());
  }

  std::lock_guard exchange(mu_);
  // The address is read once: a SetHost during the exchange applies to the next one.
  const std::string host = Host();
  if (host.empty()) return common::Error("no hub found yet");
  const Start start = Start::Now();  // after the lock: waiting does not count in "ms"
  auto reply = sendOnce(hostPort(host, port_), text, timeout_);
  if (reply)
    addLog(start, text, *reply, common::Error());
  else
    addLog(start, text, {}, reply.error());
  return reply;
}

void Hub::addLog(const Start& start, std::string_view cmd, std::string_view reply, const common::Error& err) {
  LogEntry e;
  e.At = rfc3339Local(start.wall);
  e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start.mono)
             .count();
  e.Cmd = clip(maskPin(cmd), LogClip);
  e.OK = !err;
  e.Reply = err ? err.Message() : clip(reply, LogClip);

  std::lock_guard lk(logMu_);
  log_.push_back(std::move(e));
  while (log_.size() > LogCap) log_.pop_front();
}

std::vector<LogEntry> Hub::Log() const {
  std::lock_guard lk(logMu_);
  return std::vector<LogEntry>(log_.rbegin(), log_.rend());
}

jsonc::Json ToJson(const LogEntry& e) {
  jsonc::Json j = jsonc::Json::object();
  j["at"] = e.At;
  j["ms"] = e.Ms;
  j["cmd"] = e.Cmd;
  j["ok"] = e.OK;
  j["reply"] = e.Reply;
  return j;
}

jsonc::Json ToJson(const std::vector<LogEntry>& log) {
  jsonc::Json j = jsonc::Json::array();
  for (const auto& e : log) j.push_back(ToJson(e));
  return j;
}

std::pair<std::string, bool> Probe(const std::string& host, int port, std::chrono::nanoseconds timeout) {
  auto reply = sendOnce(hostPort(host, port), R"({"FIRMWARE":0})", timeout);
  if (!reply) return {"", false};
  auto v = jsonc::Parse(*reply);
  if (!v || !v->is_object()) return {"", false};
  const jsonc::Json* fw = jsonc::Field(*v, "firmware version");
  if (!fw || !fw->is_string()) return {"", false};
  std::string text = fw->get<std::string>();
  if (text.empty()) return {"", false};
  return {std::move(text), true};
}

std::string clip(std::string_view s, std::size_t n) {
  return std::string(s.size() <= n ? s : s.substr(0, n));
}

namespace {

bool isLockKey(std::string_view key) {
  static constexpr std::string_view lock = "LOCK";
  if (key.size() != lock.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != lock[i]) return false;
  }
  return true;
}

void maskDigits(std::string& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && i < s.size(); ++i)
    if (s[i] >= '0' && s[i] <= '9') s[i] = '*';
}

}  // namespace

std::string maskPin(std::string_view command) {
  std::string out(command);
  auto v = jsonc::Parse(command);
  if (!v || !v->is_object() || v->size() != 1 || !isLockKey(v->begin().key())) return out;

  const jsonc::Json& arg = v->begin().value();
  std::string prefix = "{";
  jsonc::AppendString(prefix, v->begin().key());
  prefix += ':';
  if (arg.is_array() && !arg.empty()) {
    // The PIN is the argument's first element. Locate its text exactly when the
    // command is in the writer's compact form (as Send produces it).
    prefix += '[';
    const std::string pin = jsonc::Write(arg[0]);
    if (out.compare(0, prefix.size(), prefix) == 0 && out.compare(prefix.size(), pin.size(), pin) == 0) {
      maskDigits(out, prefix.size(), prefix.size() + pin.size());
      return out;
    }
  }
  // Any other shape or spelling: no digit of the argument may reach the log.
  const std::size_t colon = out.find(':');
  maskDigits(out, colon == std::string::npos ? 0 : colon, out.size());
  return out;
}

std::string rfc3339Local(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

}  // namespace hub
