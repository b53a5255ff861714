// HTTPS of the built program, with curl and the openssl command line as the
// household's tools: the certificate it makes for itself and one from the household's
// own CA, what happens when the files cannot serve, the redirect of pages, and the
// session cookie. Every test runs in a private network namespace with a LAN address of
// its own, so that a request can come from elsewhere than loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Process;

namespace {

constexpr const char* kLan = "192.168.81.1";

struct Run {
  int status = -1;
  std::string out, err;
};

Run run(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}) {
  Process p(program, args, env);
  Run r;
  r.status = p.Wait(20s).value_or(-1);
  r.out = p.Stdout();
  r.err = p.Stderr();
  return r;
}

Run curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-sS", "--max-time", "10"});
  return run("/usr/bin/curl", args);
}

// The SHA-256 fingerprint of a PEM certificate file, as openssl writes it.
std::string fingerprintOf(const std::string& pem) {
  const auto r = run("/usr/bin/openssl", {"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"});
  const auto eq = r.out.find('=');
  return eq == std::string::npos ? "" : r.out.substr(eq + 1, r.out.find('\n') - eq - 1);
}

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    networkReady_ = testsupport::AddVethLink("hs0", "hs1", {"192.168.81.1/24"});
  }
  void SetUp() override {
    if (!networkReady_) GTEST_SKIP() << "needs root for a private network namespace";
    hub_ = std::make_unique<testsupport::Sim>(std::vector<std::string>{}, 4242);
  }
  void TearDown() override { hub_.reset(); }

  // config.json with the hub and no extra ports, and `more` members.
  void WriteConfig(const std::string& more) const {
    std::ofstream(data_ / "config.json") << R"({"hubHost":"127.0.0.1","extraPorts":[])" << more << "}";
  }
  std::map<std::string, std::string> Env() const {
    return {{"QUILMO_DATA", data_.string()},
            {"QUILMO_NAME_URL", "\x01unset"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brasolo-test-bus"}};
  }
  std::unique_ptr<Process> Start() {
    auto p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{}, Env());
    EXPECT_TRUE(p->WaitFor("dashboard on")) << p->Stderr();
    return p;
  }
  // The fingerprint the program logged for its HTTPS port; empty when it logged none.
  static std::string LoggedFingerprint(Process& p) {
    auto line = p.WaitFor("https on port 8443", 5s);
    if (!line) return "";
    return line->substr(line->rfind(' ') + 1);
  }
  std::string Data(const std::string& name) const { return (data_ / name).string(); }

  static inline bool networkReady_ = false;
  testsupport::TempDir tmp_{"brasolo-https"};
  fs::path data_ = tmp_.Path();
  std::unique_ptr<testsupport::Sim> hub_;
};

TEST_F(HttpsTest, AMadeCertificateServesTheSameDashboard) {
  WriteConfig(R"(,"httpsPort":8443)");
  std::string fingerprint;
  {
    auto p = Start();
    fingerprint = LoggedFingerprint(*p);
    EXPECT_THAT(p->Stderr(), HasSubstr("https: made a certificate valid until "));
    EXPECT_EQ(fingerprint, fingerprintOf(Data("tls-cert.pem")));
    struct stat st {};
    ASSERT_EQ(stat(Data("tls-key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The certificate as its own CA: every name it was made for checks out.
    const std::string host = [] {
      char name[256] = {};
      gethostname(name, sizeof name - 1);
      return std::string(name);
    }();
    // The names: this machine's, the memorable address of the phone page (by default
    // quilmo.local), and the LAN address.
    for (const std::string& name :
         {std::string("localhost"), std::string(kLan), host, host + ".local", std::string("quilmo.local")}) {
      const std::string url = "https://" + name + ":8443/api/config";
      auto r = curl({"--cacert", Data("tls-cert.pem"), "--resolve", name + ":8443:127.0.0.1", "-o",
                     "/dev/null", "-w", "%{http_code}", url});
      EXPECT_EQ(r.out, "200") << name << ": " << r.err;
    }

    // The page: the same headers as on the plain port, compressed, and no HSTS for a
    // certificate no browser knows.
    auto page = curl({"--cacert", Data("tls-cert.pem"), "--compressed", "-D", "-", "-o", "/dev/null",
                      "https://localhost:8443/"});
    for (const char* field : {"Content-Security-Policy: default-src 'self'", "X-Frame-Options: DENY",
                              "X-Content-Type-Options: nosniff", "Content-Encoding: gzip"})
      EXPECT_THAT(page.out, HasSubstr(field));
    EXPECT_THAT(page.out, Not(HasSubstr("Strict-Transport-Security")));

    // The fingerprint where the household looks for it.
    auto hostReport = curl({"--cacert", Data("tls-cert.pem"), "https://localhost:8443/api/host"});
    EXPECT_THAT(hostReport.out, HasSubstr(R"("https":{"port":8443,"fingerprint":")" + fingerprint +
                                          R"(","selfMade":true,"expires":")"));
    auto phone = curl({"http://127.0.0.1:8484/phone"});
    EXPECT_THAT(phone.out, HasSubstr(fingerprint));
    EXPECT_THAT(phone.out, HasSubstr("https://" + std::string(kLan) + ":8443/"));

    // The event stream over TLS: its first events, as they come.
    auto events = curl(
        {"--cacert", Data("tls-cert.pem"), "-N", "--max-time", "3", "https://localhost:8443/api/events"});
    EXPECT_THAT(events.out, HasSubstr("retry: 2000"));
    EXPECT_THAT(events.out, HasSubstr("event: status"));
  }
  // The next start keeps it.
  auto again = Start();
  EXPECT_EQ(LoggedFingerprint(*again), fingerprint);
  EXPECT_THAT(again->Stderr(), Not(HasSubstr("made a certificate")));
}

TEST_F(HttpsTest, TheHouseholdsOwnCertificateAndChain) {
  // A test CA and a certificate it signs for a house name, as a household would make them.
  const std::string ca = Data("ca.pem"), caKey = Data("ca.key"), key = Data("dash.key"),
                    csr = Data("dash.csr"), cert = Data("dash.pem"), chain = Data("chain.pem"),
                    ext = Data("ext.cnf");
  std::ofstream(ext) << "subjectAltName=DNS:dash.home.arpa,IP:127.0.0.1\n";
  const std::string ssl = "/usr/bin/openssl";
  ASSERT_EQ(run(ssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                      "-keyout", caKey, "-out", ca, "-days", "30", "-subj", "/CN=Test House CA"})
                .status,
            0);
  ASSERT_EQ(
      run(ssl, {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=dash"})
          .status,
      0);
  ASSERT_EQ(run(ssl, {"x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert,
                      "-days", "30", "-extfile", ext})
                .status,
            0);
  {
    std::ifstream a(cert), b(ca);
    std::ofstream(chain) << a.rdbuf() << b.rdbuf();
  }
  WriteConfig(R"(,"httpsPort":8443,"tlsCert":")" + chain + R"(","tlsKey":")" + key + "\"");
  auto p = Start();
  EXPECT_EQ(LoggedFingerprint(*p), fingerprintOf(cert));
  auto r = curl({"--cacert", ca, "--resolve", "dash.home.arpa:8443:127.0.0.1", "-o", "/dev/null", "-w",
                 "%{http_code}", "https://dash.home.arpa:8443/api/status"});
  EXPECT_EQ(r.out, "200") << r.err;
  auto host = curl({"--cacert", ca, "https://127.0.0.1:8443/api/host"});
  EXPECT_THAT(host.out, HasSubstr(R"("selfMade":false)"));
  EXPECT_FALSE(fs::exists(Data("tls-cert.pem"))) << "nothing made when the household gives its own";
}

TEST_F(HttpsTest, FilesThatCannotServeLeavePlainHttpServing) {
  auto made = run("/usr/bin/openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", Data("k.pem"), "-out", Data("c.pem"), "-days", "3", "-subj", "/CN=x"});
  ASSERT_EQ(made.status, 0);
  struct Case {
    std::string files;
    std::string logged;
  };
  const Case cases[] = {
      {R"(,"tlsCert":")" + Data("c.pem") + R"(","tlsKey":")" + Data("nowhere.pem") + "\"",
       "https: off: cannot read key " + Data("nowhere.pem") + ": No such file or directory"},
      {R"(,"tlsCert":")" + Data("k.pem") + R"(","tlsKey":")" + Data("k.pem") + "\"",
       "https: off: certificate " + Data("k.pem") + " holds no PEM certificate"},
      {R"(,"tlsCert":")" + Data("c.pem") + "\"",
       R"(https: off: "tlsCert" and "tlsKey" in config.json must be given together)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    WriteConfig(R"(,"httpsPort":8443)" + c.files);
    auto p = Start();
    EXPECT_THAT(p->Stderr(), HasSubstr(c.logged));
    auto plain = curl({"-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:8484/api/config"});
    EXPECT_EQ(plain.out, "200");
    EXPECT_EQ(curl({"-k", "https://127.0.0.1:8443/"}).status, 7) << "nothing listens there";
  }
}

TEST_F(HttpsTest, PagesGoToHttpsWhenAskedExceptFromLoopback) {
  struct Case {
    bool redirect;
    std::string url;
    std::string want;  // status and Location
  };
  const std::string lan = "http://" + std::string(kLan) + ":8484";
  const Case cases[] = {
      {true, lan + "/phone?x=1", "302 https://192.168.81.1:8443/phone?x=1"},
      {true, lan + "/api/status", "200 "},
      {true, "http://127.0.0.1:8484/", "200 "},
      {false, lan + "/", "200 "},
  };
  for (bool redirect : {false, true}) {
    WriteConfig(std::string(R"(,"httpsPort":8443,"httpsRedirect":)") + (redirect ? "true" : "false"));
    auto p = Start();
    for (const auto& c : cases) {
      if (c.redirect != redirect) continue;
      auto r = curl({"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}", c.url});
      EXPECT_EQ(r.out, c.want) << c.url << (redirect ? " redirect on" : " redirect off");
    }
  }
}

TEST_F(HttpsTest, TheSessionCookieIsSecureOnHttpsOnly) {
  WriteConfig(R"(,"httpsPort":8443,"access":"all")");
  auto pw = run("/bin/sh", {"-c", "printf 'warm-house-42\\n' | \"$0\" passwd", QUILMO_BIN}, Env());
  ASSERT_EQ(pw.status, 0) << pw.err;
  auto p = Start();
  struct Case {
    std::string url;
    bool secure;
  };
  const Case cases[] = {{"http://127.0.0.1:8484/signin", false}, {"https://localhost:8443/signin", true}};
  for (const auto& c : cases) {
    auto r = curl({"--cacert", Data("tls-cert.pem"), "-D", "-", "-o", "/dev/null", "--data",
                   "password=warm-house-42&next=%2F", c.url});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Set-Cookie: brasolo_session=[^\r\n]*")))
        << r.out << r.err;
    EXPECT_EQ(m.str().ends_with("; Secure"), c.secure) << m.str();
  }
}

}  // namespace
