#pragma once
// Who may do what: the access mode, and telling signed-in browsers (a session
// cookie) and the command line on this machine (a token in the data folder) from
// everyone else. Knows nothing of HTTP; the web service asks it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sessions.hpp"
#include "auth/throttle.hpp"
#include "common/error.hpp"

namespace auth {

enum class Access {
  Open,     // anyone on the home network may do anything
  Changes,  // reading is open; every change needs sign-in
  All,      // everything but the sign-in page needs sign-in
};

// "open", "changes", "all"; nullopt for anything else.
std::optional<Access> AccessFrom(std::string_view name);
std::string_view AccessName(Access a);

// The file that lets the command line on this machine in: readable by the service's
// user alone, made anew at each start.
inline constexpr std::string_view LocalTokenFile = "cli-token";
// The file that lets a metrics scraper read, made like LocalTokenFile: it opens
// GET /metrics and the JSON reads, never a change.
inline constexpr std::string_view ScraperTokenFile = "metrics-token";

class Guard {
 public:
  // For a mode other than Open: fails, saying what to do, when no password is set
  // (or it cannot be read); writes the command line's and the scraper's tokens.
  static common::Result<std::shared_ptr<Guard>> Start(Access mode, const std::string& dataDir);

  Access Mode() const { return mode_; }

  enum class Who {
    Nobody,
    Session,         // a signed-in browser
    RenewedSession,  // the same, whose cookie should be sent again
    Local,           // the command line on this machine
    Scraper,         // a metrics scraper: reading only
  };
  // The session cookie's token and the bearer token of an Authorization header, as
  // received (either may be empty).
  Who Identify(std::string_view sessionToken, std::string_view bearerToken, std::int64_t nowMs);

  struct Attempt {
    std::string Token;            // the new session's, when signed in
    bool Unchecked = false;       // refused without a check: the address must wait
    std::chrono::seconds Wait{};  // the wait before this address's next try
    common::Error Problem;        // the password was right, but the session could not be stored
  };
  // Checks a password from a client address: slow on purpose, and one check at a
  // time (each takes 64 MB).
  Attempt SignIn(const std::string& address, std::string_view password, std::int64_t nowMs);
  void SignOut(std::string_view sessionToken);

  Guard(Access mode, std::string dataDir, std::string localToken, std::string scraperToken);

 private:
  struct Stored {
    std::string Hash;   // "" when none is set
    std::string Stamp;  // PasswordStamp of Hash
  };
  // The stored hash and its stamp, read again when the file changed (quilmo passwd
  // while running).
  Stored storedPassword();

  Access mode_;
  std::string dir_;
  std::string localToken_;
  std::string scraperToken_;
  Sessions sessions_;
  Throttle throttle_;
  std::mutex checking_;  // one password check at a time
  std::mutex fileMu_;
  Stored stored_;
  std::string fileKey_;  // what the password file looked like when stored_ was read
};

// Cookie and header names the web service and the command line share.
inline constexpr std::string_view SessionCookie = "brasolo_session";

// The command line's token from the data folder; "" when it cannot be read (no
// sign-in in force, or another user's service).
std::string LocalToken(const std::string& dataDir);
// The same for another token file (ScraperTokenFile).
std::string TokenIn(const std::string& dataDir, std::string_view file);

}  // namespace auth
