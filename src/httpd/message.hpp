#pragma once
// HTTP requests and responses as plain values, so that handlers are functions from
// request to response that tests can call without sockets. The transport
// (httpd/server.hpp) converts to and from the wire.

#include <functional>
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
  // The body: `body` unless `fixedBody` is set, which must stay valid for the whole
  // process (built-in files are sent from there without copying).
  std::string body;
  std::string_view fixedBody;
  bool useFixed = false;

  std::string_view Body() const { return useFixed ? fixedBody : std::string_view(body); }
  void SetFixedBody(std::string_view b) {
    fixedBody = b;
    useFixed = true;
    body.clear();
  }
};

using Handler = std::function<void(const Request&, Response&)>;

// What the transport serves. `mayBlock` tells, before `serve` is called, whether the
// request may wait on something slow (a hub exchange); such requests run on a worker
// pool so that other requests are never held up. A missing mayBlock means never.
struct Service {
  Handler serve;
  std::function<bool(const Request&)> mayBlock;
};

}  // namespace httpd
