#pragma once
// The HTTP transport: TCP listeners and HTTP/1.x connections that hand each request to
// a Service. The handlers the service leaves for later run on a worker pool so that they
// never hold up other connections. No network library headers here: the machinery
// lives in transport.cpp and session.cpp.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/log.hpp"
#include "httpd/gzip.hpp"
#include "httpd/message.hpp"

namespace httpd {

struct TransportOptions {
  std::shared_ptr<httpd::Service> Service;  // required
  // Where faults caught at the transport's boundary are reported (the service's own
  // logger, so that they land with its lines): a handler's exception, with the
  // request's method and path, or a connection or listener that failed.
  common::Logger Logger;
  // A client must send its complete request header within this time, else it is
  // disconnected; an idle keep-alive connection is closed after the same time.
  std::chrono::milliseconds ReadHeaderTimeout{10000};
  // Request bodies longer than this are cut to this size (Request::bodyCut) and the
  // connection is closed after the response.
  std::size_t MaxBody = 1 << 20;
  // Threads for the work a service leaves for a worker; started on demand.
  int WorkerThreads = 8;
  // The zlib level (1 to 9) of answers the transport compresses (Response::Compress).
  int GzipLevel = kAnswerLevel;
};

// A certificate chain (the server's own certificate first) and its private key, as
// PEM text, for a listener that speaks HTTPS.
struct TlsKeys {
  std::string CertChainPem;
  std::string KeyPem;
};

// One HTTP server serving one Service on any number of listeners, with one I/O thread.
class Transport {
 public:
  // Also raises the process's soft limit of open files to its hard limit (once), so
  // that many idle browser connections do not starve the listeners.
  explicit Transport(TransportOptions opt);
  // Stops everything and joins the I/O thread. A handler still running on a worker is
  // not waited for: it finishes on its own and its connection is already closed.
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Opens a TCP listener. `host` is an IP literal or a name ("0.0.0.0", "::",
  // "127.0.0.1", "localhost"); "0.0.0.0", "::" and "" accept IPv4 and IPv6 where the
  // system allows both on one socket. Errors read like
  // "listen tcp 0.0.0.0:8484: bind: address already in use". Returns a listener id.
  common::Result<int> Listen(const std::string& host, int port);
  // The same for HTTPS: the TLS handshake, under the header's time limit, comes before
  // the first request, and requests carry Request::Tls. Fails before opening anything
  // when the keys are not usable ("tls: ...").
  common::Result<int> ListenTls(const std::string& host, int port, const TlsKeys& keys);
  // The port the listener is bound to (useful with port 0), or -1 for an unknown id.
  int BoundPort(int listenerId) const;
  // Starts accepting on that listener in the background. onError is called from the
  // I/O thread if accepting ends with an error other than a shutdown.
  void Serve(int listenerId, std::function<void(const common::Error&)> onError = {});
  // Graceful shutdown: stops accepting on every listener, closes idle connections at
  // once, lets requests in progress finish until `limit`, then closes every connection.
  // Returns within about `limit` whatever the handlers do; idempotent. Not to be called
  // from onError or a handler.
  void Shutdown(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace httpd
