#pragma once
// HTTP requests and responses as plain values, so that handlers are functions from
// request to response that tests can call without sockets. The transport
// (httpd/server.hpp) converts to and from the wire.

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
  std::string method;     // "GET", "HEAD", "POST", ...
  std::string target;     // as received: path and query
  std::string path;       // percent-decoded path, as received (not cleaned)
  std::string rawQuery;   // after '?', not decoded
  Headers headers;
  std::string body;       // at most the transport's body limit
  bool bodyCut = false;   // the body was longer than the limit and was cut there
  std::string remote;     // peer address "ip:port"
};

struct Response {
  int status = 200;
  Headers headers;
  // The body, unless SetFixedBody or SetSharedBody chose bytes held elsewhere, which
  // are then sent without copying.
  std::string body;
  std::string_view fixedBody;
  bool useFixed = false;
  // Keeps fixedBody alive until the response is sent; null for bytes that live as
  // long as the process (built-in files).
  std::shared_ptr<const void> bodyOwner;

  std::string_view Body() const { return useFixed ? fixedBody : std::string_view(body); }
  void SetBody(std::string b) {
    body = std::move(b);
    fixedBody = {};
    useFixed = false;
    bodyOwner.reset();
  }
  // b must stay valid for the whole process.
  void SetFixedBody(std::string_view b) { SetSharedBody(b, nullptr); }
  // b must stay valid as long as owner does.
  void SetSharedBody(std::string_view b, std::shared_ptr<const void> owner) {
    fixedBody = b;
    useFixed = true;
    bodyOwner = std::move(owner);
    body.clear();
  }
};

using Handler = std::function<void(const Request&, Response&)>;

// What the transport serves. `serve` answers a request into the response and returns
// an empty Handler; or, when the answer may wait on something slow (a hub exchange),
// it leaves the response untouched and returns the handler that will give it, which
// the transport runs on a worker pool so that other requests are never held up.
// That handler keeps alive what it uses: it may end after the server is gone.
// A missing serve answers 404; an exception from either becomes a plain 500.
struct Service {
  std::function<Handler(const Request&, Response&)> serve;
};

}  // namespace httpd
