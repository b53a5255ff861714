#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/sys.hpp"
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

// Makes the rename itself durable. Folders on some file systems cannot be synced
// (EINVAL); the rename has happened by then, so that is not a failure.
common::Error syncFolder(const std::string& folder) {
  auto fd = common::Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return {};
  if (::fsync(fd->Get()) != 0 && errno != EINVAL) return common::Error::FromErrno("sync " + folder, errno);
  return {};
}

}  // namespace

common::Error replaceFile(const std::string& path, std::string_view data, mode_t most) {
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

  // Made with the narrow mode at once: the bytes are never readable by more
  // accounts than the file will be, not even for a moment.
  std::string tmp;
  auto openTmp = [&] {
    tmp = target + ".tmp-" + randomSuffix();
    return common::Open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, most);
  };
  auto opened = openTmp();
  for (int attempt = 1; attempt < 16 && !opened && opened.error().Code() == std::errc::file_exists; ++attempt)
    opened = openTmp();
  if (!opened) return opened.error();
  common::Fd& fd = *opened;

  auto discard = [&](common::Error err) {
    fd.Reset();
    ::unlink(tmp.c_str());
    return err;
  };
  auto fail = [&](const std::string& op, int err) { return discard(common::Error::FromErrno(op, err)); };
  if (haveOld) {
    const mode_t kept = st.st_mode & 07777 & ~(0777 & ~most);
    if (::fchmod(fd.Get(), kept) != 0) return fail("chmod " + tmp, errno);
    // Keep the owner too when we may (a root service saving a user's file); an
    // ordinary user owns the files it may replace anyway.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      if (::fchown(fd.Get(), st.st_uid, st.st_gid) == 0) ::fchmod(fd.Get(), kept);
    }
  }
  if (auto err = common::WriteAll(fd.Get(), data, tmp)) return discard(err);
  if (::fsync(fd.Get()) != 0) return fail("sync " + tmp, errno);
  int closed = fd.Close();
  if (closed != 0 && errno != EINTR) return fail("close " + tmp, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename " + tmp + " " + target, errno);
  return syncFolder(folderOf(target));
}

common::Error WritePrivateFile(const std::string& path, std::string_view data) {
  return replaceFile(path, data, common::SecretFileMode);
}

}  // namespace config
