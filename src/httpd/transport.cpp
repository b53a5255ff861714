// The transport: one io_context run by one I/O thread, a coroutine per listener that
// accepts connections, a worker pool for the handlers a service leaves for later, and
// shutdown.

#include "httpd/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "common/boundary.hpp"
#include "common/text.hpp"
#include "httpd/conn.hpp"
#include "httpd/listen.hpp"

namespace httpd {

Conn::Conn(std::shared_ptr<Core> c, tcp::socket s, std::shared_ptr<net::ssl::context> tls)
    : Shared(std::move(c)), Stream(std::move(s), std::move(tls)), WorkDone(Stream.get_executor()) {
  std::lock_guard lock(Shared->Mu);
  Pos = Shared->Conns.insert(Shared->Conns.end(), this);
  ++Shared->Active;
}

Conn::~Conn() {
  std::lock_guard lock(Shared->Mu);
  Shared->Conns.erase(Pos);
  if (!Abandoned && --Shared->Active == 0) Shared->Drained.notify_all();
}

namespace {

using beast::error_code;
using namespace std::chrono_literals;

struct Listener {
  explicit Listener(net::io_context& ioc) : Acceptor(ioc), Backoff(ioc) {}
  tcp::acceptor Acceptor;
  net::steady_timer Backoff;  // pause after a temporary accept failure
  std::string Addr;
  int Port = 0;
  std::shared_ptr<net::ssl::context> Tls;  // set on a listener that speaks TLS
  std::atomic<bool> Serving{false};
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
    if (core->Closing) {  // Serve after Shutdown
      l->Acceptor.close(ec);
      co_return;
    }
    tcp::socket sock = co_await l->Acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (core->Closing || ec == net::error::operation_aborted) co_return;
    if (ec && temporaryAcceptError(ec)) {
      delay = delay == delay.zero() ? 5ms : std::min<std::chrono::milliseconds>(delay * 2, 1s);
      l->Backoff.expires_after(delay);
      co_await l->Backoff.async_wait(net::redirect_error(net::use_awaitable, ec));
      continue;
    }
    if (ec) {
      const std::string why = common::LowerFirst(ec.message());
      if (onError) onError(common::Error("accept tcp " + l->Addr + ": accept4: " + why, ec));
      co_return;
    }
    delay = delay.zero();
    // Responses are written whole, so the kernel need not hold back their last
    // segment for an acknowledgement (which a client may delay by up to 40 ms).
    sock.set_option(tcp::no_delay(true), ec);
    auto conn = std::make_shared<Conn>(core, std::move(sock), l->Tls);
    // The connection is gone either way; nothing else depends on it.
    net::co_spawn(core->Ioc, serveConnection(std::move(conn)), [core](std::exception_ptr e) {
      if (e) core->Opt.Logger.Print("http: connection: " + common::ExceptionText(e));
    });
  }
}

}  // namespace

struct Transport::Impl {
  std::shared_ptr<net::io_context> ioc = std::make_shared<net::io_context>(1);
  common::WorkerPool<LeftWork> pool;
  common::WorkerPool<LeftWork> piecePool{2};
  std::shared_ptr<Core> core;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread io;

  mutable std::mutex mu;  // guards listeners
  std::vector<std::shared_ptr<Listener>> listeners;

  explicit Impl(TransportOptions opt)
      : pool(opt.WorkerThreads),
        core(std::make_shared<Core>(std::move(opt), *ioc, ioc, pool, piecePool)),
        work(ioc->get_executor()) {
    io = std::thread([ctx = ioc.get(), log = core->Opt.Logger] {
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (...) {
          // Completion handlers catch their own; whatever gets here, keep serving.
          log.Print("http: " + common::ExceptionText(std::current_exception()));
        }
      }
    });
  }

  common::Result<int> listen(const std::string& host, int port, std::shared_ptr<net::ssl::context> tls);

  std::shared_ptr<Listener> listener(int id) const {
    std::lock_guard lock(mu);
    if (id < 0 || id >= static_cast<int>(listeners.size())) return nullptr;
    return listeners[static_cast<std::size_t>(id)];
  }
};

Transport::Transport(TransportOptions opt) {
  raiseFileLimit();
  impl_ = std::make_unique<Impl>(std::move(opt));
}

Transport::~Transport() {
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

namespace {

// TLS 1.2 and 1.3 with OpenSSL's default choice of ciphers. A key under a passphrase
// is refused rather than asked for.
common::Result<std::shared_ptr<net::ssl::context>> tlsContext(const TlsKeys& keys) {
  auto ctx = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
  error_code ec;
  ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                       net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                       net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use,
                   ec);
  SSL_CTX_set_options(ctx->native_handle(), SSL_OP_NO_RENEGOTIATION);
  ctx->set_password_callback([](std::size_t, net::ssl::context::password_purpose) { return std::string(); },
                             ec);
  if (!ec) ctx->use_certificate_chain(net::buffer(keys.CertChainPem), ec);
  if (ec) return common::Error("tls: certificate: " + common::LowerFirst(ec.message()), ec);
  ctx->use_private_key(net::buffer(keys.KeyPem), net::ssl::context::pem, ec);
  if (ec) return common::Error("tls: key: " + common::LowerFirst(ec.message()), ec);
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1)
    return common::Error("tls: the key is not the certificate's");
  return ctx;
}

}  // namespace

common::Result<int> Transport::ListenTls(const std::string& host, int port, const TlsKeys& keys) {
  auto ctx = tlsContext(keys);
  if (!ctx) return ctx.error();
  return impl_->listen(host, port, std::move(*ctx));
}

common::Result<int> Transport::Listen(const std::string& host, int port) {
  return impl_->listen(host, port, nullptr);
}

// A listener on host:port, speaking TLS through tls when it is set.
common::Result<int> Transport::Impl::listen(const std::string& host, int port,
                                            std::shared_ptr<net::ssl::context> tls) {
  auto sock = openListener(host, port);
  if (!sock) return sock.error();
  auto l = std::make_shared<Listener>(*ioc);
  l->Tls = std::move(tls);
  error_code ec;
  l->Acceptor.assign(sock->V6 ? tcp::v6() : tcp::v4(), sock->Fd.Get(), ec);
  if (ec) return common::Error("listen tcp " + sock->Addr + ": " + ec.message(), ec);
  sock->Fd.Release();  // the acceptor owns it now
  l->Addr = sock->Addr;
  l->Port = sock->Port;
  std::lock_guard lock(mu);
  listeners.push_back(std::move(l));
  return static_cast<int>(listeners.size() - 1);
}

int Transport::BoundPort(int listenerId) const {
  auto l = impl_->listener(listenerId);
  return l ? l->Port : -1;
}

void Transport::Serve(int listenerId, std::function<void(const common::Error&)> onError) {
  auto l = impl_->listener(listenerId);
  if (!l || l->Serving.exchange(true)) return;
  net::co_spawn(*impl_->ioc, acceptLoop(impl_->core, l, std::move(onError)),
                [core = impl_->core, addr = l->Addr](std::exception_ptr e) {
                  if (e) core->Opt.Logger.Print("http: accept tcp " + addr + ": " + common::ExceptionText(e));
                });
}

void Transport::Shutdown(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto core = impl_->core;
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(impl_->mu);
    listeners = impl_->listeners;
  }
  net::post(*impl_->ioc, [core, listeners = std::move(listeners)] {
    core->Closing = true;
    for (const auto& l : listeners) {
      error_code ec;
      l->Acceptor.close(ec);
      l->Backoff.cancel();
    }
    std::lock_guard lock(core->Mu);
    for (Conn* c : core->Conns)
      if ((c->Waiting && c->Buffer.size() == 0) || c->Streaming) c->Stream.close();
  });
  std::unique_lock lock(core->Mu);
  if (core->Drained.wait_until(lock, deadline, [&] { return core->Active == 0; })) return;
  lock.unlock();
  // Time is up: whatever still runs loses its connection. A handler on a worker may go
  // on; its frame and the io_context stay alive until it returns.
  net::post(*impl_->ioc, [core] {
    std::lock_guard lock(core->Mu);
    for (Conn* c : core->Conns) {
      c->Stream.close();
      if (!std::exchange(c->Abandoned, true)) --core->Active;
    }
  });
}

}  // namespace httpd
