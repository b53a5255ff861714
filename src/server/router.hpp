#pragma once
// The method-and-path request router of the web service.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "httpd/message.hpp"

namespace server {

// Routes requests by method and path. A pattern is "METHOD /path" or "/path" (any
// method). A path without a trailing slash matches only itself; one with a trailing
// slash ("/img/") matches itself and every path below it, and "/" matches every path.
// The most specific pattern wins whatever the order of registration: an exact path
// beats a subtree, a longer subtree beats a shorter one, a pattern with a method
// beats one without. A GET pattern also answers HEAD.
//
// Before matching, the router answers by itself:
//   - an unclean path ("/a/../b", "//x", "/./") with 301 to its clean form;
//   - "/dir" with 301 to "/dir/" when "/dir/" is a subtree pattern for the method
//     and nothing matches "/dir" exactly;
//   - a method that no pattern for the path accepts with 405 and "Allow";
//   - no pattern at all with 404.
// Query strings are kept in redirects. Routes are added before serving starts;
// afterwards the router is only read, from any number of threads.
class Router {
 public:
  // Answers from memory when it can and returns true; else returns false and leaves
  // the response untouched.
  using NowHandler = std::function<bool(const httpd::Request&, httpd::Response&)>;

  // Adds a route; mayBlock marks a handler that may wait on something slow (a hub
  // exchange), and now, when given, is that handler's way of answering at once
  // without waiting. Fails on a malformed pattern or one registered before.
  common::Error Handle(std::string_view pattern, httpd::Handler handler, bool mayBlock = false,
                       NowHandler now = {});

  // Answers the request and returns an empty handler; or, for a route added with
  // mayBlock whose now handler is missing, declines or fails, leaves the response
  // untouched and returns the route's handler for the caller to run where waiting
  // does no harm. The handler refers to this router.
  httpd::Handler Dispatch(const httpd::Request& r, httpd::Response& w) const;
  // Answers the request, running even a blocking route's handler here.
  void Serve(const httpd::Request& r, httpd::Response& w) const;

 private:
  struct Route {
    std::string method;  // empty: any method
    std::string path;
    bool subtree = false;
    httpd::Handler handler;
    bool mayBlock = false;
    NowHandler now;
  };
  struct Decision {
    const Route* route = nullptr;  // run this handler
    int status = 0;                // else answer this (301, 404, 405)
    std::string target;            // 301: the path to redirect to; 405: the Allow value
  };
  Decision decide(const httpd::Request& r) const;
  const Route* match(std::string_view method, std::string_view path) const;
  std::string allowed(std::string_view path) const;

  std::vector<Route> routes_;
};

}  // namespace server
