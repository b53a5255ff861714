#include "server/page_files.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "httpd/gzip.hpp"

namespace server {

namespace {

constexpr std::string_view kPage = "index.html";
constexpr int kGzipLevel = 9;  // made once, at start

// FNV-1a, 64 bits: enough to tell builds apart, and the same in every run.
class Fnv {
 public:
  void Add(std::string_view s) {
    for (unsigned char c : s) h_ = (h_ ^ c) * 0x100000001b3ULL;
    h_ = (h_ ^ 0xff) * 0x100000001b3ULL;  // ends each part: "ab","c" is not "a","bc"
  }
  std::string Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 0; i < 16; ++i) out[i] = kDigits[(h_ >> (60 - 4 * i)) & 0xf];
    return out;
  }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

std::string hashOf(std::string_view data) {
  Fnv h;
  h.Add(data);
  return h.Hex();
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// A file made here, and its forms, owned by the trees that serve it.
struct Made {
  std::string data, gzip, tag;
};

embed::Tree withMade(const embed::Tree& files, std::string_view path, std::string data) {
  auto m = std::make_shared<Made>();
  m->data = std::move(data);
  m->gzip = httpd::GzipWhole(m->data, kGzipLevel);
  if (m->gzip.size() >= m->data.size()) m->gzip.clear();
  m->tag = hashOf(m->data);
  return files.With({std::string(path), m->data, m->gzip, {}, m->tag}, m);
}

// The page's links to its own sheets, in order, as they are written:
// <link rel="stylesheet" href="/css/NAME.css" />, one to a line.
struct SheetLinks {
  std::vector<std::string> lines;   // each link's whole line, with its line end
  std::vector<std::string> sheets;  // each sheet's path in the tree
};

SheetLinks sheetLinks(std::string_view page, const embed::Tree& files) {
  constexpr std::string_view kOpen = "<link rel=\"stylesheet\" href=\"/css/";
  constexpr std::string_view kClose = "\" />";
  SheetLinks out;
  for (std::size_t at = page.find(kOpen); at != std::string_view::npos; at = page.find(kOpen, at + 1)) {
    const std::size_t begin = page.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    if (page.substr(begin, at - begin).find_first_not_of(" \t") != std::string_view::npos) continue;
    const std::size_t close = page.find(kClose, at);
    const std::size_t end = page.find('\n', at);
    if (close == std::string_view::npos || end == std::string_view::npos || close + kClose.size() != end)
      continue;
    const std::string path(page.substr(at + kOpen.size() - 4, close - at - kOpen.size() + 4));
    if (!path.ends_with(".css") || path.find('/', 4) != std::string::npos || !files.Find(path)) continue;
    out.lines.emplace_back(page.substr(begin, end + 1 - begin));
    out.sheets.push_back(path);
  }
  return out;
}

}  // namespace

PageFiles PreparePage(const embed::Tree& files) {
  Fnv all;
  for (const std::string& path : files.List()) {
    if (path == kPage) continue;
    const embed::Tree::File* f = files.Find(path);
    all.Add(path);
    all.Add(f->tag.empty() ? f->data : f->tag);
  }
  PageFiles out{all.Hex(), files};

  const embed::Tree::File* page = files.Find(kPage);
  if (!page) return out;
  std::string html(page->data);

  // The sheets, one after the other, where the first of them was linked.
  if (const SheetLinks links = sheetLinks(html, files); links.sheets.size() > 1) {
    std::string sheet;
    for (const std::string& path : links.sheets) {
      sheet += files.Find(path)->data;
      if (!sheet.ends_with('\n')) sheet += '\n';
    }
    out.Files = withMade(out.Files, kPageSheet, std::move(sheet));
    const std::string& first = links.lines.front();
    const std::string indent = first.substr(0, first.find('<'));
    html = replaceAll(std::move(html), first,
                      indent + "<link rel=\"stylesheet\" href=\"/" + std::string(kPageSheet) + "\" />\n");
    for (std::size_t i = 1; i < links.lines.size(); ++i)
      html = replaceAll(std::move(html), links.lines[i], "");
  }

  for (std::string_view folder : kVersionedFolders) {
    const std::string from = "=\"/" + std::string(folder) + "/";
    html = replaceAll(std::move(html), from, "=\"/v/" + out.Version + "/" + std::string(folder) + "/");
  }
  if (html != page->data) out.Files = withMade(out.Files, kPage, std::move(html));
  return out;
}

}  // namespace server
