#include "httpd/files.hpp"

#include <string>

#include "common/ascii.hpp"
#include "httpd/byterange.hpp"
#include "httpd/httputil.hpp"
#include "httpd/negotiate.hpp"

namespace httpd {

namespace {

struct TypeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr TypeEntry kTypes[] = {
    {".avif", "image/avif"},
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

// The response body for the chosen form: ranges apply to the identity form only.
void serveData(const Request& r, Response& w, std::string_view data, bool ranges, std::string_view etag) {
  w.Header.Set("Accept-Ranges", "bytes");

  // An If-Range names the representation the client holds part of: the range is
  // sent only when that is still this one (a strong match).
  RangeRequest rr;
  if (ranges && r.Header.Has("Range") &&
      (!r.Header.Has("If-Range") || (!etag.empty() && r.Header.Get("If-Range") == etag)))
    rr = parseRange(r.Header.Get("Range"), data.size());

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

struct PhotoForm {
  const embed::Tree::File* file = nullptr;  // null: the PNG itself
  bool varies = false;                      // the PNG has other forms: the answer depends on Accept
};

// The form of a photograph to send for a PNG address: AVIF or WebP when the client
// takes it and the tree has it beside the PNG.
PhotoForm photoForm(const embed::Tree& tree, std::string_view name, const Request& r) {
  if (!name.ends_with(".png")) return {};
  const std::string stem(name.substr(0, name.size() - 4));
  const embed::Tree::File* avif = tree.Find(stem + ".avif");
  const embed::Tree::File* webp = tree.Find(stem + ".webp");
  const std::string_view accept = r.Header.Get("Accept");
  if (avif && acceptsType(accept, "image/avif")) return {avif, true};
  if (webp && acceptsType(accept, "image/webp")) return {webp, true};
  return {nullptr, avif || webp};
}

void serveFile(const Request& r, Response& w, const embed::Tree& tree, std::string_view name,
               const embed::Tree::File& asked) {
  const PhotoForm photo = photoForm(tree, name, r);
  const embed::Tree::File& f = photo.file ? *photo.file : asked;
  if (photo.varies) addVary(w, "Accept");

  const bool compressed = !f.gzip.empty() || !f.brotli.empty();
  if (compressed) addVary(w, "Accept-Encoding");
  // A range is of the identity form, whatever the client accepts.
  std::optional<Coding> coding = Coding::Identity;
  if (!r.Header.Has("Range")) coding = chooseCoding(r.Header, !f.gzip.empty(), !f.brotli.empty());
  if (!coding) {
    w.Header.Del("Cache-Control");
    return plainError(w, 406, "406 not acceptable: no acceptable content coding");
  }

  // Each encoding is a representation of its own, with its own strong validator.
  std::string etag;
  if (!f.tag.empty()) {
    etag = "\"" + std::string(f.tag);
    if (*coding == Coding::Gzip) etag += "-gz";
    if (*coding == Coding::Brotli) etag += "-br";
    etag += '"';
    w.Header.Set("ETag", etag);
  }
  if (r.Header.Has("If-None-Match") && noneMatchHits(r.Header.Get("If-None-Match"), etag)) {
    w.Status = 304;
    w.Header.Del("Content-Type");
    w.SetBody({});
    return;
  }

  if (!w.Header.Has("Content-Type")) w.Header.Set("Content-Type", contentType(f.path));
  if (*coding != Coding::Identity) w.Header.Set("Content-Encoding", codingName(*coding));
  const std::string_view data = *coding == Coding::Gzip     ? f.gzip
                                : *coding == Coding::Brotli ? f.brotli
                                                            : f.data;
  serveData(r, w, data, *coding == Coding::Identity, etag);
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
      const embed::Tree::File* f = tree.Find(index);
      if (!f) return notFound(w);
      return serveFile(r, w, tree, index, *f);
    }
    const embed::Tree::File* f = tree.Find(name);
    if (!f) return notFound(w);
    if (slash) return redirect(r, w, path.substr(0, path.size() - 1));
    serveFile(r, w, tree, name, *f);
  };
}

}  // namespace httpd
