#pragma once
// The files built into the program (the front end and the photographs), as
// read-only file trees.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace embed {

// A read-only tree of files addressed by slash-separated relative paths
// ("index.html", "icons/icon.svg"); the empty path and "." name the root. Folders
// exist only as the parents of files. Copies are cheap and share the files.
class Tree {
 public:
  // Every view must stay valid as long as the tree and what it serves.
  struct File {
    std::string path;       // clean and relative: no leading slash, no "." or ".."
    std::string_view data;  // the contents
    // The contents gzip- and Brotli-compressed; empty when there is no such form
    // (not text, or not smaller).
    std::string_view gzip = {};
    std::string_view brotli = {};
    // Names these exact contents (a hash), for validators; empty when there is none.
    std::string_view tag = {};
  };

  Tree();  // empty
  explicit Tree(std::vector<File> files);

  // The contents of the file at path; nullopt for folders and missing files.
  std::optional<std::string_view> Open(std::string_view path) const;
  // The file at path with its forms; null for folders and missing files.
  const File* Find(std::string_view path) const;
  // True for the root and for every folder that holds a file.
  bool IsDir(std::string_view path) const;
  // The tree below the folder dir, with dir as its root (empty when dir is none).
  Tree Sub(std::string_view dir) const;
  // Every file path, sorted.
  std::vector<std::string> List() const;
  // This tree with f added at f.path, or in place of the file there. f's views may
  // point into keep, which the new tree (and every tree made from it) holds on to.
  Tree With(File f, std::shared_ptr<const void> keep) const;

 private:
  using Files = std::map<std::string, File, std::less<>>;
  explicit Tree(std::shared_ptr<const Files> files) : files_(std::move(files)) {}
  std::shared_ptr<const Files> files_;
  std::vector<std::shared_ptr<const void>> keep_;  // what files added by With point into
};

// The built-in files: the folders "public" and "img" with everything below them.
// The data lives in the program image, so it is valid for the whole process.
const Tree& Root();

}  // namespace embed
