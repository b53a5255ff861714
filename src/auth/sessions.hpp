#pragma once
// Signed-in browsers. Each sign-in gets a random 256-bit token, handed to the browser
// in a cookie; the file sessions.json in the data folder keeps only each token's
// SHA-256 and its expiry (written crash-safe, 0600), so that a copy of the file signs
// nobody in, and sessions outlive a restart. A session lasts 30 days from its last
// use, and only under the password it was started with.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace auth {

inline constexpr std::string_view SessionsFile = "sessions.json";
inline constexpr std::chrono::hours SessionLife{24 * 30};

class Sessions {
 public:
  // Reads the file at `path`; a missing, unreadable or malformed one holds none.
  explicit Sessions(std::string path);

  // A new session under the password with this stamp (PasswordStamp); the token for
  // the cookie.
  common::Result<std::string> Start(const std::string& passwordStamp, std::int64_t nowMs);

  enum class Use {
    None,     // no such session (never started, ended, expired, or another password)
    Valid,    // signed in
    Renewed,  // signed in, and the session's life starts again: send the cookie anew
  };
  // Looks a token up. A session is renewed at most once a day, so that a busy page
  // does not rewrite the file at every request.
  Use Check(std::string_view token, const std::string& passwordStamp, std::int64_t nowMs);

  // Ends the session of this token (signing out); nothing when there is none.
  void End(std::string_view token);

 private:
  // Drops what has expired, and everything when the password changed.
  void prune(const std::string& passwordStamp, std::int64_t nowMs);
  common::Error save();

  std::mutex mu_;
  std::string path_;
  std::string stamp_;                          // the password the sessions belong to
  std::map<std::string, std::int64_t> until_;  // SHA-256 of a token (hex) → expiry (Unix ms)
};

}  // namespace auth
