#pragma once
// The command-line client commands: ask a dashboard already running on this
// machine, through its own HTTP API, which hub it found and which address phones
// should use. Neither talks to the hub.

#include <chrono>
#include <iosfwd>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"

namespace qr {
struct Code;
}

namespace cli {

// The whole exchange of one GetJSON: connecting, sending, the answer and its body.
inline constexpr std::chrono::milliseconds ClientTimeout{5000};

// One HTTP GET of url ("http://host:port/path"); the body decoded as JSON. Fails on a transport error or when
// the exchange takes longer than limit, with "HTTP %d: %s" (the code and the body) for a status other than
// 200, and when the body is not JSON.
common::Result<jsonc::Json> GetJSON(const std::string& url, std::chrono::milliseconds limit = ClientTimeout);

// The token that lets the command line in when the dashboard asks for sign-in (read
// from the data folder; see auth::LocalToken): sent by every GetJSON from then on, as
// "Authorization: Bearer <token>". Empty: none is sent.
void UseLocalToken(std::string token);

// The exit statuses of `quilmo status`, for scripts; 2 is also every command's
// answer to a command line it cannot follow.
inline constexpr int ExitHubAnswers = 0;
inline constexpr int ExitNoDashboard = 1;  // nothing answers on the port, or not as a dashboard
inline constexpr int ExitUsage = 2;
inline constexpr int ExitNoHubYet = 3;   // the dashboard has not found a hub (yet)
inline constexpr int ExitHubSilent = 4;  // the hub found did not answer the latest collection

// `quilmo status`: prints the hub line and the dashboard line to out, or the "not
// running" message to err; as JSON, one object on out in every case: "state" ("ok",
// "no dashboard", "no hub", "not answering"), with "host", "firmware", "error",
// "collectionAgeSeconds" (the age of the last successful collection, null before
// one) and "dashboard" where known. Returns one of the exit statuses above.
int CmdStatus(const std::string& baseURL, bool json, std::ostream& out, std::ostream& err);
int CmdStatus(const std::string& baseURL, bool json);

// `quilmo qr` and `quilmo phone`: prints the primary dashboard URL as a QR code for
// the terminal, with the URL under it. Returns the exit status, 0 or 1.
int CmdQR(const std::string& baseURL, std::ostream& out, std::ostream& err);
int CmdQR(const std::string& baseURL);

// The code as text for a terminal with light characters on a dark background: two
// module rows per line, light modules drawn with full and half blocks, dark ones
// blank; an odd last row gets a line of its own.
std::string QRText(const qr::Code& code);

}  // namespace cli
