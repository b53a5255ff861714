// The Hub object: address, exchange serialisation, command log, and Probe.
// The wire itself is in wire.cpp, commands and replies in command.cpp and reply.cpp.

#include "hub/hub.hpp"

#include <cstdio>
#include <ctime>
#include <exception>
#include <future>

#include "common/boundary.hpp"
#include "common/log.hpp"

namespace hub {

Start Start::Now() { return Start{std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }

Hub::Hub(std::string host, int port, std::chrono::nanoseconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

std::unique_ptr<Hub> New(std::string host, int port, std::chrono::nanoseconds timeout) {
  // Only an exact 0 selects a default. A negative port passes through and fails later in sendOnce
  // as an invalid port.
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

namespace {

// The client whose hub thread this is, while one of its jobs runs.
thread_local const Hub* hubOfThread = nullptr;

}  // namespace

// The mark must be set before Run, so that a Send made inside the job sees itself on the hub
// thread. Catching everything keeps a throwing job from ending the program through noexcept, and
// lets the mark be cleared on that path too.
void Hub::Job::operator()() noexcept {
  hubOfThread = Owner;
  try {
    Run();
  } catch (...) {
    common::Logger().Print("hub: a job failed: " + common::ExceptionText(std::current_exception()));
  }
  hubOfThread = nullptr;
}

void Hub::Post(std::function<void()> job) { thread_.Submit(Job{this, std::move(job)}); }

// The owner is only compared here, never dereferenced.
bool Hub::OnHubThread() const { return hubOfThread == this; }

common::Result<Reply> Hub::Send(const Command& command) {
  // Queueing here would deadlock: the single hub thread would wait for a job that stands behind
  // the one it is running.
  if (OnHubThread()) return exchange(command);
  // Shared because std::function needs a copyable callable and a promise is move-only. When a
  // queued job is destroyed, the last reference to the promise goes and get() below throws.
  auto done = std::make_shared<std::promise<common::Result<Reply>>>();
  auto reply = done->get_future();
  // The command can be captured by reference because the caller stays blocked in get() while the
  // job uses it.
  Post([this, &command, done] { done->set_value(exchange(command)); });
  try {
    return reply.get();
  } catch (const std::future_error&) {
    // Dropped unrun: the client is going.
    return common::Error("hub client stopped");
  }
}

common::Result<Reply> Hub::exchange(const Command& command) {
  // The address is read once: a SetHost during the exchange applies to the next one.
  const std::string host = Host();
  // Without an address nothing is sent, so this failure is neither logged nor counted.
  if (host.empty()) return common::Error("no hub found yet");
  const Start start = Start::Now();  // waiting for the hub thread does not count in "ms"
  auto reply = sendOnce(host, port_, command.Text(), timeout_);
  addLog(start, command, reply);
  countExchange(command, reply, std::chrono::steady_clock::now() - start.Mono);
  return reply;
}

void Hub::addLog(const Start& start, const Command& command, const common::Result<Reply>& reply) {
  LogEntry e;
  e.At = rfc3339Local(start.Wall);
  e.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start.Mono)
             .count();
  // Mask first, then clip: the PIN's offsets refer to the full text.
  e.Cmd = clipBytes(command.Masked(), LogClip);
  e.OK = reply.ok();
  e.Reply = clipBytes(reply ? reply->Raw : reply.error().Message(), LogClip);

  // The entry is built before locking, so readers of the log wait only for the push and the trim.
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

common::Result<std::string> Probe(const std::string& host, int port, std::chrono::nanoseconds timeout) {
  // Runs on the caller's thread, past any client's queue, and is not counted either.
  auto reply = sendOnce(host, port, Command("FIRMWARE").Text(), timeout);
  if (!reply) return reply.error();
  auto firmware = Member<std::string>(reply->Value, "firmware version");
  if (!firmware || firmware->empty()) return common::Error("no firmware version in reply");
  return std::move(*firmware);
}

std::string clipBytes(std::string_view s, std::size_t n) {
  return std::string(s.size() <= n ? s : s.substr(0, n));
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
  // The offset is in seconds east of UTC: 19800 gives "+05:30". The sign is taken off first, since
  // dividing -12600 directly would make both parts negative; as 12600 it gives "-03:30".
  const char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

}  // namespace hub
