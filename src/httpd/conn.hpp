#pragma once
// What the server's coroutines share: the per-server state and the per-connection
// state. Internal to the transport; the only header here with Asio and Beast in it.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/workers.hpp"
#include "httpd/conn_stream.hpp"
#include "httpd/transport.hpp"

namespace httpd {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct Conn;

// A request the service left for a worker: runs the handler on the connection's
// request and response, then wakes the connection's session. Without a handler, it
// makes the next piece of the response's pulled body instead. The io_context is held
// first so that it outlives the connection even when the transport is gone before the
// handler returns; the connection keeps the service alive (through Core), and with it
// the handler. With Encode, it compresses the response's body instead (encodeBody).
struct LeftWork {
  std::shared_ptr<net::io_context> Ioc;
  std::shared_ptr<Conn> Connection;
  const Handler* Work;  // null: the next piece (Conn::Piece)
  bool Encode = false;
  void operator()() noexcept;
};

// What the coroutines share. It owns neither the io_context nor the pool: coroutine
// frames live inside the io_context and hold this, so owning them would be a cycle.
struct Core {
  Core(TransportOptions o, net::io_context& io, std::weak_ptr<net::io_context> ref,
       common::WorkerPool<LeftWork>& p, common::WorkerPool<LeftWork>& pieces)
      : Opt(std::move(o)), Ioc(io), IocRef(std::move(ref)), Pool(p), PiecePool(pieces) {
    for (const auto& [name, value] : Opt.Service->Always().All()) {
      AlwaysNames.push_back(name);
      AlwaysHead += name + ": " + value + "\r\n";
    }
  }

  TransportOptions Opt;
  // The service's fields for every answer but a 304 (Service::Always): their names,
  // and the lines written for them.
  std::vector<std::string> AlwaysNames;
  std::string AlwaysHead;
  // Valid while the I/O thread runs, which is the only time coroutines use them.
  net::io_context& Ioc;
  std::weak_ptr<net::io_context> IocRef;
  common::WorkerPool<LeftWork>& Pool;
  // Makes the pieces of pulled bodies: apart from Pool, so that handlers waiting on
  // something slow never hold up a long answer that is under way.
  common::WorkerPool<LeftWork>& PiecePool;

  std::atomic<bool> Closing{false};  // Shutdown began: no new requests, no keep-alive

  std::mutex Mu;                    // guards Conns, Conn::Abandoned and Active
  std::condition_variable Drained;  // signalled when `Active` drops to zero
  std::list<Conn*> Conns;
  std::size_t Active = 0;  // Conns not abandoned: what Shutdown waits for

  // The Date header, remade once a second; I/O thread only.
  std::time_t DateSecond = -1;
  std::string Date;
};

// One accepted connection. The session coroutine owns it; Core lists it so that
// Shutdown can close it.
struct Conn : std::enable_shared_from_this<Conn>, Deferral {
  // TLS when `tls` is set (a listener with a certificate).
  Conn(std::shared_ptr<Core> c, tcp::socket s, std::shared_ptr<net::ssl::context> tls);
  ~Conn() override;
  // Wakes the session from its wait on WorkDone, from any thread.
  std::function<void()> Finisher() override;
  std::shared_ptr<Core> Shared;
  ConnStream Stream;
  beast::flat_buffer Buffer;  // reused by every request of the connection
  std::string Head;           // the response header being written; reused likewise
  // The request being served and its response. They live here rather than in the
  // session's frame so that a handler on a worker can use them even after the session
  // is gone; both are emptied once the response is sent.
  Request Req;
  Response Resp;
  net::steady_timer WorkDone;  // the session waits on it while a worker or a deferred answer has the request
  // The latest piece of a pulled body, made on a worker: its bytes, whether more
  // follow, and whether making it failed.
  std::string Piece;
  bool PieceMore = false;
  bool PieceFailed = false;
  bool Encoded = false;    // the response's encoding was settled on the worker that made it
  bool Waiting = true;     // waiting for a request header: idle unless bytes are buffered
  bool Streaming = false;  // serving a streamed response: closed at once by Shutdown
  bool Abandoned = false;  // closed when Shutdown's time ran out; no longer waited for
  std::list<Conn*>::iterator Pos;
};

// A response write may make no progress for this long before the client is dropped.
inline constexpr auto kWriteTimeout = std::chrono::seconds(60);

// Writes the response's head and, unless head or a status without one, its body,
// with as few system calls as the socket allows. A streamed response's head is
// written without a Content-Length. The error of the write, if any.
net::awaitable<beast::error_code> writeResponse(Conn& c, const Response& resp, bool head, unsigned version,
                                                bool keep);

// Writes the pulled body of c.Resp after its head, piece by piece as a worker makes
// them: chunked for HTTP/1.1, plain for HTTP/1.0 (whose connection then closes). An
// error when the write failed or a piece could not be made; the connection must then
// end, since its response is incomplete.
net::awaitable<beast::error_code> sendPulledBody(Conn& c, unsigned version);

// Serves c.Resp, which asked for a stream: the head, then what the service sends,
// until the client or the service ends it; the connection is closed after.
net::awaitable<void> serveStream(Conn& c, bool head, unsigned version);

// Serves the requests of one connection until it ends.
net::awaitable<void> serveConnection(std::shared_ptr<Conn> conn);

}  // namespace httpd
