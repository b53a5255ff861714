#pragma once
// The method-and-path request router: which route a request is for.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "httpd/message.hpp"

namespace httpd {

// Routes requests by method and path. A pattern is "METHOD /path" or "/path" (any
// method). A path without a trailing slash matches only itself; one with a trailing
// slash ("/img/") matches itself and every path below it, and "/" matches every path.
// The most specific pattern wins whatever the order of registration: an exact path
// beats a subtree, a longer subtree beats a shorter one, a pattern with a method
// beats one without. A GET pattern also answers HEAD.
//
// Before matching, the router decides by itself:
//   - an unclean path ("/a/../b", "//x", "/./") gets 301 to its clean form;
//   - "/dir" gets 301 to "/dir/" when "/dir/" is a subtree pattern for the method
//     and nothing matches "/dir" exactly;
//   - a method that no pattern for the path accepts gets 405 and "Allow";
//   - no pattern at all gets 404.
// Query strings are kept in redirects. Routes are added before serving starts;
// afterwards the router is only read, from any number of threads. It runs no
// handler: where and when a route's handler runs is its caller's choice.
class Router {
 public:
  struct Route {
    std::string Pattern;  // as registered: "GET /api/status"
    std::string Method;   // empty: any method
    std::string Path;
    bool Subtree = false;
    Handler Serve;
    int Tag = 0;  // the caller's own note on the route; the router never reads it
  };
  // A route for the request, or the router's own answer.
  struct Decision {
    const Route* Match = nullptr;  // the route, when there is one
    int Status = 0;                // else answer this: 301, 404 or 405
    std::string Target;            // 301: the path to redirect to; 405: the Allow value
  };

  // Adds a route. Fails on a malformed pattern, one registered before, or a missing
  // handler.
  common::Error Handle(std::string_view pattern, Handler handler, int tag = 0);

  Decision Decide(const Request& r) const;
  // Writes the router's own answer for a decision without a route.
  static void Answer(const Request& r, const Decision& d, Response& w);

 private:
  const Route* match(std::string_view method, std::string_view path) const;
  std::string allowed(std::string_view path) const;

  std::vector<Route> routes_;
};

}  // namespace httpd
