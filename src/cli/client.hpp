#pragma once
// The command-line client commands: ask a dashboard already running on this
// machine, through its own HTTP API, which hub it found and which address phones
// should use. Neither talks to the hub.

#include <chrono>
#include <iosfwd>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"

namespace server {
struct QRCode;
}

namespace quilmo {

// The whole exchange of one getJSON: connecting, sending, the answer and its body.
inline constexpr std::chrono::milliseconds ClientTimeout{5000};

// One HTTP GET of url ("http://host:port/path"); the body decoded as JSON into
// dest. Fails on a transport error or when the exchange takes longer than limit,
// with "HTTP %d: %s" (the code and the body) for a status other than 200, and
// when the body is not JSON.
common::Error getJSON(const std::string& url, jsonc::Json& dest,
                      std::chrono::milliseconds limit = ClientTimeout);

// `quilmo status`: prints the hub line and the dashboard line to out, or the "not
// running" message to err. Returns the exit status, 0 or 1.
int cmdStatus(const std::string& baseURL, std::ostream& out, std::ostream& err);
int cmdStatus(const std::string& baseURL);

// `quilmo qr` and `quilmo phone`: prints the primary dashboard URL as a QR code for
// the terminal, with the URL under it. Returns the exit status, 0 or 1.
int cmdQR(const std::string& baseURL, std::ostream& out, std::ostream& err);
int cmdQR(const std::string& baseURL);

// The code as text for a terminal with light characters on a dark background: two
// module rows per line, light modules drawn with full and half blocks, dark ones
// blank; an odd last row gets a line of its own.
std::string qrText(const server::QRCode& code);

}  // namespace quilmo
