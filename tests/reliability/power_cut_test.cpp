// Power cuts: the program is killed with SIGKILL at random moments while it appends
// history and while the hub search saves a new address. After every kill the files
// on disk must hold every complete snapshot written so far and a valid configuration,
// and the program must start again from them.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "common/json.hpp"
#include "history/history.hpp"
#include "reliability/program.hpp"
#include "support/netns.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PowerCutTest, EveryKillLeavesLoadableFiles) {
  REQUIRE_PRIVATE_NETWORK();
  // The hub on a private link, and a second address of this machine where nothing
  // answers: a configuration naming that one sends the program searching, and the
  // search saves the hub's address.
  ASSERT_TRUE(
      testsupport::AddVethLink("qk0", "qk1", {"192.168.87.1/24", "192.168.87.60/24", "192.168.87.61/24"}));
  testsupport::Sim sim({"--sample-secs", "1"}, 4242, "192.168.87.60");
  ASSERT_TRUE(sim.Ok()) << sim.Line();

  reliability::DataDir data;
  const fs::path history = data.path() / "history.jsonl";
  const fs::path configFile = data.path() / "config.json";
  auto wrongHost = [&] {
    data.WriteConfig(R"({"hubHost": "192.168.87.61", "listenHost": "127.0.0.1", "extraPorts": [],
                         "hubTimeoutMs": 500, "historyPollMs": 20, "historyHeartbeatMs": 20})");
  };
  wrongHost();

  std::mt19937 rng(std::random_device{}());
  std::size_t loaded = 0;  // snapshots found after the previous kill
  int saves = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int round = 0;
  for (; round < 12 && std::chrono::steady_clock::now() < deadline; ++round) {
    {
      testsupport::Process p(QUILMO_BIN, {}, reliability::ProgramEnv(data.path()));
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 1500)(rng)));
      p.Signal(SIGKILL);
      ASSERT_EQ(p.Wait(5s), 128 + SIGKILL) << p.Stderr();
    }

    // The configuration is always a whole file, old or new.
    auto cfgText = ReadFile(configFile);
    auto cfg = jsonc::Parse(cfgText);
    ASSERT_TRUE(cfg) << "round " << round << ": config.json is not JSON: " << cfgText;
    const std::string host = (*cfg)["hubHost"].get<std::string>();
    ASSERT_TRUE(host == "192.168.87.60" || host == "192.168.87.61") << cfgText;
    if (host == "192.168.87.60") {
      ++saves;
      wrongHost();  // and search again next time
    }

    // Every complete line is a whole record; at most the last one is cut short.
    const std::string text = fs::exists(history) ? ReadFile(history) : "";
    std::size_t complete = 0;
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1, ++complete)
      ASSERT_TRUE(jsonc::Parse(text.substr(pos, nl - pos)))
          << "round " << round << ": " << text.substr(pos, nl - pos);
    auto store = history::Store::Open(history.string(), 600000ms);
    ASSERT_NE(store, nullptr);
    const std::size_t now = store->Since(0).size();
    EXPECT_GE(now, loaded) << "round " << round << ": a complete snapshot was lost";
    EXPECT_LE(now, complete);
    loaded = now;
  }
  EXPECT_GT(loaded, 0u) << "no history was written in " << round << " rounds";
  EXPECT_GT(saves, 0) << "the search never saved the hub's address in " << round << " rounds";

  // And the program starts cleanly from what the last kill left.
  auto p = reliability::StartProgram(data.path());
  auto r = testsupport::Get(8484, "/api/history");
  ASSERT_TRUE(r) << p->Stderr();
  EXPECT_EQ(r->status, 200);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0) << p->Stderr();
}

}  // namespace
