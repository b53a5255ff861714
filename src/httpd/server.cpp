// The server: one io_context run by one I/O thread, a coroutine per listener that
// accepts connections, a worker pool for handlers that may block, and shutdown.

#include "httpd/server.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "httpd/conn.hpp"
#include "httpd/listen.hpp"
#include "httpd/workers.hpp"

namespace httpd {

Conn::Conn(std::shared_ptr<Core> c, tcp::socket s) : core(std::move(c)), stream(std::move(s)) {
  std::lock_guard lock(core->mu);
  pos = core->conns.insert(core->conns.end(), this);
  ++core->active;
}

Conn::~Conn() {
  std::lock_guard lock(core->mu);
  core->conns.erase(pos);
  if (!abandoned && --core->active == 0) core->drained.notify_all();
}

namespace {

using beast::error_code;
using namespace std::chrono_literals;

struct Listener {
  explicit Listener(net::io_context& ioc) : acceptor(ioc), backoff(ioc) {}
  tcp::acceptor acceptor;
  net::steady_timer backoff;  // pause after a temporary accept failure
  std::string addr;
  int port = 0;
  std::atomic<bool> serving{false};
};

// Accept failures that go away by themselves (descriptors exhausted, a peer that gave
// up in the backlog): retry after a pause that grows to a second, as other servers do.
bool temporaryAcceptError(const error_code& ec) {
  if (ec.category() != net::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

net::awaitable<void> acceptLoop(std::shared_ptr<Core> core, std::shared_ptr<Listener> l,
                                std::function<void(const common::Error&)> onError) {
  std::chrono::milliseconds delay{0};
  for (;;) {
    error_code ec;
    if (core->closing) {  // Serve after Shutdown
      l->acceptor.close(ec);
      co_return;
    }
    tcp::socket sock =
        co_await l->acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (core->closing || ec == net::error::operation_aborted) co_return;
    if (ec && temporaryAcceptError(ec)) {
      delay = delay == delay.zero() ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1s);
      l->backoff.expires_after(delay);
      co_await l->backoff.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    if (ec) {
      std::string why = ec.message();
      if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
      if (onError) onError(common::Error("accept tcp " + l->addr + ": accept4: " + why, ec));
      co_return;
    }
    delay = delay.zero();
    // Responses are written whole, so the kernel need not hold back their last
    // segment for an acknowledgement (which a client may delay by up to 40 ms).
    sock.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Conn>(core, std::move(sock));
    net::co_spawn(core->ioc, serveConnection(std::move(conn)), [](std::exception_ptr) {
      // The connection is gone; nothing else depends on it.
    });
  }
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(1);
  WorkerPool pool;
  std::shared_ptr<Core> core;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread io;

  mutable std::mutex mu;  // guards listeners
  std::vector<std::shared_ptr<Listener>> listeners;

  explicit Impl(ServerOptions opt)
      : pool(opt.workerThreads),
        core(std::make_shared<Core>(std::move(opt), *ioc, ioc, pool)),
        work(ioc->get_executor()) {
    io = std::thread([ctx = ioc.get()] {
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (...) {
          // Completion handlers swallow their exceptions; keep serving regardless.
        }
      }
    });
  }

  std::shared_ptr<Listener> listener(int id) const {
    std::lock_guard lock(mu);
    if (id < 0 || id >= static_cast<int>(listeners.size())) return nullptr;
    return listeners[static_cast<std::size_t>(id)];
  }
};

Server::Server(ServerOptions opt) {
  raiseFileLimit();
  impl_ = std::make_unique<Impl>(std::move(opt));
}

Server::~Server() {
  Impl& im = *impl_;
  im.work.reset();
  im.ioc->stop();
  if (im.io.joinable()) im.io.join();
  // Order matters: listeners and coroutine frames die with the io_context, and a job
  // still running on a worker keeps the io_context until it is done.
  {
    std::lock_guard lock(im.mu);
    im.listeners.clear();
  }
  impl_.reset();
}

common::Result<int> Server::Listen(const std::string& host, int port) {
  auto sock = openListener(host, port);
  if (!sock) return sock.error();
  auto l = std::make_shared<Listener>(*impl_->ioc);
  error_code ec;
  l->acceptor.assign(sock->v6 ? tcp::v6() : tcp::v4(), sock->fd, ec);
  if (ec) {
    ::close(sock->fd);
    return common::Error("listen tcp " + sock->addr + ": " + ec.message(), ec);
  }
  l->addr = sock->addr;
  l->port = sock->port;
  std::lock_guard lock(impl_->mu);
  impl_->listeners.push_back(std::move(l));
  return static_cast<int>(impl_->listeners.size() - 1);
}

int Server::BoundPort(int listenerId) const {
  auto l = impl_->listener(listenerId);
  return l ? l->port : -1;
}

void Server::Serve(int listenerId, std::function<void(const common::Error&)> onError) {
  auto l = impl_->listener(listenerId);
  if (!l || l->serving.exchange(true)) return;
  net::co_spawn(*impl_->ioc, acceptLoop(impl_->core, std::move(l), std::move(onError)),
                [](std::exception_ptr) {});
}

void Server::Shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto core = impl_->core;
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(impl_->mu);
    listeners = impl_->listeners;
  }
  net::post(*impl_->ioc, [core, listeners = std::move(listeners)] {
    core->closing = true;
    for (const auto& l : listeners) {
      error_code ec;
      l->acceptor.close(ec);
      l->backoff.cancel();
    }
    std::lock_guard lock(core->mu);
    for (Conn* c : core->conns)
      if (c->waiting && c->buffer.size() == 0) c->stream.close();
  });
  std::unique_lock lock(core->mu);
  if (core->drained.wait_until(lock, deadline, [&] { return core->active == 0; })) return;
  lock.unlock();
  // Time is up: whatever still runs loses its connection. A handler on a worker may go
  // on; its frame and the io_context stay alive until it returns.
  net::post(*impl_->ioc, [core] {
    std::lock_guard lock(core->mu);
    for (Conn* c : core->conns) {
      c->stream.close();
      if (!std::exchange(c->abandoned, true)) --core->active;
    }
  });
}

}  // namespace httpd
