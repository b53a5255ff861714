#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/fd.hpp"
#include "config/files.hpp"

namespace config {

namespace {

// The folder part of a path: "." for a bare name.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

int openExclusive(const std::string& path, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes the rename itself durable. Folders on some file systems cannot be synced
// (EINVAL); the rename has happened by then, so that is not a failure.
common::Error syncFolder(const std::string& folder) {
  common::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return {};
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return common::Error::FromErrno("sync " + folder, errno);
  return {};
}

}  // namespace

common::Error replaceFile(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
  if (path.empty()) return common::Error::FromErrno("open " + path, ENOENT);

  std::string target = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool haveOld = ::stat(target.c_str(), &st) == 0;

  std::string tmp;
  common::Fd fd;
  for (int attempt = 0; attempt < 16 && !fd.Valid(); ++attempt) {
    tmp = target + ".tmp-" + randomSuffix();
    fd = common::Fd(openExclusive(tmp, mode ? *mode : 0644));
    if (!fd.Valid() && errno != EEXIST) break;
  }
  if (!fd.Valid()) return common::Error::FromErrno("open " + tmp, errno);

  auto fail = [&](const std::string& op, int err) {
    fd.Reset();
    ::unlink(tmp.c_str());
    return common::Error::FromErrno(op, err);
  };
  if (mode) {
    // Exactly this mode, whatever the umask or the old file's mode.
    if (::fchmod(fd.Get(), *mode) != 0) return fail("chmod " + tmp, errno);
  } else if (haveOld) {
    if (::fchmod(fd.Get(), st.st_mode & 07777) != 0) return fail("chmod " + tmp, errno);
    // Keep the owner too when we may (a root service saving a user's file); an
    // ordinary user owns the files it may replace anyway.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd.Get(), st.st_uid, st.st_gid) == 0)
        ::fchmod(fd.Get(), mode ? *mode : st.st_mode & 07777);
    }
  }
  if (int err = writeAll(fd.Get(), data)) return fail("write " + tmp, err);
  if (::fsync(fd.Get()) != 0) return fail("sync " + tmp, errno);
  int closed = fd.Close();
  if (closed != 0 && errno != EINTR) return fail("close " + tmp, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename " + tmp + " " + target, errno);
  return syncFolder(folderOf(target));
}

common::Error WritePrivateFile(const std::string& path, std::string_view data) {
  return replaceFile(path, data, 0600);
}

}  // namespace config
