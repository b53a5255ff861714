// `quilmo status` and `quilmo qr` as a user runs them, against the built dashboard
// and the hub simulator on 127.0.0.1, inside a private network namespace (so the
// fixed ports are free and nothing leaves the machine). The namespace has no LAN
// address, so the dashboard line is empty and `qr` has nothing to show.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "auth/password.hpp"
#include "common/json.hpp"
#include "support/client_fake_http.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

constexpr int hubPort = 4242;

class ClientStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    std::ofstream(data_ / "config.json") << R"({"hubHost": "127.0.0.1", "hubPort": 4242, "extraPorts": []})";
  }
  void TearDown() override {}
  std::map<std::string, std::string> Env() const {
    return {{"QUILMO_DATA", data_.string()}, {"QUILMO_NAME_URL", "\x01unset"}};
  }
  std::unique_ptr<testsupport::Sim> StartHub(const std::vector<std::string>& extra) {
    return std::make_unique<testsupport::Sim>(extra, hubPort);
  }
  std::unique_ptr<Process> StartDashboard(std::vector<std::string> args = {}) {
    auto p = std::make_unique<Process>(QUILMO_BIN, args, Env());
    EXPECT_TRUE(p->WaitFor("dashboard on")) << p->Stderr();
    return p;
  }
  struct Run {
    int status;
    std::string out, err;
  };
  Run Client(const std::vector<std::string>& args) {
    Process p(QUILMO_BIN, args, Env());
    auto status = p.Wait(15s);
    return {status.value_or(-1), p.Stdout(), p.Stderr()};
  }
  // Runs `status` until its hub line is `want` (the search runs in the background).
  Run StatusUntil(const std::vector<std::string>& args, const std::string& want) {
    Run r;
    for (int i = 0; i < 100; ++i) {
      r = Client(args);
      if (r.out.starts_with(want)) break;
      std::this_thread::sleep_for(100ms);
    }
    return r;
  }

  testsupport::TempDir tmp_{"brasolo-client"};
  fs::path data_ = tmp_.Path();
};

const std::string notRunning8484 = "Brasolo is not running on http://localhost:8484";

TEST_F(ClientStatusTest, HubFoundAndThePortFlag) {
  auto hub = StartHub({"--firmware", "7.5"});
  auto dash = StartDashboard({"-port", "9000"});
  const std::string found = "hub:        127.0.0.1 (firmware 7.5)\n";

  // The flag before the command or after it.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-port", "9000", "status"}, {"--port=9000", "status"}, {"status", "-port", "9000"}}) {
    auto r = StatusUntil(args, found);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, found + "dashboard:  \n") << "no LAN address in this namespace";
    EXPECT_EQ(r.err, "");
  }

  // After qr the flag is an ignored argument: the configured port (8484) is asked,
  // where nothing runs.
  {
    auto r = Client({"qr", "-port", "9000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(notRunning8484)) << r.err;
  }
  // Running but without a LAN address: qr has nothing to show.
  auto r = Client({"-port", "9000", "qr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Brasolo on http://localhost:9000 has no home-network address to offer a phone\n");
}

// In every access mode the command line of this machine gets in, by the token the
// dashboard keeps in the data folder; without it, a mode that locks reading turns
// it away.
TEST_F(ClientStatusTest, EveryAccessModeLetsThisMachinesCommandLineIn) {
  ASSERT_FALSE(auth::SetPassword(data_.string(), "household-password"));
  auto hub = StartHub({"--firmware", "7.5"});
  const std::string found = "hub:        127.0.0.1 (firmware 7.5)\n";
  for (const char* mode : {"open", "changes", "all"}) {
    SCOPED_TRACE(mode);
    std::ofstream(data_ / "config.json")
        << R"({"hubHost": "127.0.0.1", "hubPort": 4242, "extraPorts": [], "access": ")" << mode << R"("})";
    auto dash = StartDashboard();
    auto r = StatusUntil({"status"}, found);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, found + "dashboard:  \n");
    if (std::string(mode) == "all") {
      fs::remove(data_ / "cli-token");
      r = Client({"status"});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("HTTP 401: {\"error\":\"sign-in required\"}"), std::string::npos) << r.err;
    }
    dash->Signal(SIGTERM);
    EXPECT_TRUE(dash->Wait());
  }
}

TEST_F(ClientStatusTest, HubNotFound) {
  // The one case without a configured hub: a hub client with an address never
  // forgets it, so "not found" needs none. With only loopback in this namespace
  // the search has nothing to sweep and gives up at once.
  std::ofstream(data_ / "config.json") << R"({"extraPorts": []})";
  auto dash = StartDashboard();
  ASSERT_TRUE(dash->WaitFor("discovery: no Quilmo found on the local network"));
  auto r = Client({"status"});
  EXPECT_EQ(r.status, 3) << "no hub found yet";
  EXPECT_EQ(r.out, "hub:        not found (no Quilmo found on the local network)\ndashboard:  \n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ClientStatusTest, NothingRunning) {
  auto r = Client({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(notRunning8484 + " (Get \"http://localhost:8484/api/hub\": ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(")\n  check: systemctl status quilmo\n")) << r.err;

  for (const char* cmd : {"qr", "phone"}) {
    r = Client({cmd});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, notRunning8484 + "\n");
  }
}

// What a script reads of each state, in both forms: the hub answering, stopped
// (refusing) and back, and a command line status cannot follow.
TEST_F(ClientStatusTest, ExitStatusOfEachState) {
  std::ofstream(data_ / "config.json")
      << R"({"hubHost": "127.0.0.1", "hubPort": 4242, "extraPorts": [], "historyPollMs": 200})";
  auto hub = StartHub({"--firmware", "7.5"});
  auto dash = StartDashboard();
  const std::string found = "hub:        127.0.0.1 (firmware 7.5)";

  auto r = StatusUntil({"status"}, found + "\n");
  EXPECT_EQ(r.status, 0) << r.out;
  r = Client({"status", "--json"});
  EXPECT_EQ(r.status, 0);
  auto j = jsonc::Json::parse(r.out);
  EXPECT_EQ(j["state"], "ok") << r.out;
  EXPECT_EQ(j["host"], "127.0.0.1");
  ASSERT_TRUE(j["collectionAgeSeconds"].is_number()) << r.out;
  EXPECT_LT(j["collectionAgeSeconds"].get<double>(), 5);

  hub.reset();  // the hub stops: the next poll fails
  r = StatusUntil({"status"}, found + ", not answering");
  EXPECT_EQ(r.status, 4) << r.out;
  r = Client({"--json", "status"});
  EXPECT_EQ(r.status, 2) << "-json belongs to status";
  r = Client({"status", "-json"});
  EXPECT_EQ(r.status, 4);
  j = jsonc::Json::parse(r.out);
  EXPECT_EQ(j["state"], "not answering") << r.out;
  EXPECT_TRUE(j["error"].is_string()) << r.out;
  EXPECT_TRUE(j["collectionAgeSeconds"].is_number()) << "the last good collection is still known";

  hub = StartHub({"--firmware", "7.5"});
  r = StatusUntil({"status"}, found + "\n");
  EXPECT_EQ(r.status, 0) << r.out;

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"status", "--jsn"}, {"status", "extra"}, {"status", "-json=1"}, {"status", "--", "x"}}) {
    SCOPED_TRACE(args.back());
    r = Client(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\nBrasolo "), std::string::npos) << "the complaint, then the usage: " << r.err;
  }
}

// Help asked for, in every way, is the usage on standard output; a command not
// known is the usage on standard error.
TEST_F(ClientStatusTest, Help) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"help"}, {"--help"}, {"-h"}, {"status", "-h"}}) {
    SCOPED_TRACE(args.front());
    auto r = Client(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Brasolo ")) << r.out;
    EXPECT_NE(r.out.find("quilmo passwd"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  auto r = Client({"hlep"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Brasolo ")) << r.err;
}

TEST_F(ClientStatusTest, ErrorStatus) {
  clienttest::FakeHTTP fake(
      [](const std::string&) {
        return clienttest::Reply{clienttest::Answer(500, "{\"error\":\"hub: boom\"}\n")};
      },
      8484);
  auto r = Client({"status"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            notRunning8484 + " (HTTP 500: {\"error\":\"hub: boom\"}\n)\n  check: systemctl status quilmo\n");
  r = Client({"qr"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, notRunning8484 + "\n");
}

TEST_F(ClientStatusTest, FiveSecondLimit) {
  clienttest::FakeHTTP silent([](const std::string&) { return clienttest::Reply{}; }, 8484);
  const auto start = std::chrono::steady_clock::now();
  // Both commands at once, so the test waits the five seconds only once.
  Process status(QUILMO_BIN, {"status"}, Env());
  Process qr(QUILMO_BIN, {"qr"}, Env());
  EXPECT_EQ(status.Wait(15s), 1);
  EXPECT_EQ(qr.Wait(15s), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 9s);
  EXPECT_EQ(status.Stderr(), notRunning8484 +
                                 " (Get \"http://localhost:8484/api/hub\": no complete answer within 5s)\n"
                                 "  check: systemctl status quilmo\n");
  EXPECT_EQ(qr.Stderr(), notRunning8484 + "\n");
}

}  // namespace
