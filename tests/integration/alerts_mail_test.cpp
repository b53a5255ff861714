// Alerts by e-mail through Debian's aiosmtpd on loopback, in the test's own network
// namespace: a server that offers STARTTLS gets the alert; one that does not is
// never sent it in the clear; one that wants a password gets the right one.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "alerts/alerts.hpp"
#include "common/clock.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using jsonc::Json;

// Starts an SMTP server process on a fixed loopback port, lets an alerts engine mail it about a
// zone that is too cold, and reads what the server prints to see what arrived. SetUp makes the
// certificate first because the TLS servers need its files. The server must be listening before
// the engine observes anything, since engine() allows a single delivery attempt. Tests then
// compare the server's output with the engine's own record of its last delivery.
constexpr int kPort = 2525;

// The server's next line holding `part`, or "" when none comes within the limit.
std::string lineWith(testsupport::Process& smtp, const std::string& part) {
  // Lines that do not match are consumed and lost to later calls, so a test must look for lines in
  // the order they are printed. A single read waits at most 1 s, which lets the loop notice its 10
  // s limit even when the server is silent.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;)
    if (auto line = smtp.NextOutLine(1s); line && line->find(part) != std::string::npos) return *line;
  return "";
}

class AlertMail : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    const std::string cert = dir_.File("cert.pem"), key = dir_.File("key.pem");
    testsupport::Process openssl(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                             "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"});
    // The files must be complete before a server loads them, so the test stops here if openssl
    // fails or takes too long.
    ASSERT_EQ(openssl.Wait(20s), 0) << openssl.Stderr();
    // serverWithAuth picks the two paths out by position, 1 and 3, so the order here matters.
    tlsArgs_ = {"--tlscert", cert, "--tlskey", key};
  }

  // aiosmtpd printing every message it takes on its standard output.
  std::unique_ptr<testsupport::Process> server(bool tls) {
    // The -u flag makes Python write its output unbuffered; otherwise lines could stay in its
    // buffer while lineWith waits for them.
    std::vector<std::string> args = {"-u", "-m", "aiosmtpd",
                                     "-n", "-l", "127.0.0.1:" + std::to_string(kPort)};
    if (tls) args.insert(args.end(), tlsArgs_.begin(), tlsArgs_.end());
    auto p = std::make_unique<testsupport::Process>("/usr/bin/python3", args,
                                                    std::map<std::string, std::string>{}, true);
    // A started process is not yet a listening one, so this tries to connect every 50 ms and
    // closes the probe as soon as one succeeds.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      const int fd = testsupport::Dial("127.0.0.1", kPort);
      if (fd >= 0) {
        ::close(fd);
        return p;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "aiosmtpd did not start: " << p->Stderr();
    // The failure is already recorded, and returning the process keeps the caller from getting a
    // null pointer.
    return p;
  }

  // A server that takes mail only from a user who has signed in, after STARTTLS.
  std::unique_ptr<testsupport::Process> serverWithAuth(const std::string& user, const std::string& password) {
    auto p = std::make_unique<testsupport::Process>(
        "/usr/bin/python3",
        std::vector<std::string>{TEST_SOURCE_DIR "/support/smtp_auth.py", std::to_string(kPort), tlsArgs_[1],
                                 tlsArgs_[3], user, password},
        std::map<std::string, std::string>{}, true);
    // This server announces itself, so its line is awaited instead of probing the port. The line
    // is consumed here and will not confuse later searches.
    EXPECT_NE(lineWith(*p, "READY"), "") << p->Stderr();
    return p;
  }

  std::unique_ptr<alerts::Engine> engine(std::string user = "", std::string password = "") {
    alerts::Options o;
    o.Initial.Mail = {"smtp://127.0.0.1:" + std::to_string(kPort),
                      std::move(user),
                      std::move(password),
                      "brasolo@house.lan",
                      {"us@house.lan"},
                      true};
    // With one attempt the first result is final, so a refused delivery shows up without waiting
    // for retries.
    o.Delivery = {3000ms, 1, 100ms};
    o.Logger = common::Logger([](std::string_view) {});
    return std::make_unique<alerts::Engine>(std::move(o));
  }

  // The e-mail target's last delivery, once there is one.
  static Json lastDelivery(alerts::Engine& e) {
    // Waits up to 200 times 25 ms, about 5 s. If nothing is recorded the null result fails the
    // callers' is_object check.
    for (int i = 0; i < 200; ++i) {
      Json last = e.SettingsJson()["targets"][0]["last"];
      if (last.is_object()) return last;
      std::this_thread::sleep_for(25ms);
    }
    return nullptr;
  }

  testsupport::TempDir dir_{"brasolo-mail"};
  std::vector<std::string> tlsArgs_;
};

// A zone with a target of 20 whose temperature alone varies: 5.5 begins a frost alert and 19 ends
// it.
alerts::Observation nursery(double temp) {
  alerts::Observation o;
  o.At = common::UnixMillisNow();
  o.Zones.push_back({"Nursery", false, false, temp, 20.0, false});
  return o;
}

TEST_F(AlertMail, AlertAndItsEndOverStartTls) {
  auto smtp = server(true);
  auto e = engine();
  e->Observe(nursery(5.5));
  // The headers in the order they are written.
  EXPECT_NE(lineWith(*smtp, "To: us@house.lan"), "");
  EXPECT_NE(lineWith(*smtp, "Subject: Brasolo alert: Nursery is at 5.5"), "");
  // The server prints the mail before the engine has recorded the outcome, so the record is polled
  // and not read once.
  const Json last = lastDelivery(*e);
  ASSERT_TRUE(last.is_object());
  EXPECT_TRUE(last["ok"].get<bool>()) << last.dump();
  e->Observe(nursery(19));
  EXPECT_NE(lineWith(*smtp, "Subject: Brasolo: resolved: Nursery is above the frost limit again"), "");
}

TEST_F(AlertMail, NeverSentInTheClear) {
  auto smtp = server(false);
  auto e = engine();
  e->Observe(nursery(5.5));
  const Json last = lastDelivery(*e);
  ASSERT_TRUE(last.is_object());
  EXPECT_FALSE(last["ok"].get<bool>()) << last.dump();
  // The engine goes first so that nothing more can be sent, then the server is stopped and waited
  // for, so the output searched below is all it will print.
  e.reset();
  smtp->Signal(SIGTERM);
  smtp->Wait(5s);
  // The zone name stands in the subject as well as being the alert's topic, so finding it anywhere
  // would mean the message had been handed over.
  EXPECT_EQ(smtp->Stdout().find("Nursery"), std::string::npos) << smtp->Stdout();
}

TEST_F(AlertMail, SignsInWithTheUserAndPasswordOnly) {
  const struct {
    const char* Password;
    bool Taken;
  } cases[] = {{"correct horse", true}, {"wrong", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Password);
    // The server expects the same password in both rounds and the engine's varies. Each round has
    // its own server, so the output of one cannot satisfy the other.
    auto smtp = serverWithAuth("alerts@house.lan", "correct horse");
    auto e = engine("alerts@house.lan", c.Password);
    e->Observe(nursery(5.5));
    // The server's own verdict on the sign-in is read first, so a failure here can be told from
    // one in delivering the message.
    EXPECT_NE(lineWith(*smtp, c.Taken ? " ok" : " refused"), "") << smtp->Stderr();
    const Json last = lastDelivery(*e);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["ok"].get<bool>(), c.Taken) << last.dump();
    e.reset();
    smtp->Signal(SIGTERM);
    // Besides completing the output, this frees the fixed port for the next round's server.
    smtp->Wait(10s);
    const std::string out = smtp->Stdout();
    // Checks both directions: the message must be there after a good sign-in and must be absent
    // after a refused one.
    EXPECT_EQ(out.find("MESSAGE alerts@house.lan") != std::string::npos, c.Taken) << out;
  }
}

}  // namespace
