/*
 * Builds the phone link's answers: the page, the QR image and the address list. servePhone and
 * serveAddresses both start from lanURLs, whose first entry is the primary address. The page does
 * not contain the QR code but links to /qr.png with the primary address as its text, so the
 * browser's second request brings that text back to serveQR. Nothing is kept between requests.
 */
#include "server/phone.hpp"

#include <optional>

#include "common/json.hpp"
#include "common/text.hpp"
#include "httpd/httputil.hpp"
#include "httpd/query.hpp"
#include "qr/qr.hpp"
#include "server/options.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

// The head and the card's opening, the same on every phone page; its style
// sheet is a built-in file like the dashboard's own.
constexpr std::string_view pageHead =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Brasolo on your phone</title><link rel=\"icon\" href=\"/icons/icon.svg\">"
    "<link rel=\"stylesheet\" href=\"/fonts/fonts.css\"><link rel=\"stylesheet\" href=\"/css/card.css\">"
    "</head><body><a class=\"back\" href=\"/#phone\">\u2039 Back to the dashboard</a>"
    "<div class=\"card\"><h1>Phone link</h1>";

}  // namespace

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Where char is signed, a byte above 127 would be negative and b >> 4 would index outside the
    // digit table. As unsigned, the two bytes of a UTF-8 "é", C3 and A9, become %C3%A9.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
        b == '.' || b == '~') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += common::HexUpper[b >> 4];
      out += common::HexUpper[b & 15];
    }
  }
  return out;
}

std::vector<std::string> lanURLs(const Options& opt) { return lanURLs(opt, "http", opt.ListenPort); }

std::vector<std::string> lanURLs(const Options& opt, std::string_view scheme, int port) {
  std::vector<std::string> urls;
  if (!opt.Addresses) return urls;
  const std::string tail = ":" + std::to_string(port) + "/";
  // The order is kept, as the callers take the first URL as the one to offer.
  for (const auto& address : opt.Addresses()) urls.push_back(std::string(scheme) + "://" + address + tail);
  return urls;
}

std::string phonePage(std::string_view primary, const std::vector<std::string>& others,
                      std::string_view nameURL, const PhoneHttps* https) {
  std::string page(pageHead);
  if (primary.empty()) {
    // The early return must close the card, body and html itself, since pageHead has opened them.
    page += "<p>No network address found. Is this PC connected to your home network?</p></div></body></html>";
    return page;
  }
  // HTML-escaped once for the alt text and the visible address. The link to the image takes the
  // raw address through queryEscape instead: escaping it for HTML first would put entities such as
  // &amp; into the QR code.
  const std::string shown = httpd::HTMLEscape(primary);
  page += "<p>Point your phone's camera at the code, or type the address.</p>";
  page += "<img src=\"/qr.png?text=" + queryEscape(primary) + "\" alt=\"QR code for " + shown +
          "\"><div class=\"url\">" + shown + "</div>";
  page += "<p class=\"alt\">Then tap Share and \"Add to Home Screen\" to keep it as an app.";
  if (!nameURL.empty())
    page += "<br>Or type <b>" + httpd::HTMLEscape(nameURL) +
            "</b> (easier to remember, but it may not work on all portable devices).";
  if (!others.empty()) {
    page += "<br>Other addresses: ";
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (i > 0) page += ", ";
      page += httpd::HTMLEscape(others[i]);
    }
  }
  page += "</p>";
  // A null https leaves out the address and the fingerprint together.
  if (https) {
    page += "<p class=\"alt\">Secure address: <b>" + httpd::HTMLEscape(https->URL) +
            "</b>. If your phone warns about its certificate, accept it only when the certificate's SHA-256 "
            "fingerprint reads</p><div class=\"url fingerprint\">" +
            httpd::HTMLEscape(https->Fingerprint) + "</div>";
  }
  page += "</div></body></html>";
  return page;
}

void serveQR(const httpd::Request& r, httpd::Response& w) {
  const auto text = httpd::QueryValue(r.RawQuery, "text");
  // The length is checked before encoding, so an oversized text costs no encoder work. Missing,
  // empty and too long all answer 400, the request's fault; a failure of the encoder or of the
  // image below answers 500.
  if (!text || text->empty() || text->size() > MaxQRText) return fail(w, 400, "text required");
  auto code = qr::Encode(*text);
  if (!code.ok()) return fail(w, 500, code.error());
  auto png = qr::PNG(*code, QRImagePixels);
  if (!png.ok()) return fail(w, 500, png.error());
  w.Status = 200;
  w.Header.Set("Content-Type", "image/png");
  w.Header.Set("Cache-Control", "no-cache");
  w.SetBody(std::move(*png));
}

void serveAddresses(const Options& opt, httpd::Response& w) {
  const auto urls = lanURLs(opt);
  jsonc::Json body = jsonc::Json::object();
  // With no address, urls is null rather than an empty list, and primary is an empty string, so a
  // client must allow for both.
  body["urls"] = urls.empty() ? jsonc::Json(nullptr) : jsonc::Json(urls);
  body["primary"] = urls.empty() ? std::string() : urls.front();
  body["nameUrl"] = opt.NameURL;
  writeJSON(w, 200, body);
}

void servePhone(const Options& opt, httpd::Response& w) {
  const auto urls = lanURLs(opt);
  w.Status = 200;
  w.Header.Set("Content-Type", "text/html; charset=utf-8");
  if (urls.empty()) {
    w.SetBody(phonePage("", {}, ""));
    return;
  }
  // Asked at each request, since the port may open later; an unset function counts as 0, no HTTPS.
  const int httpsPort = opt.HttpsPort ? opt.HttpsPort() : 0;
  std::optional<PhoneHttps> https;
  // Both the port and the fingerprint are needed, because the page tells the reader to compare the
  // certificate with the fingerprint.
  if (httpsPort > 0 && !opt.TlsFingerprint.empty()) {
    const auto secure = lanURLs(opt, "https", httpsPort);
    // lanURLs asks for the addresses anew, so this list may be empty although the first was not.
    if (!secure.empty()) https = PhoneHttps{secure.front(), opt.TlsFingerprint};
  }
  // urls is not empty here, so front and begin() + 1 are valid. The pointer into https is needed
  // only during the call.
  w.SetBody(phonePage(urls.front(), std::vector<std::string>(urls.begin() + 1, urls.end()), opt.NameURL,
                      https ? &*https : nullptr));
}

}  // namespace server
