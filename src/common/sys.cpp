/*
 * Runs open, read and write through RetryEINTR and turns their failures into errors with one
 * helper; ReadAll repeats ReadSome until it gives 0, while WriteAll loops on write itself.
 */
#include "common/sys.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace common {

namespace {

// `err` is a copy of errno taken before the strings are built here, as their allocations may
// change errno.
Error failed(const char* call, std::string_view name, int err) {
  return Error::FromErrno(std::string(call) + " " + std::string(name), err);
}

}  // namespace

Result<Fd> Open(const std::string& path, int flags, mode_t mode) {
  Fd fd(RetryEINTR([&] { return ::open(path.c_str(), flags, mode); }));
  if (!fd.Valid()) return failed("open", path, errno);
  return fd;
}

Result<std::size_t> ReadSome(int fd, char* buf, std::size_t size, std::string_view name) {
  const ssize_t n = RetryEINTR([&] { return ::read(fd, buf, size); });
  if (n < 0) return failed("read", name, errno);
  return static_cast<std::size_t>(n);
}

Error ReadAll(int fd, std::string& out, std::string_view name, std::size_t max) {
  char buf[8192];
  for (;;) {
    auto n = ReadSome(fd, buf, sizeof buf, name);
    if (!n) return n.error();
    if (*n == 0) return {};
    out.append(buf, *n);
    // Checked after the append, counting what `out` held before: from empty, with max 10000 and
    // full reads, the second chunk makes 16384 and fails.
    if (out.size() > max) return failed("read", name, EFBIG);
  }
}

Error WriteAll(int fd, std::string_view data, std::string_view name, std::size_t* written) {
  std::size_t done = 0;
  Error err;
  while (done < data.size() && !err) {
    const ssize_t n = RetryEINTR([&] { return ::write(fd, data.data() + done, data.size() - done); });
    if (n < 0)
      err = failed("write", name, errno);
    else if (n == 0)
      err = failed("write", name, EIO);
    else
      done += static_cast<std::size_t>(n);
  }
  // Reached after a failure too, because an error ends the loop instead of returning from it.
  if (written) *written = done;
  return err;
}

}  // namespace common
