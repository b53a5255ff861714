#include "config/narrow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sys.hpp"

namespace config {

namespace {

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// The widest mode `files` allows the entry `name`; 0 when it names none of them.
mode_t mostFor(std::string_view name, std::span<const KeptFile> files) {
  for (const KeptFile& f : files) {
    if (name == f.Name) return f.Most;
    if (name.size() > f.Name.size() && name.substr(0, f.Name.size()) == f.Name &&
        (name[f.Name.size()] == '.' || name[f.Name.size()] == '-'))
      return f.Most;
  }
  return 0;
}

// Takes the bits outside `most` away from the open file or folder `fd`, noting it
// under `label`. `kind` is the type it must be (S_IFREG, S_IFDIR).
void narrow(int fd, mode_t kind, mode_t most, const std::string& label, Narrowed& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.Failed.push_back(label + ": " + std::strerror(errno));
    return;
  }
  if ((st.st_mode & S_IFMT) != kind) return;
  const mode_t wide = st.st_mode & 0777 & ~most;
  if (wide == 0) return;
  const mode_t narrowed = st.st_mode & 07777 & ~wide;
  if (::fchmod(fd, narrowed) != 0) {
    out.Failed.push_back(label + ": " + std::strerror(errno));
    return;
  }
  out.Done.push_back(label + " " + octal(st.st_mode) + " -> " + octal(narrowed));
}

}  // namespace

Narrowed NarrowDataFolder(const std::string& dir, std::span<const KeptFile> files) {
  Narrowed out;
  auto folder = common::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!folder) {
    out.Failed.push_back(folder.error().Message());
    return out;
  }
  narrow(folder->Get(), S_IFDIR, common::DataFolderMode, "folder", out);
  const auto filesFrom = [&, done = out.Done.size(), failed = out.Failed.size()] {
    return std::pair{out.Done.begin() + static_cast<std::ptrdiff_t>(done),
                     out.Failed.begin() + static_cast<std::ptrdiff_t>(failed)};
  };

  // The entries are listed through a second descriptor: closedir closes it.
  DIR* d = ::fdopendir(::dup(folder->Get()));
  if (d == nullptr) {
    out.Failed.push_back("list " + dir + ": " + std::strerror(errno));
    return out;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const mode_t most = mostFor(name, files);
    if (most == 0) continue;
    // Opened without following a link, and without waiting on a FIFO: what is
    // narrowed is the very file whose type was checked.
    common::Fd fd(common::RetryEINTR([&] {
      return ::openat(folder->Get(), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (!fd.Valid()) {
      if (errno != ELOOP && errno != ENOENT)
        out.Failed.push_back(std::string(name) + ": " + std::strerror(errno));
      continue;
    }
    narrow(fd.Get(), S_IFREG, most, std::string(name), out);
  }
  ::closedir(d);
  // In name order, whatever order the folder lists them in.
  const auto [done, failed] = filesFrom();
  std::sort(done, out.Done.end());
  std::sort(failed, out.Failed.end());
  return out;
}

}  // namespace config
