#pragma once
// What the server's coroutines share: the per-server state and the per-connection
// state. Internal to the transport; the only header here with Asio and Beast in it.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <condition_variable>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "httpd/server.hpp"
#include "httpd/workers.hpp"

namespace httpd {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

struct Conn;

// What the coroutines share. It owns neither the io_context nor the pool: coroutine
// frames live inside the io_context and hold this, so owning them would be a cycle.
struct Core {
  Core(ServerOptions o, net::io_context& io, std::weak_ptr<net::io_context> ref, WorkerPool& p)
      : opt(std::move(o)),
        ioc(io),
        iocRef(std::move(ref)),
        pool(p) {}

  ServerOptions opt;
  // Valid while the I/O thread runs, which is the only time coroutines use them.
  net::io_context& ioc;
  std::weak_ptr<net::io_context> iocRef;
  WorkerPool& pool;

  std::atomic<bool> closing{false};  // Shutdown began: no new requests, no keep-alive

  std::mutex mu;                    // guards conns, Conn::abandoned and active
  std::condition_variable drained;  // signalled when `active` drops to zero
  std::list<Conn*> conns;
  std::size_t active = 0;  // conns not abandoned: what Shutdown waits for

  // The Date header, remade once a second; I/O thread only.
  std::time_t dateSecond = -1;
  std::string date;
};

// One accepted connection. The session coroutine owns it; Core lists it so that
// Shutdown can close it.
struct Conn {
  Conn(std::shared_ptr<Core> c, tcp::socket s);
  ~Conn();
  std::shared_ptr<Core> core;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;  // reused by every request of the connection
  std::string head;           // the response header being written; reused likewise
  bool waiting = true;        // waiting for a request header: idle unless bytes are buffered
  bool abandoned = false;     // closed when Shutdown's time ran out; no longer waited for
  std::list<Conn*>::iterator pos;
};

// Serves the requests of one connection until it ends.
net::awaitable<void> serveConnection(std::shared_ptr<Conn> conn);

}  // namespace httpd
