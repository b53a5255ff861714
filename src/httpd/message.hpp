#pragma once
// HTTP requests and responses as plain values, so that handlers are functions from
// request to response that tests can call without sockets. The transport
// (httpd/transport.hpp) converts to and from the wire.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpd {

// Header fields in the order they were added; names compare without regard to case.
class Headers {
 public:
  // First value of the field, or empty.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name with one field.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string Method;    // "GET", "HEAD", "POST", ...
  std::string Target;    // as received: path and query
  std::string Path;      // percent-decoded path, as received (not cleaned)
  std::string RawQuery;  // after '?', not decoded
  Headers Header;
  std::string Body;      // at most the transport's body limit
  bool BodyCut = false;  // the body was longer than the limit and was cut there
  std::string Remote;    // peer address "ip:port"
  bool Tls = false;      // came over HTTPS
};

// Hands out the function that finishes a response answered after its handler has
// returned; implemented by whoever runs handlers (the transport, a test).
class Deferral {
 public:
  virtual ~Deferral() = default;
  // Safe to call from any thread, once.
  virtual std::function<void()> Finisher() = 0;
};

// The sending end of a streamed response (Response::StartStream), kept by the service
// for as long as it has something to say. Safe to call from any thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Queues bytes for the client. False once the stream has ended: the client left,
  // stopped reading (more than StreamOptions::MaxQueued bytes waiting), or the server
  // is shutting down. Bytes queued before the end may be lost.
  virtual bool Send(std::shared_ptr<const std::string> bytes) = 0;
  // Ends the stream once what is queued has been written.
  virtual void Close() = 0;
};

// A response that goes on after its head: the transport writes the head, then the
// bytes given to the sink as they come, until either side ends it. The connection
// is exempt from the request time-outs meanwhile and closes after the stream.
struct StreamOptions {
  // Called once, on the transport's I/O thread, before the head is written: it must
  // not wait. The sink may be used at once.
  std::function<void(std::shared_ptr<StreamSink>)> Opened;
  // Called once, on the I/O thread, when the stream has ended for whatever reason
  // (always after Opened).
  std::function<void()> Closed;
  // A client with more than this waiting to be written (besides what is being
  // written, and a single piece of any size) is dropped.
  std::size_t MaxQueued = 256 * 1024;
  // After this long without anything to write, HeartbeatText is written (0: never).
  std::chrono::milliseconds Heartbeat{15000};
  std::string HeartbeatText;
};

class Response {
 public:
  int Status = 200;
  Headers Header;
  // The pattern of the route that answers, which the request counts are kept by
  // (never the path: that would make a count per URL); empty when no route did.
  // Set by the service; the text must outlive the response.
  std::string_view Route;
  // The transport may send the body (whole, pulled or streamed) gzip-compressed to a
  // client that accepts it, with "Vary: Accept-Encoding" (see httpd/encode.hpp).
  bool Compress = false;

  // For a handler that answers after it returns, without holding a thread while it
  // waits: it calls Defer before returning, fills the response in later on any thread,
  // then calls the function Defer gave it. Nothing else touches the response meanwhile.
  std::function<void()> Defer() {
    deferred_ = true;
    return deferral_ ? deferral_->Finisher() : std::function<void()>([] {});
  }
  bool Deferred() const { return deferred_; }
  // Set by whoever runs the handler, before it runs.
  void SetDeferral(Deferral* d) { deferral_ = d; }

  // Makes this a streamed response: the status and header fields set here are sent
  // without a Content-Length, then the stream. Not for HEAD requests (the transport
  // then sends the head alone and ends the stream at once).
  void StartStream(StreamOptions o) { stream_ = std::make_shared<StreamOptions>(std::move(o)); }
  const std::shared_ptr<StreamOptions>& Stream() const { return stream_; }

  // The body: its own text, or bytes held elsewhere (SetFixedBody, SetSharedBody),
  // which are then sent without copying.
  std::string_view Body() const { return useFixed_ ? fixed_ : std::string_view(body_); }
  void SetBody(std::string b) {
    body_ = std::move(b);
    fixed_ = {};
    useFixed_ = false;
    owner_.reset();
    pulled_.reset();
  }
  // b must stay valid for the whole process.
  void SetFixedBody(std::string_view b) { SetSharedBody(b, nullptr); }
  // b must stay valid as long as owner does.
  void SetSharedBody(std::string_view b, std::shared_ptr<const void> owner) {
    fixed_ = b;
    useFixed_ = true;
    owner_ = std::move(owner);
    body_.clear();
    pulled_.reset();
  }

  // A body made piece by piece while it is sent, for an answer too long to hold
  // whole. Each call appends the next piece to `out` (empty at each call) and
  // returns false once the body is complete. The transport makes the calls on a
  // worker, one at a time and only as fast as the client reads, and sends the pieces
  // chunked (to an HTTP/1.0 client: until the connection closes). An exception cuts
  // the connection, so that the client sees an incomplete answer.
  using Pieces = std::function<bool(std::string& out)>;
  void SetPulledBody(Pieces next) {
    SetBody({});
    pulled_ = std::make_shared<Pieces>(std::move(next));
  }
  const std::shared_ptr<Pieces>& Pulled() const { return pulled_; }
  // Makes a pulled body an ordinary one by running it to its end: for callers in
  // the same process that want the whole answer.
  void GatherPulledBody();

 private:
  std::string body_;
  std::string_view fixed_;
  bool useFixed_ = false;
  // Keeps fixed_ alive until the response is sent; null for bytes that live as long
  // as the process (built-in files).
  std::shared_ptr<const void> owner_;
  Deferral* deferral_ = nullptr;
  bool deferred_ = false;
  std::shared_ptr<StreamOptions> stream_;
  std::shared_ptr<Pieces> pulled_;
};

using Handler = std::function<void(const Request&, Response&)>;

// What the transport serves; the service alone decides where each request is
// answered. Serve either answers into the response and returns null, or leaves the
// response untouched and returns the handler that will answer it, which the transport
// runs on a worker so that an answer that waits on something slow (a hub exchange)
// never holds up other requests. That handler must stay valid as long as the service:
// the transport keeps the service alive until the handler returns. An exception from
// Serve or from the handler is logged and answered with a plain 500.
class Service {
 public:
  virtual ~Service() = default;
  // Called on the transport's I/O thread: it must not wait.
  virtual const Handler* Serve(const Request& req, Response& resp) = 0;
  // Header fields the transport writes into every answer on the wire, its own
  // (400, 431) included, but a 304, which only refreshes a copy the client keeps
  // that has them. They replace a field of the same name a handler set. Read once,
  // when the transport is made.
  virtual const Headers& Always() const;
};

}  // namespace httpd
