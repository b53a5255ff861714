#include "httpd/files.hpp"

#include <string>

#include "common/text.hpp"
#include "httpd/byterange.hpp"
#include "httpd/httputil.hpp"

namespace httpd {

namespace {

struct TypeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr TypeEntry kTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
};

void notFound(Response& w) {
  w.Header.Del("Cache-Control");
  plainError(w, 404, "404 page not found");
}

void serveData(const Request& r, Response& w, std::string_view name, std::string_view data) {
  if (!w.Header.Has("Content-Type")) w.Header.Set("Content-Type", contentType(name));
  w.Header.Set("Accept-Ranges", "bytes");

  // The files have no validators, so an If-Range can never match: RFC 9110
  // then asks for the whole file.
  RangeRequest rr;
  if (r.Header.Has("Range") && !r.Header.Has("If-Range")) rr = parseRange(r.Header.Get("Range"), data.size());

  switch (rr.kind) {
    case RangeRequest::Whole:
      w.Status = 200;
      w.SetFixedBody(data);
      return;
    case RangeRequest::Partial:
      w.Status = 206;
      w.Header.Set("Content-Range", "bytes " + std::to_string(rr.start) + "-" +
                                        std::to_string(rr.start + rr.length - 1) + "/" +
                                        std::to_string(data.size()));
      w.SetFixedBody(data.substr(rr.start, rr.length));
      return;
    case RangeRequest::Unsatisfiable:
      w.Header.Del("Cache-Control");
      w.Header.Del("Accept-Ranges");
      w.Header.Set("Content-Range", "bytes */" + std::to_string(data.size()));
      plainError(w, 416, "416 requested range not satisfiable");
      return;
  }
}

}  // namespace

std::string_view contentType(std::string_view name) {
  auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = common::LowerASCII(std::string(name.substr(dot)));
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

Handler FileServer(embed::Tree tree, std::string prefix) {
  return [tree = std::move(tree), prefix = std::move(prefix)](const Request& r, Response& w) {
    // The router has redirected unclean paths; cleaning again keeps this handler
    // safe on its own. Tree lookups never leave the tree in any case.
    std::string path = cleanURLPath(r.Path);
    if (!path.starts_with(prefix)) return notFound(w);
    if (path.ends_with("/index.html"))
      return redirect(r, w, path.substr(0, path.size() - std::string_view("index.html").size()));

    std::string name = path.substr(prefix.size());
    bool slash = !name.empty() && name.back() == '/';
    if (slash) name.pop_back();

    if (tree.IsDir(name)) {
      if (!path.ends_with('/')) return redirect(r, w, path + "/");
      std::string index = name.empty() ? "index.html" : name + "/index.html";
      auto data = tree.Open(index);
      if (!data) return notFound(w);
      return serveData(r, w, index, *data);
    }
    auto data = tree.Open(name);
    if (!data) return notFound(w);
    if (slash) return redirect(r, w, path.substr(0, path.size() - 1));
    serveData(r, w, name, *data);
  };
}

}  // namespace httpd
