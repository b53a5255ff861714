// The transport's HTTPS listeners, with curl as the client: the same answers as on
// the plain ports, requests marked as having come over TLS, unusable keys refused
// before anything listens, and handshakes that never finish dropped in time without
// holding up anyone else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "httpd/transport.hpp"
#include "support/http_conn.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "tls/identity.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// "/big": 200 kB that compress; anything else: whether the request came over TLS.
class EchoService : public httpd::Service {
 public:
  const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override {
    w.Header.Set("Content-Type", "text/plain");
    if (r.Path == "/big") {
      std::string body;
      for (int i = 0; body.size() < 200000; ++i) body += "line " + std::to_string(i) + "\n";
      w.Compress = true;
      w.SetBody(std::move(body));
    } else {
      w.SetBody(std::string("tls=") + (r.Tls ? "yes" : "no") + "\n");
    }
    return nullptr;
  }
};

struct Curl {
  int status = -1;
  std::string out, err;
};

Curl curl(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-sS", "--max-time", "10"};
  all.insert(all.end(), args.begin(), args.end());
  testsupport::Process p("/usr/bin/curl", all);
  Curl c;
  c.status = p.Wait(15s).value_or(-1);
  c.out = p.Stdout();
  c.err = p.Stderr();
  return c;
}

class HttpdTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    auto id = tls::Make({"localhost", "127.0.0.1"}, std::chrono::system_clock::now(), 30);
    ASSERT_TRUE(id) << id.error().Message();
    id_ = *id;
    std::ofstream(ca()) << id_.CertPem;
  }
  std::string ca() const { return dir_.File("ca.pem"); }

  // A transport with a plain and an HTTPS listener on loopback.
  void start(std::chrono::milliseconds headerTimeout = 10s) {
    httpd::TransportOptions opt{std::make_shared<EchoService>()};
    opt.ReadHeaderTimeout = headerTimeout;
    srv_ = std::make_unique<httpd::Transport>(std::move(opt));
    auto plain = srv_->Listen("127.0.0.1", 0);
    auto secure = srv_->ListenTls("127.0.0.1", 0, {id_.CertPem, id_.KeyPem});
    ASSERT_TRUE(plain && secure);
    plainPort_ = srv_->BoundPort(*plain);
    tlsPort_ = srv_->BoundPort(*secure);
    srv_->Serve(*plain);
    srv_->Serve(*secure);
  }
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(tlsPort_) + path;
  }

  testsupport::TempDir dir_{"brasolo-httpd-tls"};
  tls::Identity id_;
  std::unique_ptr<httpd::Transport> srv_;
  int plainPort_ = 0, tlsPort_ = 0;
};

TEST_F(HttpdTlsTest, ServesOverTlsAndSaysSo) {
  start();
  auto secure = curl({"--cacert", ca(), url("/")});
  EXPECT_EQ(secure.status, 0) << secure.err;
  EXPECT_EQ(secure.out, "tls=yes\n");
  auto plain = curl({"http://127.0.0.1:" + std::to_string(plainPort_) + "/"});
  EXPECT_EQ(plain.out, "tls=no\n");

  // Several requests on one connection, a long answer compressed or not.
  const std::string big = dir_.File("big");
  const std::string sizes = "%{num_connects} %{size_download}\n";
  auto kept = curl({"--cacert", ca(), "-o", big, "-w", sizes, url("/big"), "--next", "--cacert", ca(),
                    "--compressed", "-o", big + ".gz", "-w", sizes, url("/big")});
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(std::filesystem::file_size(big), std::filesystem::file_size(big + ".gz"));
  // The first whole on a connection of its own, the second on the same, compressed.
  EXPECT_THAT(kept.out, testing::MatchesRegex("1 2[0-9]{5}\n0 [0-9]{4,5}\n"));

  // Names the certificate does not carry, and an unknown issuer, are the client's to refuse.
  auto other =
      curl({"--cacert", ca(), "--resolve", "heating.example:" + std::to_string(tlsPort_) + ":127.0.0.1",
            "https://heating.example:" + std::to_string(tlsPort_) + "/"});
  EXPECT_EQ(other.status, 60) << other.err;
  auto unknown = curl({url("/")});
  EXPECT_EQ(unknown.status, 60) << unknown.err;
}

TEST_F(HttpdTlsTest, UnusableKeysOpenNothing) {
  auto other = tls::Make({"other"}, std::chrono::system_clock::now(), 30);
  ASSERT_TRUE(other);
  struct Case {
    const char* name;
    httpd::TlsKeys keys;
    const char* reason;
  };
  const Case cases[] = {
      {"no certificate", {"junk", id_.KeyPem}, "tls: certificate: "},
      {"no key", {id_.CertPem, "junk"}, "tls: key: "},
      {"another's key", {id_.CertPem, other->KeyPem}, "tls: "},
  };
  httpd::Transport srv({std::make_shared<EchoService>()});
  for (const auto& c : cases) {
    auto id = srv.ListenTls("127.0.0.1", 0, c.keys);
    ASSERT_FALSE(id) << c.name;
    EXPECT_THAT(id.error().Message(), HasSubstr(c.reason)) << c.name;
  }
  EXPECT_EQ(srv.BoundPort(0), -1) << "nothing was opened";
}

TEST_F(HttpdTlsTest, HandshakesThatNeverFinishAreDroppedWithoutHoldingOthersUp) {
  start(1000ms);
  struct Case {
    const char* name;
    std::string sends;
    std::chrono::milliseconds atLeast, atMost;
  };
  const Case cases[] = {
      {"silent", "", 900ms, 2500ms},
      // The first bytes of a ClientHello record, and then nothing.
      {"half a hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 900ms, 2500ms},
      // Not TLS at all: refused at once.
      {"plain HTTP", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 0ms, 500ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::Conn stuck("127.0.0.1", tlsPort_);
    ASSERT_TRUE(stuck.ok());
    const auto begin = Clock::now();
    if (!c.sends.empty()) {
      ASSERT_TRUE(stuck.Send(c.sends));
    }
    // Meanwhile others are served at once.
    auto other = curl({"--cacert", ca(), url("/")});
    EXPECT_EQ(other.out, "tls=yes\n") << other.err;
    EXPECT_TRUE(stuck.ClosedWithin(4s));
    const auto took = Clock::now() - begin;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
  }
}

}  // namespace
