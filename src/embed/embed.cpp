/*
 * Keeps files in a sorted map from path to views of their contents; the map is shared between
 * copies of a tree and not changed once a tree holds it. Root fills the first map from the linked
 * index and blob, while Sub and With build new maps and pass on the owners in keep_. Folders are
 * not stored, so IsDir and Sub find them by path prefix.
 */
#include "embed/embed.hpp"

#include <cstdint>

// Defined by the assembly file that embed.cmake generates.
extern "C" {
extern const std::uint32_t brasolo_embed_count;
extern const std::uint32_t brasolo_embed_index[];
extern const char brasolo_embed_blob[];
}

namespace embed {

namespace {

// Per file, offset and length of: name, data, gzip form, Brotli form, tag.
constexpr std::uint32_t kFields = 10;

bool isRoot(std::string_view path) { return path.empty() || path == "."; }

}  // namespace

Tree::Tree() : files_(std::make_shared<const Files>()) {}

Tree::Tree(std::vector<File> files) {
  auto m = std::make_shared<Files>();
  for (auto& f : files) {
    // Copied, since f keeps its own path when moved in; of two files with one path, the later
    // wins.
    std::string path = f.path;
    (*m)[std::move(path)] = std::move(f);
  }
  files_ = std::move(m);
}

std::optional<std::string_view> Tree::Open(std::string_view path) const {
  const File* f = Find(path);
  if (!f) return std::nullopt;
  return f->data;
}

// The pointer leads into the shared map and dies with the last tree holding it.
const Tree::File* Tree::Find(std::string_view path) const {
  auto it = files_->find(path);
  return it == files_->end() ? nullptr : &it->second;
}

bool Tree::IsDir(std::string_view path) const {
  if (isRoot(path)) return true;
  std::string prefix(path);
  prefix += '/';
  // The slash keeps "img.txt" from making "img" a folder: the search starts at "img/", where paths
  // below it would sort first.
  auto it = files_->lower_bound(prefix);
  return it != files_->end() && it->first.starts_with(prefix);
}

Tree Tree::Sub(std::string_view dir) const {
  if (isRoot(dir)) return *this;
  std::string prefix(dir);
  prefix += '/';
  auto m = std::make_shared<Files>();
  for (auto it = files_->lower_bound(prefix); it != files_->end() && it->first.starts_with(prefix); ++it) {
    File f = it->second;
    f.path = it->first.substr(prefix.size());
    m->emplace(f.path, std::move(f));
  }
  Tree t(std::shared_ptr<const Files>(std::move(m)));
  t.keep_ = keep_;
  return t;
}

Tree Tree::With(File f, std::shared_ptr<const void> keep) const {
  auto m = std::make_shared<Files>(*files_);
  std::string path = f.path;
  (*m)[std::move(path)] = std::move(f);
  Tree t(std::shared_ptr<const Files>(std::move(m)));
  t.keep_ = keep_;
  t.keep_.push_back(std::move(keep));
  return t;
}

std::vector<std::string> Tree::List() const {
  std::vector<std::string> out;
  out.reserve(files_->size());
  for (const auto& [path, file] : *files_) out.push_back(path);
  return out;
}

const Tree& Root() {
  static const Tree root = [] {
    std::vector<Tree::File> files;
    files.reserve(brasolo_embed_count);
    for (std::uint32_t i = 0; i < brasolo_embed_count; ++i) {
      const std::uint32_t* e = &brasolo_embed_index[kFields * i];
      // Pair k of the entry: for file 1, e starts at number 10, so part(2) takes its offset from
      // 14 and length from 15.
      auto part = [e](int k) { return std::string_view(brasolo_embed_blob + e[2 * k], e[2 * k + 1]); };
      files.push_back({std::string(part(0)), part(1), part(2), part(3), part(4)});
    }
    return Tree(std::move(files));
  }();
  return root;
}

}  // namespace embed
