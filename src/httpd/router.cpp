/*
 * Keeps the routes in a flat list and picks one by scanning it whole and comparing ranks. Decide
 * cleans the request's path, matches it, and yields either a route or a status with its target,
 * which Answer turns into a response. A decision points into routes_, so a later Handle may leave
 * that pointer dangling.
 */
#include "httpd/router.hpp"

#include <algorithm>
#include <tuple>

#include "httpd/httputil.hpp"

namespace httpd {

namespace {

bool pathMatches(std::string_view pattern, bool subtree, std::string_view path) {
  // A subtree pattern ends in a slash, so the prefix "/img/" takes "/img/a" but neither "/img" nor
  // "/imgs".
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

common::Error Router::Handle(std::string_view pattern, Handler handler, int tag) {
  Route rt;
  std::string_view path = pattern;
  if (auto sp = pattern.find(' '); sp != std::string_view::npos) {
    rt.Method = std::string(pattern.substr(0, sp));
    path = pattern.substr(sp + 1);
  }
  // Decide matches cleaned paths, so a pattern that is not clean itself could never match.
  if (path.empty() || path[0] != '/' || cleanURLPath(path) != path || !handler)
    return common::Error("router: bad pattern \"" + std::string(pattern) + "\"");
  rt.Path = std::string(path);
  rt.Subtree = path.back() == '/';
  for (const auto& other : routes_)
    if (other.Method == rt.Method && other.Path == rt.Path)
      return common::Error("router: pattern \"" + std::string(pattern) + "\" registered twice");
  rt.Pattern = std::string(pattern);
  rt.Serve = std::move(handler);
  rt.Tag = tag;
  routes_.push_back(std::move(rt));
  return {};
}

const Router::Route* Router::match(std::string_view method, std::string_view path) const {
  const Route* best = nullptr;
  std::tuple<bool, std::size_t, int> bestRank{};
  for (const auto& rt : routes_) {
    int mr = methodRank(rt.Method, method);
    if (mr < 0 || !pathMatches(rt.Path, rt.Subtree, path)) continue;
    // Compared left to right: for GET "/img/a", the pattern "/img/a" ranks {true, 6, 0} and beats
    // "GET /img/" with {false, 5, 2}. Two matching routes cannot tie, since Handle refuses
    // duplicates.
    std::tuple<bool, std::size_t, int> rank{!rt.Subtree, rt.Path.size(), mr};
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
    if (rt.Method.empty() || !pathMatches(rt.Path, rt.Subtree, path)) continue;
    methods.push_back(rt.Method);
    if (rt.Method == "GET") methods.push_back("HEAD");
  }
  std::sort(methods.begin(), methods.end());
  // unique drops only neighbours, hence the sort; "GET /x" and "HEAD /x" both add HEAD.
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) out += ", ";
    out += m;
  }
  return out;
}

Router::Decision Router::Decide(const Request& r) const {
  std::string path = cleanURLPath(r.Path);
  const Route* rt = match(r.Method, path);

  // "/dir" when only the subtree "/dir/" would take it exactly.
  bool exact = rt && (!rt->Subtree || rt->Path == path);
  // With "/" and "/img/" registered, "/img" matches "/" but still goes to "/img/". Testing this
  // before the unclean path sends "//img" there in one redirect.
  if (!exact && path.back() != '/') {
    std::string dir = path + "/";
    const Route* sub = match(r.Method, dir);
    if (sub && sub->Subtree && sub->Path == dir) return {nullptr, 301, dir};
  }
  if (path != r.Path) return {nullptr, 301, path};
  if (rt) return {rt, 0, {}};
  if (std::string allow = allowed(path); !allow.empty()) return {nullptr, 405, allow};
  return {nullptr, 404, {}};
}

// Any status but 301 and 405 becomes a 404, so a decision that holds a route must not come here.
void Router::Answer(const Request& r, const Decision& d, Response& w) {
  if (d.Status == 301) {
    redirect(r, w, d.Target);
  } else if (d.Status == 405) {
    w.Header.Set("Allow", d.Target);
    plainError(w, 405, "Method Not Allowed");
  } else {
    plainError(w, 404, "404 page not found");
  }
}

}  // namespace httpd
