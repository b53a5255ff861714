// The dashboard's TLS identity: certificates read from the household's files, with
// the reason when they cannot serve, and the one it makes for itself, checked with
// the openssl command line as a client would see them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "tls/identity.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::system_clock;

// What `openssl args...` writes to standard output; fails the test when it fails.
std::string openssl(const std::vector<std::string>& args) {
  testsupport::Process p("/usr/bin/openssl", args);
  const auto status = p.Wait(std::chrono::seconds(20));
  // On failure the report shows what openssl wrote to standard error. The function still returns
  // its output, so the caller's own checks run as well.
  EXPECT_EQ(status, 0) << p.Stderr();
  return p.Stdout();
}

void write(const std::string& path, const std::string& text) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before anything reads it. An existing file is replaced, which the tests use to damage and
  // restore files.
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TlsTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const { return dir_.File(name); }
  testsupport::TempDir dir_{"brasolo-tls"};
};

TEST_F(TlsTest, AMadeCertificateIsWhatOpensslReads) {
  const auto now = Clock::now();
  // Names and addresses go in as one list. The certificate must sort them into DNS and IP entries,
  // and its CN is the first of the list.
  auto id = tls::Make({"heating", "heating.local", "192.168.1.20", "::1"}, now, tls::kOwnDays);
  ASSERT_TRUE(id) << id.error().Message();
  write(file("cert.pem"), id->CertPem);
  const std::string text =
      openssl({"x509", "-in", file("cert.pem"), "-noout", "-text", "-fingerprint", "-sha256"});
  EXPECT_THAT(
      text, HasSubstr("DNS:heating, DNS:heating.local, IP Address:192.168.1.20, IP Address:0:0:0:0:0:0:0:1"));
  EXPECT_THAT(text, HasSubstr("Subject: O = Brasolo dashboard, CN = heating"));
  EXPECT_THAT(text, HasSubstr("CA:FALSE"));
  EXPECT_THAT(text, HasSubstr("TLS Web Server Authentication"));
  EXPECT_THAT(text, HasSubstr("sha256 Fingerprint=" + id->Fingerprint));
  // A SHA-256 digest has 32 bytes: 64 hex digits and 31 colons between them make 95.
  EXPECT_EQ(id->Fingerprint.size(), 95u);
  EXPECT_TRUE(id->SelfMade);
  // Dividing by 24.0 keeps the fraction of a day, and the check below lets the end lie up to a day
  // off.
  const auto days = std::chrono::duration_cast<std::chrono::hours>(id->NotAfter - now).count() / 24.0;
  EXPECT_NEAR(days, tls::kOwnDays, 1.0);

  // The key is the certificate's, and the pair reads back as it was made.
  write(file("key.pem"), id->KeyPem);
  // The public half derived from the key must equal the one inside the certificate, which shows
  // that they belong together.
  EXPECT_EQ(openssl({"pkey", "-in", file("key.pem"), "-pubout"}),
            openssl({"x509", "-in", file("cert.pem"), "-noout", "-pubkey"}));
  auto back = tls::LoadFiles(file("cert.pem"), file("key.pem"));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Fingerprint, id->Fingerprint);
  // A certificate holds its end in whole seconds, so both sides are compared as such.
  EXPECT_EQ(Clock::to_time_t(back->NotAfter), Clock::to_time_t(id->NotAfter));
  EXPECT_FALSE(back->SelfMade) << "files named by the household are theirs";
}

TEST_F(TlsTest, FilesThatCannotServeSayWhy) {
  auto a = tls::Make({"a"}, Clock::now(), 30);
  auto b = tls::Make({"b"}, Clock::now(), 30);
  ASSERT_TRUE(a && b);
  write(file("a.crt"), a->CertPem);
  write(file("a.key"), a->KeyPem);
  write(file("b.key"), b->KeyPem);
  write(file("junk"), "not a certificate\n");
  // Half of the text has lost its closing END line, so no whole certificate can be read from it.
  write(file("cut.crt"), a->CertPem.substr(0, a->CertPem.size() / 2));
  // A key under a passphrase: never asked for, so no key.
  openssl({"pkey", "-in", file("a.key"), "-aes256", "-passout", "pass:secret", "-out", file("locked.key")});
  struct Case {
    const char* cert;
    const char* key;
    const char* reason;
  };
  // Some reasons end in a space because a path in the temporary directory follows, others begin at
  // the file name because it comes before. The key given as certificate is sound PEM of the wrong
  // kind.
  const Case cases[] = {
      {"missing.crt", "a.key", "cannot read certificate "},
      {"a.crt", "missing.key", "cannot read key "},
      {"junk", "a.key", "junk holds no PEM certificate"},
      {"cut.crt", "a.key", "cut.crt holds no PEM certificate"},
      {"a.key", "a.key", "a.key holds no PEM certificate"},
      {"a.crt", "junk", "junk holds no unencrypted PEM private key"},
      {"a.crt", "locked.key", "locked.key holds no unencrypted PEM private key"},
      {"a.crt", "b.key", "b.key is not the key of certificate "},
  };
  for (const auto& c : cases) {
    auto id = tls::LoadFiles(file(c.cert), file(c.key));
    ASSERT_FALSE(id) << c.cert << " " << c.key;
    EXPECT_THAT(id.error().Message(), HasSubstr(c.reason)) << c.cert << " " << c.key;
  }
  // Besides naming the file, the message passes on the system's own reason.
  EXPECT_THAT(tls::LoadFiles(file("missing.crt"), file("a.key")).error().Message(),
              HasSubstr("No such file or directory"));
}

TEST_F(TlsTest, TheOwnCertificateIsKeptUntilItNearsItsEnd) {
  const std::string dir = dir_.Path().string();
  const auto start = Clock::now();
  bool made = false;
  // The last argument is an output: true when a certificate was made, false when the saved one was
  // kept.
  auto first = tls::OwnIdentity(dir, {"heating", "192.168.1.20"}, start, made);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(made);
  struct stat st {};
  ASSERT_EQ(stat(file("tls-key.pem").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is its owner's alone";
  EXPECT_EQ(read(file("tls-key.pem")), first->KeyPem);

  struct Case {
    const char* when;
    Clock::duration later;
    bool remade;
  };
  // The cases at 31 and 29 days enclose the point, about 30 days before the end, from which the
  // certificate is replaced.
  const Case cases[] = {
      {"next start", 1min, false},
      {"31 days before the end", 24h * (tls::kOwnDays - 31), false},
      {"29 days before the end", 24h * (tls::kOwnDays - 29), true},
      {"after the end", 24h * (tls::kOwnDays + 5), true},
  };
  for (const auto& c : cases) {
    // Each case starts from the first certificate.
    write(file("tls-cert.pem"), first->CertPem);
    write(file("tls-key.pem"), first->KeyPem);
    // The list lacks the address that the first certificate was made with, yet the early cases
    // expect no remake: a shorter list alone is no reason for one.
    auto again = tls::OwnIdentity(dir, {"heating"}, start + c.later, made);
    ASSERT_TRUE(again) << c.when;
    EXPECT_EQ(made, c.remade) << c.when;
    // Compares the certificates themselves, so that the flag and what really happened must agree.
    EXPECT_EQ(again->Fingerprint != first->Fingerprint, c.remade) << c.when;
    EXPECT_TRUE(again->SelfMade) << c.when;
  }

  // Damaged or half-saved files: a new certificate rather than none.
  for (const char* lost : {"tls-key.pem", "tls-cert.pem"}) {
    write(file("tls-cert.pem"), first->CertPem);
    write(file("tls-key.pem"), first->KeyPem);
    // The first 40 characters of the key hold no complete PEM block, so whichever file gets them
    // is unreadable while the other stays whole.
    write(file(lost), first->KeyPem.substr(0, 40));
    auto again = tls::OwnIdentity(dir, {"heating"}, start, made);
    ASSERT_TRUE(again) << lost;
    EXPECT_TRUE(made) << lost;
    // The pair on disk must work again too, not just the identity that was returned.
    EXPECT_TRUE(tls::LoadFiles(file("tls-cert.pem"), file("tls-key.pem"))) << lost;
  }
}

}  // namespace
