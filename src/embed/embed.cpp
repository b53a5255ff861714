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

bool isRoot(std::string_view path) { return path.empty() || path == "."; }

}  // namespace

Tree::Tree() : files_(std::make_shared<const Files>()) {}

Tree::Tree(std::vector<File> files) {
  auto m = std::make_shared<Files>();
  for (auto& f : files) (*m)[std::move(f.path)] = f.data;
  files_ = std::move(m);
}

std::optional<std::string_view> Tree::Open(std::string_view path) const {
  auto it = files_->find(path);
  if (it == files_->end()) return std::nullopt;
  return it->second;
}

bool Tree::IsDir(std::string_view path) const {
  if (isRoot(path)) return true;
  std::string prefix(path);
  prefix += '/';
  auto it = files_->lower_bound(prefix);
  return it != files_->end() && it->first.starts_with(prefix);
}

Tree Tree::Sub(std::string_view dir) const {
  if (isRoot(dir)) return *this;
  std::string prefix(dir);
  prefix += '/';
  auto m = std::make_shared<Files>();
  for (auto it = files_->lower_bound(prefix); it != files_->end() && it->first.starts_with(prefix); ++it)
    m->emplace(it->first.substr(prefix.size()), it->second);
  return Tree(std::shared_ptr<const Files>(std::move(m)));
}

std::vector<std::string> Tree::List() const {
  std::vector<std::string> out;
  out.reserve(files_->size());
  for (const auto& [path, data] : *files_) out.push_back(path);
  return out;
}

const Tree& Root() {
  static const Tree root = [] {
    std::vector<Tree::File> files;
    files.reserve(brasolo_embed_count);
    for (std::uint32_t i = 0; i < brasolo_embed_count; ++i) {
      const std::uint32_t* e = &brasolo_embed_index[4 * i];
      files.push_back(
          {std::string(brasolo_embed_blob + e[0], e[1]), std::string_view(brasolo_embed_blob + e[2], e[3])});
    }
    return Tree(std::move(files));
  }();
  return root;
}

}  // namespace embed
