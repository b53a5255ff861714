/*
 * Keeps a table of routes and picks one for each request. Handle checks a pattern and appends it;
 * decide turns a request into a route, a redirect or an error, using match and allowed; Dispatch
 * carries that out, and Serve also runs the handler Dispatch may hand back.
 */
#include "server/router.hpp"

#include <algorithm>
#include <tuple>

#include "server/httputil.hpp"

namespace server {

namespace {

// A subtree pattern keeps its trailing slash, so "/img/" takes "/img/a" but not "/imgs".
bool pathMatches(std::string_view pattern, bool subtree, std::string_view path) {
  return subtree ? path.starts_with(pattern) : path == pattern;
}

// 2: the pattern names the method itself; 1: a GET pattern taken for HEAD;
// 0: a pattern for any method; -1: no match.
int methodRank(std::string_view pattern, std::string_view method) {
  if (pattern == method) return 2;
  if (pattern == "GET" && method == "HEAD") return 1;
  if (pattern.empty()) return 0;
  return -1;
}

}  // namespace

common::Error Router::Handle(std::string_view pattern, httpd::Handler handler, bool mayBlock, NowHandler now) {
  Route rt;
  std::string_view path = pattern;
  if (auto sp = pattern.find(' '); sp != std::string_view::npos) {
    rt.method = std::string(pattern.substr(0, sp));
    path = pattern.substr(sp + 1);
  }
  // Requests are matched by their cleaned path, so an unclean pattern is refused here.
  if (path.empty() || path[0] != '/' || cleanPath(path) != path || !handler)
    return common::Error("router: bad pattern \"" + std::string(pattern) + "\"");
  rt.path = std::string(path);
  rt.subtree = path.back() == '/';
  for (const auto& other : routes_)
    if (other.method == rt.method && other.path == rt.path)
      return common::Error("router: pattern \"" + std::string(pattern) + "\" registered twice");
  rt.handler = std::move(handler);
  rt.mayBlock = mayBlock;
  rt.now = std::move(now);
  routes_.push_back(std::move(rt));
  return {};
}

const Router::Route* Router::match(std::string_view method, std::string_view path) const {
  const Route* best = nullptr;
  std::tuple<bool, std::size_t, int> bestRank{};
  for (const auto& rt : routes_) {
    int mr = methodRank(rt.method, method);
    if (mr < 0 || !pathMatches(rt.path, rt.subtree, path)) continue;
    // Compared left to right: exactness, path length, method. For HEAD "/img/a", "GET /img/" ranks
    // (false, 5, 1) and beats "/" with (false, 1, 0). Equal ranks would need the same method and
    // path, which Handle refuses.
    std::tuple<bool, std::size_t, int> rank{!rt.subtree, rt.path.size(), mr};
    if (!best || rank > bestRank) {
      best = &rt;
      bestRank = rank;
    }
  }
  return best;
}

std::string Router::allowed(std::string_view path) const {
  std::vector<std::string> methods;
  for (const auto& rt : routes_) {
    if (rt.method.empty() || !pathMatches(rt.path, rt.subtree, path)) continue;
    methods.push_back(rt.method);
    if (rt.method == "GET") methods.push_back("HEAD");
  }
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

Router::Decision Router::decide(const httpd::Request& r) const {
  std::string path = cleanPath(r.path);
  const Route* rt = match(r.method, path);

  // "/dir" when only the subtree "/dir/" would take it exactly.
  bool exact = rt && (!rt->subtree || rt->path == path);
  // Checked before the clean-path redirect, so an unclean path to a subtree's root needs one
  // redirect, not two. With "/" and "/img/" registered, "/img" matches only "/" inexactly and goes
  // to "/img/".
  if (!exact && path.back() != '/') {
    std::string dir = path + "/";
    const Route* sub = match(r.method, dir);
    if (sub && sub->subtree && sub->path == dir) return {nullptr, 301, dir};
  }
  // Redirects even when a route matched, so handlers run only for clean paths.
  if (path != r.path) return {nullptr, 301, path};
  if (rt) return {rt, 0, {}};
  if (std::string allow = allowed(path); !allow.empty()) return {nullptr, 405, allow};
  return {nullptr, 404, {}};
}

httpd::Handler Router::Dispatch(const httpd::Request& r, httpd::Response& w) const {
  Decision d = decide(r);
  if (const Route* rt = d.route) {
    if (!rt->mayBlock) {
      rt->handler(r, w);
      return {};
    }
    if (rt->now) {
      try {
        if (rt->now(r, w)) return {};
      } catch (...) {
        // The handler answers instead, from a clean response.
      }
      // Drops whatever now wrote before it declined or threw.
      w = httpd::Response{};
    }
    // Points into routes_, so adding a route before this runs could leave the pointer dangling.
    return [h = &rt->handler](const httpd::Request& r, httpd::Response& w) { (*h)(r, w); };
  }
  if (d.status == 301) {
    redirect(r, w, d.target);
  } else if (d.status == 405) {
    w.headers.Set("Allow", d.target);
    plainError(w, 405, "Method Not Allowed");
  } else {
    plainError(w, 404, "404 page not found");
  }
  return {};
}

void Router::Serve(const httpd::Request& r, httpd::Response& w) const {
  if (auto later = Dispatch(r, w)) later(r, w);
}

}  // namespace server
