#pragma once
// The household password: kept only as a slow salted hash (Argon2id, libsodium's
// text form) in the file "password" of the data folder, readable by the service
// alone.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace auth {

inline constexpr std::string_view PasswordFile = "password";

// The path of one of sign-in's files in the data folder.
inline std::string FileIn(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}
inline constexpr std::size_t MinPasswordLength = 8;
inline constexpr std::size_t MaxPasswordLength = 1024;

// The hash to store for a password; fails for a password shorter than
// MinPasswordLength or longer than MaxPasswordLength bytes, naming the limit.
common::Result<std::string> HashPassword(std::string_view password);

// Whether the password is the one a stored hash was made from. Slow on purpose
// (tens of milliseconds to a second, and 64 MB of memory); its time does not tell
// where a wrong password differs.
bool PasswordMatches(const std::string& stored, std::string_view password);

// Stores the hash of the password in dir/password (0600, crash-safe) and ends every
// session started under the old one.
common::Error SetPassword(const std::string& dir, std::string_view password);

// Removes the stored password (nothing to do when there is none) and every session.
common::Error RemovePassword(const std::string& dir);

// The stored hash, "" when none is set; an error when the file cannot be read.
common::Result<std::string> StoredPassword(const std::string& dir);

// A short fingerprint of a stored hash: sessions are valid only under the password
// they were started with.
std::string PasswordStamp(const std::string& stored);

}  // namespace auth
