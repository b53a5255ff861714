#pragma once
// System calls as this program makes them: retried when a signal interrupts them,
// and failing with one kind of error, "<call> <name>: <system message>" with the
// errno as its code (Error::FromErrno), so that callers can still tell ENOENT apart.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/fd.hpp"

namespace common {

// Calls `call` again for as long as it fails with EINTR, and gives its last result;
// for calls that fail by returning -1 with errno set.
template <class Call>
auto RetryEINTR(Call&& call) {
  for (;;) {
    auto r = call();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Modes of what the program keeps in its data folder: the folder, the files that
// hold a secret (a password, a token, the broker's password in config.json), and
// every other file (the history, the temperatures: when the house is empty). No
// other account but the service's group may look in.
inline constexpr mode_t DataFolderMode = 0750;
inline constexpr mode_t SecretFileMode = 0600;
inline constexpr mode_t DataFileMode = 0640;

// open(2); error "open <path>: ...".
Result<Fd> Open(const std::string& path, int flags, mode_t mode = 0);

// One read(2) of at most `size` bytes: how many came, 0 at the end of the file;
// error "read <name>: ...". A folder fails here (EISDIR), not at its open.
Result<std::size_t> ReadSome(int fd, char* buf, std::size_t size, std::string_view name);

// Appends what is left of the file to `out`; error "read <name>: ...", EFBIG once
// `out` holds more than `max` bytes (it keeps what was read either way).
Error ReadAll(int fd, std::string& out, std::string_view name, std::size_t max = SIZE_MAX);

// Writes all of `data`, going on after short writes; error "write <name>: ...", EIO
// for a write that takes nothing. `written`, when given, gets the bytes that went
// out, those before a failure included.
Error WriteAll(int fd, std::string_view data, std::string_view name, std::size_t* written = nullptr);

}  // namespace common
