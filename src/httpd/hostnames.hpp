#pragma once
// The names a request's Host field may carry for this server. Against DNS
// rebinding: a web page from elsewhere whose name is made to point at this machine
// still sends its own name, and is turned away before any route runs.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpd/message.hpp"

namespace httpd {

// The host a request is for: the authority of an absolute-form target, which wins
// over the Host field, else the Host field ("" when there is none).
std::string_view RequestHost(const Request& r);

class HostNames {
 public:
  // `extra`: names this server is also reached by (a reverse proxy's, a house
  // domain's), exact or as "*.example.org" for that domain and every name under it.
  explicit HostNames(std::vector<std::string> extra = {});

  // Adds exact names (this machine's own, learnt after start). Safe while requests
  // are being checked.
  void Add(const std::vector<std::string>& names);

  // Whether a request whose Host field is `host` (a name or an address, perhaps with
  // a port) is for this server. Allowed without configuration: IPv4 and bracketed
  // IPv6 literals, "localhost", names without a dot, and names under .local, .lan,
  // .home, .home.arpa and .internal. A request without the field (HTTP/1.0) passes.
  bool Allows(std::string_view host) const;

  // What a request names that is not this server, or nullopt: its Host field, or the
  // authority of an absolute-form target ("POST http://evil.example/api/action"),
  // which names the host the request is for whatever the Host field says. Both must
  // pass.
  std::optional<std::string_view> Misdirected(const Request& r) const;

  // The name of a Host value: lower case, without its port and a final dot. Empty
  // when the value is not a well-formed host and port.
  static std::string NameOf(std::string_view host);
  // The name of a URL's host ("quilmo.local" for "http://quilmo.local:8484/"); empty
  // when the text is not scheme://host...
  static std::string NameOfURL(std::string_view url);

 private:
  mutable std::mutex mu_;  // guards the lists: Add may come while requests are checked
  std::vector<std::string> exact_;
  std::vector<std::string> domains_;  // ".example.org" for "*.example.org"
};

}  // namespace httpd
