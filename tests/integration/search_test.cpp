// The hub search of a running dashboard, against the hub simulator on a private
// network made inside this test's own network namespace: finding the hub, keeping a
// configured one without a save, and following a hub that moved.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app.hpp"
#include "config/config.hpp"
#include "server/hubinfo.hpp"
#include "support/http_client.hpp"
#include "support/log_lines.hpp"
#include "support/netns.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One link with three of this machine's addresses in a private /24; nothing else
    // answers on it, so a sweep of the /24 stays inside this namespace.
    networkReady_ =
        testsupport::AddVethLink("qs0", "qs1", {"192.168.88.1/24", "192.168.88.60/24", "192.168.88.61/24"});
  }
  void SetUp() override {
    if (!networkReady_) GTEST_SKIP() << "needs root for a private network namespace";
    ::setenv("QUILMO_DATA", dir_.c_str(), 1);  // the history goes there too
    cfg_ = std::make_unique<config::Config>((dir_ / "config.json").string());
    cfg_->ListenHost = "127.0.0.1";
    cfg_->ExtraPorts.clear();
  }
  void TearDown() override { app_.reset(); }

  std::unique_ptr<testsupport::Sim> StartHub(const std::string& ip, const std::string& firmware) {
    return std::make_unique<testsupport::Sim>(std::vector<std::string>{"--firmware", firmware}, 4242, ip);
  }
  void StartApp() {
    auto made = quilmo::NewApp(*cfg_, 0, "", log_.Logger());
    ASSERT_TRUE(made.ok()) << made.error().Message();
    app_ = std::move(*made);
    app_->searchTiming.check = 1s;
    app_->start();
  }
  // The log line comes just before the new address is taken and saved.
  bool SavedHost(const std::string& host) {
    for (int i = 0; i < 200; ++i) {
      auto saved = config::LoadFile((dir_ / "config.json").string());
      if (saved->HubHost == host && app_->hubInfo().Host == host) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static inline bool networkReady_ = false;
  testsupport::TempDir tmp_{"brasolo-search"};
  fs::path dir_ = tmp_.Path();
  std::unique_ptr<config::Config> cfg_;
  testsupport::LogLines log_;
  std::unique_ptr<quilmo::App> app_;
};

TEST_F(SearchTest, NoHubThenFoundOnRequest) {
  StartApp();
  ASSERT_TRUE(log_.WaitFor("discovery: no Quilmo found on the local network"));
  auto info = app_->hubInfo();
  EXPECT_EQ(info.Host, "");
  EXPECT_EQ(info.LastError, "no Quilmo found on the local network");
  EXPECT_FALSE(info.Searching);
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));

  auto hub = StartHub("192.168.88.60", "7.1");
  app_->rediscover();
  ASSERT_TRUE(log_.WaitFor("discovery: hub at 192.168.88.60 (firmware 7.1)"));
  EXPECT_TRUE(SavedHost("192.168.88.60"));
  info = app_->hubInfo();
  EXPECT_EQ(info.Host, "192.168.88.60");
  EXPECT_EQ(info.Firmware, "7.1");
  EXPECT_EQ(info.LastError, "");
  EXPECT_FALSE(info.LastFound.empty());
  auto json = jsonc::Write(server::ToJson(info));
  EXPECT_EQ(json.find("lastError"), std::string::npos) << json;
}

TEST_F(SearchTest, ConfiguredHubIsConfirmedWithoutSave) {
  auto hub = StartHub("192.168.88.61", "7.2");
  cfg_->HubHost = "192.168.88.61";
  StartApp();
  for (int i = 0; i < 100 && app_->hubInfo().LastFound.empty(); ++i) std::this_thread::sleep_for(20ms);
  auto info = app_->hubInfo();
  EXPECT_EQ(info.Firmware, "7.2");
  EXPECT_FALSE(info.LastFound.empty());
  std::this_thread::sleep_for(1500ms);  // a check passes too
  EXPECT_EQ(log_.Count("discovery"), 0);
  EXPECT_EQ(log_.Count("not answering"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

// The configured hub was still starting when the dashboard searched first: the
// search failed, and the next check finds the hub answering where it was. The
// search state tells so at once, without a log line or a save.
TEST_F(SearchTest, ConfiguredHubThatStartsLateClearsTheError) {
  cfg_->HubHost = "192.168.88.61";
  StartApp();
  ASSERT_TRUE(log_.WaitFor("discovery: no Quilmo found on the local network"));
  EXPECT_EQ(app_->hubInfo().LastError, "no Quilmo found on the local network");
  auto hub = StartHub("192.168.88.61", "7.4");
  // The next check (a second) finds it; on a slow machine the check may come before
  // the hub is up, and then a whole search passes first.
  for (int i = 0; i < 750 && !app_->hubInfo().LastError.empty(); ++i) std::this_thread::sleep_for(20ms);
  auto info = app_->hubInfo();
  EXPECT_EQ(info.LastError, "");
  EXPECT_EQ(info.Firmware, "7.4");
  EXPECT_FALSE(info.LastFound.empty());
  EXPECT_EQ(info.Host, "192.168.88.61");
  EXPECT_EQ(log_.Count("discovery: hub at"), 0);
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

// A save that fails (here: its folder is gone) shows in the storage state of
// /api/hub until a save works.
TEST_F(SearchTest, FailedSaveShowsInTheStorageState) {
  cfg_ = std::make_unique<config::Config>((dir_ / "gone" / "config.json").string());
  cfg_->ListenHost = "127.0.0.1";
  cfg_->ExtraPorts.clear();
  auto hub = StartHub("192.168.88.60", "7.5");
  StartApp();
  ASSERT_TRUE(log_.WaitFor("config save: "));
  const jsonc::Json storage = app_->hubInfo().Storage;
  ASSERT_TRUE(storage.is_object()) << storage.dump();
  EXPECT_EQ(storage["ok"], false);
  EXPECT_EQ(storage["data"], dir_.string());
  EXPECT_TRUE(storage["free"].is_number());
  ASSERT_EQ(storage["faults"].size(), 1u) << storage.dump();
  const jsonc::Json& f = storage["faults"][0];
  EXPECT_EQ(f["file"], "config.json");
  EXPECT_NE(f["error"].get<std::string>().find("No such file or directory"), std::string::npos) << f.dump();
  EXPECT_GT(f["since"].get<int64_t>(), 0);
  EXPECT_FALSE(f.contains("unsaved"));
}

TEST_F(SearchTest, FollowsAHubThatMoved) {
  auto hub = StartHub("192.168.88.60", "7.3");
  StartApp();
  ASSERT_TRUE(log_.WaitFor("discovery: hub at 192.168.88.60 (firmware 7.3)"));
  hub.reset();                                    // the hub goes away...
  auto moved = StartHub("192.168.88.61", "7.3");  // ...and comes back elsewhere
  ASSERT_TRUE(log_.WaitFor("hub at 192.168.88.60 not answering; searching again"));
  ASSERT_TRUE(log_.WaitFor("discovery: hub at 192.168.88.61 (firmware 7.3)"));
  EXPECT_TRUE(SavedHost("192.168.88.61"));
}

TEST_F(SearchTest, ShutdownEndsASearchInProgress) {
  StartApp();
  std::this_thread::sleep_for(200ms);  // the first sweep is under way
  auto start = std::chrono::steady_clock::now();
  app_->shutdown();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(log_.Count("discovery: context canceled"), 1);
}

}  // namespace
