/*
 * Turns the household password into a one-line salted hash on disk, checks passwords against such
 * a hash and derives the stamp that ties sessions to it. Nothing is kept in memory between calls,
 * so StoredPassword reads the file each time.
 */
#include "auth/password.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "auth/sessions.hpp"
#include "config/config.hpp"

namespace auth {

namespace {

void initSodium() {
  // Thread-safe and idempotent; it fails only without a source of randomness.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

common::Error removeIfThere(const std::string& path) {
  // A file that is already gone counts as removed, so a removal can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return common::Error::FromErrno("remove " + path, errno);
  return {};
}

}  // namespace

common::Result<std::string> HashPassword(std::string_view password) {
  // Counts bytes: four letters of two UTF-8 bytes each reach the minimum of 8.
  if (password.size() < MinPasswordLength)
    return common::Error("the password must be at least " + std::to_string(MinPasswordLength) +
                         " characters");
  if (password.size() > MaxPasswordLength)
    return common::Error("the password must be at most " + std::to_string(MaxPasswordLength) + " characters");
  initSodium();
  char out[crypto_pwhash_STRBYTES];
  // The text written to out holds the salt and cost settings, so checking needs no other data, and
  // hashing the same password twice gives different texts.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return common::Error("not enough memory to hash the password");
  return std::string(out);
}

bool PasswordMatches(const std::string& stored, std::string_view password) {
  // crypto_pwhash_STRBYTES includes the closing NUL, so a valid hash is shorter; bad input is
  // refused before any slow work.
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES || password.size() > MaxPasswordLength)
    return false;
  initSodium();
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

common::Error SetPassword(const std::string& dir, std::string_view password) {
  auto hash = HashPassword(password);
  if (!hash) return hash.error();
  // The hash goes first: if this write fails, the sessions file is left alone. If only the removal
  // fails, the changed stamp still ends the old sessions.
  if (auto err = config::WritePrivateFile(FileIn(dir, PasswordFile), *hash + "\n")) return err;
  return removeIfThere(FileIn(dir, SessionsFile));
}

common::Error RemovePassword(const std::string& dir) {
  if (auto err = removeIfThere(FileIn(dir, PasswordFile))) return err;
  return removeIfThere(FileIn(dir, SessionsFile));
}

common::Result<std::string> StoredPassword(const std::string& dir) {
  const std::string path = FileIn(dir, PasswordFile);
  std::ifstream in(path);
  if (!in) {
    // errno still comes from the failed open, as path was built beforehand. A missing file means
    // no password, which is not an error.
    if (errno == ENOENT) return std::string();
    return common::Error::FromErrno("open " + path, errno);
  }
  std::string line;
  std::getline(in, line);
  return line;
}

std::string PasswordStamp(const std::string& stored) {
  initSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
  // Eight digest bytes make 16 hex digits plus the NUL.
  char hex[2 * 8 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, 8);
  return hex;
}

}  // namespace auth
