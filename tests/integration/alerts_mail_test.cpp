// Alerts by e-mail through Debian's aiosmtpd on loopback, in the test's own network
// namespace: a server that offers STARTTLS gets the alert; one that does not is
// never sent it in the clear.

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

constexpr int kPort = 2525;

class AlertMail : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    const std::string cert = dir_.File("cert.pem"), key = dir_.File("key.pem");
    testsupport::Process openssl(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                             "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"});
    ASSERT_EQ(openssl.Wait(20s), 0) << openssl.Stderr();
    tlsArgs_ = {"--tlscert", cert, "--tlskey", key};
  }

  // aiosmtpd printing every message it takes on its standard output.
  std::unique_ptr<testsupport::Process> server(bool tls) {
    std::vector<std::string> args = {"-u", "-m", "aiosmtpd",
                                     "-n", "-l", "127.0.0.1:" + std::to_string(kPort)};
    if (tls) args.insert(args.end(), tlsArgs_.begin(), tlsArgs_.end());
    auto p = std::make_unique<testsupport::Process>("/usr/bin/python3", args,
                                                    std::map<std::string, std::string>{}, true);
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      const int fd = testsupport::Dial("127.0.0.1", kPort);
      if (fd >= 0) {
        ::close(fd);
        return p;
      }
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "aiosmtpd did not start: " << p->Stderr();
    return p;
  }

  std::unique_ptr<alerts::Engine> engine() {
    alerts::Options o;
    o.Initial.Mail = {
        "smtp://127.0.0.1:" + std::to_string(kPort), "", "", "brasolo@house.lan", {"us@house.lan"}, true};
    o.Delivery = {3000ms, 1, 100ms};
    o.Logger = common::Logger([](std::string_view) {});
    return std::make_unique<alerts::Engine>(std::move(o));
  }

  // The e-mail target's last delivery, once there is one.
  static Json lastDelivery(alerts::Engine& e) {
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

TEST_F(AlertMail, SentOverStartTlsOnly) {
  struct Row {
    bool Tls;
    bool Delivered;
  } rows[] = {{true, true}, {false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Tls ? "STARTTLS offered" : "no STARTTLS");
    auto smtp = server(r.Tls);
    auto e = engine();
    alerts::Observation o;
    o.At = common::UnixMillisNow();
    o.Zones.push_back({"Nursery", false, false, 5.5, 20.0, false});
    e->Observe(o);
    const Json last = lastDelivery(*e);
    ASSERT_TRUE(last.is_object());
    EXPECT_EQ(last["ok"].get<bool>(), r.Delivered) << last.dump();
    e.reset();
    smtp->Signal(SIGTERM);
    smtp->Wait(5s);
    const std::string got = smtp->Stdout();
    EXPECT_EQ(got.find("Nursery is at 5.5") != std::string::npos, r.Delivered) << got;
    if (r.Delivered) {
      EXPECT_NE(got.find("Subject: Brasolo alert: Nursery is at 5.5"), std::string::npos) << got;
      EXPECT_NE(got.find("To: us@house.lan"), std::string::npos) << got;
    }
  }
}

}  // namespace
