/*
 * Decides who a request comes from and turns a right password into a session. Start makes two
 * random tokens and, unless access is open, writes them to the data folder, where the command line
 * and a scraper can read them back. Identify compares a bearer token with those first, then checks
 * the session token against the stamp of the current password. SignIn goes through the throttle,
 * the password check and the session store in that order. Both take the password from one cache,
 * refreshed when its file changes.
 */
#include "auth/guard.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>

#include "auth/password.hpp"
#include "config/config.hpp"

namespace auth {

namespace {

// Lengths are compared first because sodium_memcmp reads the same number of bytes from both sides,
// in a time that does not tell where they differ. Two empty strings do not match, so a missing
// bearer token matches nothing.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Identity and change marks of a file; "" when it is not there.
std::string fileKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// 256 random bits in hex.
std::string randomToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // 32 bytes make 64 hex digits, plus one place for the terminating zero.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

}  // namespace

std::optional<Access> AccessFrom(std::string_view name) {
  if (name == "open") return Access::Open;
  if (name == "changes") return Access::Changes;
  if (name == "all") return Access::All;
  return std::nullopt;
}

std::string_view AccessName(Access a) {
  switch (a) {
    case Access::Changes:
      return "changes";
    case Access::All:
      return "all";
    case Access::Open:
      break;
  }
  return "open";
}

// The password is checked before the token files are written, so a start refused for want of one
// leaves the existing files alone. sodium_init has to precede the other libsodium calls.
common::Result<std::shared_ptr<Guard>> Guard::Start(Access mode, const std::string& dataDir) {
  if (sodium_init() < 0) return common::Error("libsodium could not start");
  if (mode != Access::Open) {
    auto stored = StoredPassword(dataDir);
    if (!stored) return stored.error();
    if (stored->empty())
      return common::Error("\"access\" is \"" + std::string(AccessName(mode)) +
                           "\" but no household password is set: set one with \"quilmo passwd\" (as the "
                           "service's user, with the same data folder), or set \"access\" to \"open\"");
  }
  const std::string local = randomToken(), scraper = randomToken();
  if (mode != Access::Open) {
    if (auto err = config::WritePrivateFile(FileIn(dataDir, LocalTokenFile), local + "\n")) return err;
    if (auto err = config::WritePrivateFile(FileIn(dataDir, ScraperTokenFile), scraper + "\n")) return err;
  }
  return std::make_shared<Guard>(mode, dataDir, local, scraper);
}

// sessions_ is built from dir_, as dataDir has been moved from by then; this relies on dir_ being
// declared before sessions_.
Guard::Guard(Access mode, std::string dataDir, std::string localToken, std::string scraperToken)
    : mode_(mode),
      dir_(std::move(dataDir)),
      localToken_(std::move(localToken)),
      scraperToken_(std::move(scraperToken)),
      sessions_(FileIn(dir_, SessionsFile)) {}

Guard::Stored Guard::storedPassword() {
  std::lock_guard lk(fileMu_);
  // The key is taken before the file is read: if the file changes in between, the older key is
  // remembered and the next call reads again. A missing file gives the empty key that fileKey_
  // starts with, so the hash stays empty.
  const std::string key = fileKey(FileIn(dir_, PasswordFile));
  if (key != fileKey_) {
    auto stored = StoredPassword(dir_);
    stored_.Hash = stored ? *stored : std::string();
    stored_.Stamp = PasswordStamp(stored_.Hash);
    fileKey_ = key;
  }
  return stored_;
}

Guard::Who Guard::Identify(std::string_view sessionToken, std::string_view bearerToken, std::int64_t nowMs) {
  if (mode_ != Access::Open && sameSecret(bearerToken, localToken_)) return Who::Local;
  if (mode_ != Access::Open && sameSecret(bearerToken, scraperToken_)) return Who::Scraper;
  if (sessionToken.empty()) return Who::Nobody;
  const Stored stored = storedPassword();
  // Without a stored password no session counts, whatever token the browser sends.
  if (stored.Hash.empty()) return Who::Nobody;
  switch (sessions_.Check(sessionToken, stored.Stamp, nowMs)) {
    case Sessions::Use::Valid:
      return Who::Session;
    case Sessions::Use::Renewed:
      return Who::RenewedSession;
    case Sessions::Use::None:
      break;
  }
  return Who::Nobody;
}

Guard::Attempt Guard::SignIn(const std::string& address, std::string_view password, std::int64_t nowMs) {
  Attempt out;
  // Counted before the check, so that attempts sent together cannot all pass the
  // throttle while the first ones are still being checked.
  out.Wait = throttle_.Begin(address, nowMs);
  out.Unchecked = out.Wait.count() > 0;
  if (out.Unchecked) return out;
  const Stored stored = storedPassword();
  bool ok = false;
  {
    // Held around the check alone: five sign-ins at once queue here and take 64 MB in turn, not
    // 320 MB together.
    std::lock_guard lk(checking_);
    ok = PasswordMatches(stored.Hash, password);
  }
  if (!ok) {
    out.Wait = throttle_.Wait(address, nowMs);
    return out;
  }
  throttle_.Succeeded(address);
  auto token = sessions_.Start(stored.Stamp, nowMs);
  if (!token)
    out.Problem = token.error();
  else
    out.Token = std::move(*token);
  return out;
}

void Guard::SignOut(std::string_view sessionToken) { sessions_.End(sessionToken); }

std::string LocalToken(const std::string& dataDir) { return TokenIn(dataDir, LocalTokenFile); }

std::string TokenIn(const std::string& dataDir, std::string_view file) {
  std::ifstream in(FileIn(dataDir, file));
  std::string token;
  // Reading one line drops the newline that Start writes after the token, which would otherwise
  // make the comparison in Identify fail.
  if (in) std::getline(in, token);
  return token;
}

}  // namespace auth
