#pragma once
// The phone link: the page /phone with the QR code of the dashboard's address, the
// image /qr.png and the address list /api/addresses, registered by Page; what
// they answer is built by the functions below.

#include <string>
#include <string_view>
#include <vector>

#include "httpd/message.hpp"

namespace server {

struct Options;

// Longest text /qr.png encodes, in bytes; it bounds the encoder's work per request.
inline constexpr std::size_t MaxQRText = 500;
// Width and height of the /qr.png image in pixels.
inline constexpr int QRImagePixels = 320;

// "http://<address>:<ListenPort>/" for each of opt.Addresses(), in its order, with
// nothing filtered; empty when Addresses is not set. Asks Addresses anew each call.
std::vector<std::string> lanURLs(const Options& opt);
// The same with another scheme and port ("https", the HTTPS port).
std::vector<std::string> lanURLs(const Options& opt, std::string_view scheme, int port);

// The secure address offered beside the plain one, and the SHA-256 fingerprint of
// its certificate by which the household recognises it.
struct PhoneHttps {
  std::string URL;
  std::string Fingerprint;
};

// The whole phone page. With an empty primary it only says that no address was
// found, and the name URL, the other URLs and the secure address are not shown.
std::string phonePage(std::string_view primary, const std::vector<std::string>& others,
                      std::string_view nameURL, const PhoneHttps* https = nullptr);

// A URL query component: letters, digits and - _ . ~ as they are, a space as +,
// every other byte as %XX with upper-case hex digits.
std::string queryEscape(std::string_view s);

// The handlers of GET /qr.png, GET /api/addresses and GET /phone.
void serveQR(const httpd::Request& r, httpd::Response& w);
void serveAddresses(const Options& opt, httpd::Response& w);
void servePhone(const Options& opt, httpd::Response& w);

}  // namespace server
