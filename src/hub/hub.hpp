#pragma once
// The one client of the heating hub. Every command is its own TCP connection:
// compact JSON plus one NUL byte out, one JSON value up to the next NUL back.
// Exchanges run strictly one at a time, on the client's own thread (the hub
// thread), which runs every piece of work that talks to the hub in the order it
// came; the last 200 exchanges are kept in a command log.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/workers.hpp"

namespace hub {

inline constexpr int DefaultPort = 4242;
inline constexpr std::chrono::nanoseconds DefaultTimeout = std::chrono::seconds(15);
inline constexpr std::size_t LogCap = 200;   // entries kept in the command log
inline constexpr std::size_t LogClip = 200;  // bytes kept of a command, reply or error text
// Bytes of one reply at most, before its NUL. A real hub's largest answer is tens of
// kilobytes; a peer that never ends its reply fails the exchange at this size
// instead of filling memory until its time-out.
inline constexpr std::size_t MaxReply = std::size_t{4} << 20;

// A hub command, {"NAME":arg}, written once in the writer's compact form. It keeps
// where a LOCK command's PIN lies, so that the log masks it without reading the
// text again.
class Command {
 public:
  explicit Command(std::string_view name, const jsonc::Json& arg = 0);
  // A command given whole (the raw action): an object with exactly one member.
  static common::Result<Command> FromObject(const jsonc::Json& object);

  // The text sent to the hub.
  const std::string& Text() const { return text_; }
  // The command's name, as given.
  const std::string& Name() const { return name_; }
  // The text for the log: a LOCK command's PIN digits written as '*' (every digit
  // of its argument when that is not an array holding the PIN first).
  std::string Masked() const;

 private:
  std::string text_;
  std::string name_;
  std::size_t pinFrom_ = 0, pinTo_ = 0;  // the digits in [pinFrom_, pinTo_) are masked
};

// A reply of the hub: compact JSON text ready to embed unchanged, the text as the
// hub sent it (up to the NUL), which the log and the error messages quote, and its
// decoded tree, read in the same pass as the compact text (null when a number in
// it lies beyond a double).
struct Reply {
  std::string Text;
  std::string Raw;
  jsonc::Json Value;
};

// The member `name` of a decoded reply, matched without regard to case (the last
// of several wins), when it has the type T (bool, std::string, double or int64_t);
// nullopt when absent, of another type, or when the reply is not an object. An
// integer member takes no fraction, exponent, or value beyond 64 bits.
template <class T>
std::optional<T> Member(const jsonc::Json& reply, std::string_view name);
template <>
std::optional<bool> Member<bool>(const jsonc::Json& reply, std::string_view name);
template <>
std::optional<std::string> Member<std::string>(const jsonc::Json& reply, std::string_view name);
template <>
std::optional<double> Member<double>(const jsonc::Json& reply, std::string_view name);
template <>
std::optional<int64_t> Member<int64_t>(const jsonc::Json& reply, std::string_view name);

// One exchange made through Send, as /api/log shows it.
struct LogEntry {
  std::string At;   // start, local time, RFC 3339 with whole seconds
  int64_t Ms = 0;   // duration in whole milliseconds
  std::string Cmd;  // command as sent, PIN masked, at most 200 bytes
  bool OK = false;
  std::string Reply;  // reply or error message, at most 200 bytes
};

// {"at","ms","cmd","ok","reply"} in that order.
jsonc::Json ToJson(const LogEntry& e);
jsonc::Json ToJson(const std::vector<LogEntry>& log);

// When an exchange started: the wall clock for the log's "at", the monotonic
// clock for its "ms".
struct Start {
  std::chrono::system_clock::time_point Wall;
  std::chrono::steady_clock::time_point Mono;
  static Start Now();
};

class Hub {
 public:
  // Prefer New, which applies the defaults.
  Hub(std::string host, int port, std::chrono::nanoseconds timeout);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The hub's address; empty while none is known. Never waits for an exchange.
  std::string Host() const;
  // Replaces the address; an exchange under way keeps the address it started with.
  void SetHost(std::string host);
  int Port() const { return port_; }
  std::chrono::nanoseconds Timeout() const { return timeout_; }

  // Runs job on the hub thread after the work handed over before it; never waits.
  // The job may call Send, whose exchanges then run at once. A job must own (or
  // hold a reference to) everything it touches: once the client is going, jobs
  // still queued are destroyed unrun, and the one under way finishes on its own.
  // What a job throws is logged and the thread goes on.
  void Post(std::function<void()> job);
  // Whether the calling thread is the hub thread.
  bool OnHubThread() const;

  // One exchange: the reply, or the failure. On the hub thread it runs at once;
  // from any other thread it is handed to the hub thread and waited for, after the
  // work queued before it. No retry is made.
  common::Result<Reply> Send(const Command& command);

  // The command log, newest first; the caller owns the copy.
  std::vector<LogEntry> Log() const;

  // Appends one entry for an exchange that started at `start` (internal to the
  // package; reachable for its tests).
  void addLog(const Start& start, const Command& command, const common::Result<Reply>& reply);

 private:
  // One piece of the hub thread's work; marks the thread as this client's while it
  // runs.
  struct Job {
    const Hub* Owner;
    std::function<void()> Run;
    void operator()() noexcept;
  };
  // The exchange itself; hub thread only.
  common::Result<Reply> exchange(const Command& command);

  // Guards host_ only, so that readers of the address never wait for an exchange.
  mutable std::mutex hostMu_;
  std::string host_;
  const int port_;
  const std::chrono::nanoseconds timeout_;
  // Guards log_ only.
  mutable std::mutex logMu_;
  std::deque<LogEntry> log_;  // oldest first
  // The hub thread. Declared last: it goes first, before what its jobs use.
  common::WorkerPool<Job> thread_{1};
};

// Port 0 becomes 4242 and a zero time-out 15 seconds.
std::unique_ptr<Hub> New(std::string host, int port, std::chrono::nanoseconds timeout);

// Asks the hub at host, port for its firmware ({"FIRMWARE":0}) without lock or
// log. The firmware text, or an error when the exchange fails or the reply holds
// no non-empty "firmware version" text.
common::Result<std::string> Probe(const std::string& host, int port, std::chrono::nanoseconds timeout);

// --- package internals, declared here for the package's tests ---

// One exchange with the hub at host, port: connect within `timeout`, then one
// deadline of `timeout` for the write and the read.
common::Result<Reply> sendOnce(const std::string& host, int port, std::string_view command,
                               std::chrono::nanoseconds timeout);

// The reply in the bytes a hub sent: everything before the first NUL (or all of
// them without one), when that is JSON; otherwise "hub returned non-JSON: " and the
// first 200 characters.
common::Result<Reply> replyFrom(std::string bytes);

// The text itself when it has at most n bytes, else its first n bytes (a
// character may be split).
std::string clipBytes(std::string_view s, std::size_t n);

// What became of an exchange, as the exchange counts name it: "ok", "timeout",
// "refused", "no_reply" (the connection ended before any byte), "bad_reply" (not
// JSON, or too large) or "error" (anything else).
std::string_view outcomeOf(const common::Result<Reply>& reply);
// Counts one exchange of Send, by command and outcome, with its duration.
void countExchange(const Command& command, const common::Result<Reply>& reply, std::chrono::nanoseconds took);

// RFC 3339 in local time with whole seconds ("Z" for a zero offset).
std::string rfc3339Local(std::chrono::system_clock::time_point t);

}  // namespace hub
