// The phone link as the web service answers it: /api/addresses, the data in the
// /phone page, and /qr.png read back by a real QR decoder.

#include "server/phone.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr/qr.hpp"
#include "server/server.hpp"
#include "support/qr_decode.hpp"
#include "support/server_request.hpp"

namespace {

using servertest::request;
using Addresses = std::function<std::vector<std::string>()>;

std::shared_ptr<server::Server> newServer(Addresses addresses, std::string nameURL, int port = 8484) {
  server::Options opt;
  opt.Addresses = std::move(addresses);
  opt.NameURL = std::move(nameURL);
  opt.ListenPort = port;
  return server::New(std::move(opt));
}

// Hands the request straight to ServeHTTP and returns the response it filled in, so no socket is
// involved. Path and query are passed apart: a "?" belongs in neither.
httpd::Response get(server::Server& srv, std::string path, std::string query = "",
                    std::string method = "GET") {
  httpd::Response w;
  srv.ServeHTTP(request(std::move(method), std::move(path), std::move(query)), w);
  return w;
}

// The list is captured by value, so the function can outlive the call and gives a fresh copy each
// time the server asks.
Addresses fixed(std::vector<std::string> list) {
  return [list] { return list; };
}

TEST(PhoneTest, AddressesAnswer) {
  struct Case {
    const char* name;
    Addresses addresses;
    std::string nameURL;
    std::string body;
  } cases[] = {
      {"two", fixed({"192.168.1.20", "10.0.0.5"}), "http://quilmo.local/",
       R"({"urls":["http://192.168.1.20:8484/","http://10.0.0.5:8484/"],"primary":"http://192.168.1.20:8484/",)"
       R"("nameUrl":"http://quilmo.local/"})"
       "\n"},
      {"no function", nullptr, "http://quilmo.local/",
       R"({"urls":null,"primary":"","nameUrl":"http://quilmo.local/"})"
       "\n"},
      {"nothing found", fixed({}), "",
       R"({"urls":null,"primary":"","nameUrl":""})"
       "\n"},
      {"markup and repeats kept", fixed({"a<b>&", "a<b>&"}), "",
       R"({"urls":["http://a\u003cb\u003e\u0026:8484/","http://a\u003cb\u003e\u0026:8484/"],)"
       R"("primary":"http://a\u003cb\u003e\u0026:8484/","nameUrl":""})"
       "\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto srv = newServer(c.addresses, c.nameURL);
    auto w = get(*srv, "/api/addresses");
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(std::string(w.Body()), c.body);
  }
}

// Guards against caching the address list: the function names a new address at each call, so the
// second request must show 10.0.0.2. The counter is declared before the server because the
// function holds a reference to it.
TEST(PhoneTest, AddressesAreAskedForEveryRequest) {
  int calls = 0;
  auto srv = newServer(
      [&calls] {
        ++calls;
        return std::vector<std::string>{"10.0.0." + std::to_string(calls)};
      },
      "");
  get(*srv, "/api/addresses");
  auto w = get(*srv, "/phone");
  EXPECT_EQ(calls, 2);
  EXPECT_NE(std::string(w.Body()).find("http://10.0.0.2:8484/"), std::string::npos);
}

// The parts of the page that carry data: every text from outside escaped, the
// primary address in the QR image's link, its caption and the URL line, the
// memorable name and the other addresses; or the note that no address was found.
TEST(PhoneTest, PageCarriesTheAddressesEscaped) {
  // Stands among the forbidden parts when there is an address, and is the required part when there
  // is none. In that second case the memorable name is left out too, even though one is set.
  const std::string noAddress = "<p>No network address found. Is this PC connected to your home network?</p>";
  struct Case {
    const char* name;
    Addresses addresses;
    std::string nameURL;
    // Fragments the page must contain. The address in the image link is escaped for a query (space
    // to +, / to %2F), while the same address in text and alt is escaped for HTML.
    std::vector<std::string> has;
    std::vector<std::string> hasNot;
  } cases[] = {
      {"markup everywhere",
       fixed({"h <1>&\"'", "192.168.1.20", "10.0.0.5&x"}),
       "http://a<b>&c.local/",
       {"<img src=\"/qr.png?text=http%3A%2F%2Fh+%3C1%3E%26%22%27%3A8484%2F\" "
        "alt=\"QR code for http://h &lt;1&gt;&amp;&#34;&#39;:8484/\">",
        "<div class=\"url\">http://h &lt;1&gt;&amp;&#34;&#39;:8484/</div>",
        "<br>Or type <b>http://a&lt;b&gt;&amp;c.local/</b> (easier to remember",
        "<br>Other addresses: http://192.168.1.20:8484/, http://10.0.0.5&amp;x:8484/</p>"},
       {"<1>", "a<b>", "5&x", noAddress}},
      {"one address, no name",
       fixed({"192.168.1.20"}),
       "",
       {"<img src=\"/qr.png?text=http%3A%2F%2F192.168.1.20%3A8484%2F\" alt=\"QR code for "
        "http://192.168.1.20:8484/\">",
        "<div class=\"url\">http://192.168.1.20:8484/</div>"},
       {"Or type", "Other addresses", noAddress}},
      {"no function", nullptr, "http://quilmo.local/", {noAddress}, {"<img", "quilmo.local"}},
      {"nothing found", fixed({}), "http://quilmo.local/", {noAddress}, {"<img", "quilmo.local"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto srv = newServer(c.addresses, c.nameURL);
    auto w = get(*srv, "/phone");
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Header.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_FALSE(w.Header.Has("Cache-Control"));
    const std::string page(w.Body());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Together with the check of the ending it shows the page is whole in each case.
    EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);
    EXPECT_TRUE(page.ends_with("</div></body></html>"));
    for (const auto& part : c.has) EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const auto& part : c.hasNot) EXPECT_EQ(page.find(part), std::string::npos) << part;
  }
}

// The secure address and the fingerprint appear together or not at all. It takes a port other than
// 0, a fingerprint and at least one address; each of the last three rows takes away one of them.
TEST(PhoneTest, TheSecureAddressAndFingerprintOnlyWhileHttpsIsServed) {
  const std::string fp = "AB:CD:EF";
  struct Case {
    const char* name;
    int httpsPort;  // as served; 0: not (yet) listening
    std::string fingerprint;
    Addresses addresses;
    bool shown;
  } cases[] = {
      {"served", 8443, fp, fixed({"192.168.1.20", "10.0.0.5"}), true},
      {"not listening", 0, fp, fixed({"192.168.1.20"}), false},
      {"no certificate", 8443, "", fixed({"192.168.1.20"}), false},
      {"no address", 8443, fp, fixed({}), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server::Options opt;
    opt.Addresses = c.addresses;
    opt.ListenPort = 8484;
    // The port is given as a function, so the server can ask for it when a page is made. The
    // lambda keeps its own copy of the number.
    opt.HttpsPort = [port = c.httpsPort] { return port; };
    opt.TlsFingerprint = c.fingerprint;
    auto srv = server::New(std::move(opt));
    // The response is a temporary that ends with this statement, so the body is copied into a
    // string here.
    const std::string page(get(*srv, "/phone").Body());
    // Only the first address is offered over https, with the port the function returned and not
    // ListenPort.
    EXPECT_EQ(page.find("Secure address: <b>https://192.168.1.20:8443/</b>") != std::string::npos, c.shown);
    EXPECT_EQ(page.find("<div class=\"url fingerprint\">" + fp + "</div>") != std::string::npos, c.shown);
    EXPECT_TRUE(page.ends_with("</div></body></html>"));
  }
}

// Serve must return false for these paths, and its return value is what the loop checks, not the
// status: /qr.png has no text here and would be refused. HEAD is accepted where GET is, while POST
// gets 405.
TEST(PhoneTest, RoutesNeverWaitOnTheHub) {
  auto srv = newServer(fixed({"10.0.0.5"}), "");
  for (const char* path : {"/phone", "/qr.png", "/api/addresses"}) {
    httpd::Response w;
    EXPECT_FALSE(srv->Serve(request("GET", path), w)) << path;
  }
  EXPECT_EQ(get(*srv, "/phone", "", "HEAD").Status, 200);
  EXPECT_EQ(get(*srv, "/api/addresses", "", "POST").Status, 405);
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& png) {
  // A PNG opens with an 8-byte signature, then the IHDR chunk's length and type, 4 bytes each,
  // which puts the width at byte 16 and the height at byte 20. Hence the minimum of 24 bytes;
  // anything else gives {0, 0}, which no expected size equals.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // Reads four bytes, highest first: 00 00 02 00 gives 512. Without the casts a byte of 0x80 or
  // more could be sign-extended and spoil the higher bits.
  auto be = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {be(16), be(20)};
}

TEST(PhoneTest, QRImageDecodesToTheText) {
  // The lead is 16 characters long, so the whole text has exactly MaxQRText of them, the longest
  // the route accepts.
  const std::string longest = "http://x.local/?" + std::string(server::MaxQRText - 16, 'a');
  struct Case {
    const char* name;
    std::string query;
    std::string text;
  } cases[] = {
      {"dashboard URL", "text=http%3A%2F%2F192.168.1.20%3A8484%2F", "http://192.168.1.20:8484/"},
      {"first of two values", "text=http%3A%2F%2Fone%2F&text=http%3A%2F%2Ftwo%2F", "http://one/"},
      {"plus is a space", "other=1&text=a+b", "a b"},
      {"exactly the longest", "text=" + server::queryEscape(longest), longest},
  };
  auto srv = newServer(nullptr, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = get(*srv, "/qr.png", c.query);
    ASSERT_EQ(w.Status, 200) << w.Body();
    EXPECT_EQ(w.Header.Get("Content-Type"), "image/png");
    EXPECT_EQ(w.Header.Get("Cache-Control"), "no-cache");
    const std::string png(w.Body());
    // The image has the same pixel size whatever the length of the text, from "a b" up to the
    // longest.
    EXPECT_EQ(pngSize(png), std::make_pair(server::QRImagePixels, server::QRImagePixels));
    EXPECT_EQ(qrtest::decodeBytes(png, ".png"), c.text);
  }
}

// An empty query, an empty value, a bare name, another name, one character too many and a broken
// percent escape all get the same 400 answer.
TEST(PhoneTest, QRImageRefusesMissingOrOverlongText) {
  const std::string tooLong(server::MaxQRText + 1, 'a');
  auto srv = newServer(nullptr, "");
  for (const std::string& query :
       std::vector<std::string>{"", "text=", "text", "txt=abc", "text=" + tooLong, "text=%zz"}) {
    // Cut short so that a failure does not print the overlong text.
    SCOPED_TRACE(query.substr(0, 20));
    auto w = get(*srv, "/qr.png", query);
    EXPECT_EQ(w.Status, 400);
    EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(std::string(w.Body()), "{\"error\":\"text required\"}\n");
  }
}

TEST(PhoneTest, EncoderKeepsLevelMAndTheSmallestVersion) {
  struct Case {
    std::string text;
    int version;
  } cases[] = {
      {"HELLO", 1},                      // would fit level H in version 1: must stay M
      {"http://192.168.1.20:8484/", 2},  // 25 bytes: version 2 holds 26 at M
      {std::string(27, 'a'), 3},
      {std::string("a\0b", 3), 1},  // a NUL byte is data too
  };
  for (const auto& c : cases) {
    auto code = qr::Encode(c.text);
    ASSERT_TRUE(code.ok()) << code.error().Message();
    EXPECT_EQ(code->Level, 'M') << c.text;
    EXPECT_EQ(code->Version, c.version) << c.text;
    // A QR code of version v has 17 + 4v modules a side, so 21, 25 and 29 for versions 1 to 3;
    // Size also counts the quiet zone on both sides.
    EXPECT_EQ(code->Size, 17 + 4 * c.version + 2 * qr::Code::QuietZone);
    for (int i = 0; i < code->Size; ++i)  // the quiet zone is light all round
      ASSERT_FALSE(code->Dark(i, 0) || code->Dark(0, i) || code->Dark(i, code->Size - 1) ||
                   code->Dark(code->Size - 1, i));
  }
  // More bytes than the largest QR version holds at any level, so Encode must report an error with
  // a message.
  auto big = qr::Encode(std::string(3000, 'a'));
  ASSERT_FALSE(big.ok());
  EXPECT_FALSE(big.error().Message().empty());
}

}  // namespace
