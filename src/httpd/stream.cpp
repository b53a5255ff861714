// Streamed responses: after the head, the bytes a service pushes from any thread are
// written as they come, with a heartbeat while there is nothing to say, until the
// client leaves, stops reading, or either side ends the stream.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <vector>

#include "common/boundary.hpp"
#include "httpd/conn.hpp"

namespace httpd {
namespace {

using beast::error_code;

// The sink the service holds. Its queue is shared between the service's threads and
// the I/O thread; the wake-up timer and the abort belong to the I/O thread and are
// reached only through handlers posted there.
class Sink : public StreamSink, public std::enable_shared_from_this<Sink> {
 public:
  Sink(std::weak_ptr<net::io_context> ioc, std::size_t maxQueued) : ioc_(std::move(ioc)), max_(maxQueued) {}

  bool Send(std::shared_ptr<const std::string> bytes) override {
    std::lock_guard lk(mu_);
    if (ended_ || closing_) return false;
    if (!bytes || bytes->empty()) return true;
    if (writing_ && queuedBytes_ > 0 && queuedBytes_ + bytes->size() > max_) {
      // A client this far behind while its last bytes are still being written has
      // stopped reading: drop it rather than hold more. While the writer is idle the
      // queue is only waiting for the I/O thread to take it, whatever its size.
      ended_ = dropped_ = true;
      postWake();  // even when a wake-up is on its way: the writer may be stuck in a write
      return false;
    }
    queuedBytes_ += bytes->size();
    queue_.push_back(std::move(bytes));
    pokeLocked();
    return true;
  }

  void Close() override {
    std::lock_guard lk(mu_);
    closing_ = true;
    pokeLocked();
  }

  // --- the I/O thread's side ---

  // Ends the stream: nothing more is queued and what is queued is dropped.
  void End() {
    std::lock_guard lk(mu_);
    ended_ = true;
    queue_.clear();
    queuedBytes_ = 0;
  }
  // What to write next; empty when nothing is queued.
  std::vector<std::shared_ptr<const std::string>> Take() {
    std::lock_guard lk(mu_);
    poked_ = false;
    std::vector<std::shared_ptr<const std::string>> out(queue_.begin(), queue_.end());
    queue_.clear();
    queuedBytes_ = 0;
    return out;
  }
  // Whether the writer is in a write (of what it took, or a heartbeat).
  void Writing(bool on) {
    std::lock_guard lk(mu_);
    writing_ = on;
  }
  // Whether nothing more will come: ended, or closed with the queue written.
  bool Finished() {
    std::lock_guard lk(mu_);
    return ended_ || (closing_ && queue_.empty());
  }
  bool Dropped() {
    std::lock_guard lk(mu_);
    return dropped_;
  }
  // Set while the writer waits for bytes (the timer) or writes them (the abort).
  net::steady_timer* Wake = nullptr;
  std::function<void()> Abort;

 private:
  void pokeLocked() {
    if (poked_) return;
    poked_ = true;
    postWake();
  }
  // Wakes the writer; aborts its write when the client has been dropped.
  void postWake() {
    auto io = ioc_.lock();
    if (!io) return;
    net::post(*io, [self = shared_from_this()] {
      if (self->Wake) self->Wake->cancel();
      if (self->Abort && self->Dropped()) self->Abort();
    });
  }

  std::weak_ptr<net::io_context> ioc_;
  const std::size_t max_;
  std::mutex mu_;  // guards the fields below
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  bool poked_ = false;    // a wake-up is on its way to the I/O thread
  bool writing_ = false;  // the writer is in a write
  bool ended_ = false;
  bool closing_ = false;
  bool dropped_ = false;
};

// Reads and drops what the client sends until it closes the connection, which ends
// the stream; a stream's client has nothing more to say.
net::awaitable<void> watchClient(std::shared_ptr<Conn> conn, std::shared_ptr<Sink> sink) {
  char buf[512];
  error_code ec;
  while (!ec)
    co_await conn->Stream.socket().async_read_some(net::buffer(buf),
                                                   net::redirect_error(net::use_awaitable, ec));
  sink->End();
  if (sink->Wake) sink->Wake->cancel();
}

}  // namespace

net::awaitable<void> serveStream(Conn& c, bool head, unsigned version) {
  Core& core = *c.Shared;
  const std::shared_ptr<StreamOptions> opt = c.Resp.Stream();
  auto sink = std::make_shared<Sink>(core.IocRef, opt->MaxQueued);
  c.Streaming = true;
  if (head || core.Closing) sink->End();
  try {
    if (opt->Opened) opt->Opened(sink);
  } catch (...) {
    core.Opt.Logger.Print("http: event stream: " + common::ExceptionText(std::current_exception()));
    sink->End();
  }

  error_code ec = co_await writeResponse(c, c.Resp, true, version, false);
  if (!ec && !sink->Finished()) {
    net::co_spawn(c.Stream.get_executor(), watchClient(c.shared_from_this(), sink), net::detached);
    net::steady_timer wake(c.Stream.get_executor());
    sink->Wake = &wake;
    sink->Abort = [&c] { c.Stream.close(); };
    const auto heartbeat = std::make_shared<const std::string>(opt->HeartbeatText);
    while (!ec) {
      auto batch = sink->Take();
      if (batch.empty()) {
        if (sink->Finished()) break;
        wake.expires_after(opt->Heartbeat.count() > 0 ? std::chrono::steady_clock::duration(opt->Heartbeat)
                                                      : std::chrono::hours(24 * 365));
        error_code waited;
        co_await wake.async_wait(net::redirect_error(net::use_awaitable, waited));
        if (waited || opt->Heartbeat.count() <= 0 || heartbeat->empty()) continue;
        batch.push_back(heartbeat);
      }
      if (sink->Dropped()) break;
      std::vector<net::const_buffer> bufs;
      for (const auto& b : batch) bufs.push_back(net::buffer(*b));
      c.Stream.expires_after(kWriteTimeout);
      sink->Writing(true);
      co_await net::async_write(c.Stream, bufs, net::redirect_error(net::use_awaitable, ec));
      sink->Writing(false);
      c.Stream.expires_never();
    }
    sink->Wake = nullptr;
    sink->Abort = nullptr;
  }
  sink->End();
  c.Stream.close();
  c.Streaming = false;
  try {
    if (opt->Closed) opt->Closed();
  } catch (...) {
    core.Opt.Logger.Print("http: event stream: " + common::ExceptionText(std::current_exception()));
  }
}

}  // namespace httpd
