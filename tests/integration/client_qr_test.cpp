// The phone link end to end: the built dashboard on a machine with a LAN address,
// `quilmo qr` printing the code in the terminal, /phone and /qr.png over real
// sockets, each code read back by a real decoder. Runs in a private network
// namespace with one link of its own (whose other end is in the same namespace,
// so nothing can leave it); the hub simulator answers on 127.0.0.1, so the
// dashboard never sweeps the link.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/qr_decode.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

class ClientQRTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    networkReady_ = testsupport::AddVethLink("cq0", "cq1", {"192.168.77.5/24"});
  }
  void SetUp() override {
    if (!networkReady_) GTEST_SKIP() << "needs root for a private network namespace";
    std::ofstream(data_ / "config.json") << R"({"hubHost": "127.0.0.1", "hubPort": 4242, "extraPorts": []})";
    hub_ = std::make_unique<testsupport::Sim>(std::vector<std::string>{}, 4242);
  }
  void TearDown() override { hub_.reset(); }
  std::map<std::string, std::string> Env() const {
    return {{"QUILMO_DATA", data_.string()}, {"QUILMO_NAME_URL", "-"}};
  }
  std::unique_ptr<Process> StartDashboard(std::vector<std::string> args = {}) {
    auto p = std::make_unique<Process>(QUILMO_BIN, args, Env());
    EXPECT_TRUE(p->WaitFor("dashboard on")) << p->Stderr();
    return p;
  }
  // Runs `quilmo <args>`; returns the exit status and standard output.
  std::pair<int, std::string> Client(const std::vector<std::string>& args) {
    Process p(QUILMO_BIN, args, Env());
    auto status = p.Wait(15s);
    EXPECT_EQ(p.Stderr(), "");
    return {status.value_or(-1), p.Stdout()};
  }
  // The URL under the code and the text the code decodes to, from `qr` output.
  static std::pair<std::string, std::string> Read(const std::string& out) {
    const std::string hint = "\n  Point your phone's camera at the code, then \"Add to Home Screen\".\n\n";
    if (!out.starts_with("\n") || !out.ends_with(hint)) return {};
    const std::string rest = out.substr(1, out.size() - 1 - hint.size());
    const auto cut = rest.rfind("\n\n  ");
    if (cut == std::string::npos) return {};
    const std::string code = rest.substr(0, cut + 1), url = rest.substr(cut + 4);
    return {url, qrtest::decodeBytes(qrtest::pgm(qrtest::modulesOfText(code, true), 4), ".pgm")};
  }

  static inline bool networkReady_ = false;
  testsupport::TempDir tmp_{"brasolo-clientqr"};
  fs::path data_ = tmp_.Path();
  std::unique_ptr<testsupport::Sim> hub_;
};

TEST_F(ClientQRTest, TerminalCodeOpensTheDashboard) {
  auto dash = StartDashboard();
  for (const char* cmd : {"qr", "phone"}) {
    auto [status, out] = Client({cmd});
    ASSERT_EQ(status, 0) << cmd;
    EXPECT_EQ(Read(out), std::make_pair(std::string("http://192.168.77.5:8484/"),
                                        std::string("http://192.168.77.5:8484/")))
        << out;
  }
  auto [status, out] = Client({"status"});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.ends_with("\ndashboard:  http://192.168.77.5:8484/\n")) << out;
}

TEST_F(ClientQRTest, PortFlagBeforeTheSubcommand) {
  auto dash = StartDashboard({"-port", "9000"});
  auto [status, out] = Client({"-port", "9000", "qr"});
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Read(out).second, "http://192.168.77.5:9000/");

  Process after(QUILMO_BIN, {"qr", "-port", "9000"}, Env());
  EXPECT_EQ(after.Wait(15s), 1);
  EXPECT_EQ(after.Stderr(), "Brasolo is not running on http://localhost:8484\n");
}

TEST_F(ClientQRTest, PhonePageAndItsImage) {
  auto dash = StartDashboard();
  auto page = testsupport::Get(8484, "/phone");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  const std::string img = "<img src=\"/qr.png?text=http%3A%2F%2F192.168.77.5%3A8484%2F\"";
  ASSERT_NE(page->body.find(img), std::string::npos) << page->body;
  EXPECT_EQ(page->body.find("Or type"), std::string::npos) << "QUILMO_NAME_URL is \"-\"";

  auto png = testsupport::Get(8484, "/qr.png?text=http%3A%2F%2F192.168.77.5%3A8484%2F");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  EXPECT_EQ(png->Header("content-type"), "image/png");
  EXPECT_EQ(qrtest::decodeBytes(png->body, ".png"), "http://192.168.77.5:8484/");

  auto addresses = testsupport::Get(8484, "/api/addresses");
  ASSERT_TRUE(addresses);
  EXPECT_EQ(addresses->body,
            R"({"urls":["http://192.168.77.5:8484/"],"primary":"http://192.168.77.5:8484/","nameUrl":""})"
            "\n");
}

}  // namespace
