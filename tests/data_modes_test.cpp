// Who may read the data folder and the files the program writes there: the
// history and the temperatures tell when the house is empty, config.json and the
// sign-in files hold secrets. Under the usual umask 022 nothing may be left for
// other accounts.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "auth/guard.hpp"
#include "auth/password.hpp"
#include "auth/sessions.hpp"
#include "config/config.hpp"
#include "config/narrow.hpp"
#include "history/history.hpp"
#include "mqtt/memory.hpp"
#include "support/tempdir.hpp"
#include "temps/temps.hpp"
#include "tls/identity.hpp"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The process umask for one test, put back afterwards.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(DataModes, EveryFileTheProgramWrites) {
  const Umask mask(022);
  testsupport::TempDir tmp("brasolo-modes");
  const fs::path data = tmp.Path() / "data";
  const char* oldData = std::getenv("QUILMO_DATA");
  const std::string saved = oldData ? oldData : "";
  ::setenv("QUILMO_DATA", data.c_str(), 1);
  const std::string dir = config::Dir();
  if (oldData)
    ::setenv("QUILMO_DATA", saved.c_str(), 1);
  else
    ::unsetenv("QUILMO_DATA");
  ASSERT_EQ(dir, data.string());

  // Each writer as the program runs it; the temperature store stays open, so that
  // its -wal and -shm files are there to look at.
  config::Config cfg((data / "config.json").string());
  ASSERT_FALSE(cfg.Save());
  ASSERT_FALSE(auth::SetPassword(dir, "household password"));
  auto stored = auth::StoredPassword(dir);
  ASSERT_TRUE(stored);
  auth::Sessions sessions(auth::FileIn(dir, auth::SessionsFile));
  ASSERT_TRUE(sessions.Start(auth::PasswordStamp(*stored), 1'700'000'000'000));
  ASSERT_TRUE(auth::Guard::Start(auth::Access::Changes, dir));
  auto history = history::Store::Open((data / "history.jsonl").string(), std::chrono::minutes(10));
  history::Snapshot snap;
  snap.T = 1'700'000'000'000;
  snap.Hub = true;
  history->Record(snap, true);
  auto temps = temps::Store::Open((data / "temps.db").string(), temps::Options{});
  ASSERT_TRUE(temps);
  temps::Sample sample;
  sample.DeviceID = 7;
  sample.Zone = "Kitchen";
  sample.Temperature = 20.5;
  ASSERT_FALSE((*temps)->Record(1'700'000'000'000, {sample}));
  mqtt::Memory memory;
  memory.HubId = "pi";
  ASSERT_FALSE(mqtt::SaveMemory((data / "mqtt.json").string(), memory));
  bool made = false;
  ASSERT_TRUE(tls::OwnIdentity(dir, {"localhost"}, std::chrono::system_clock::now(), made));

  const struct {
    const char* name;
    mode_t want;
  } cases[] = {
      {"", 0750},
      {"config.json", 0600},
      {"password", 0600},
      {"sessions.json", 0600},
      {"cli-token", 0600},
      {"metrics-token", 0600},
      {"tls-key.pem", 0600},
      {"tls-cert.pem", 0600},
      {"history.jsonl", 0640},
      {"temps.db", 0640},
      {"mqtt.json", 0640},
      {"temps.db-wal", 0640},
      {"temps.db-shm", 0640},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ModeOf(data / c.name), c.want)
        << (*c.name ? c.name : "the folder") << ": 0" << std::oct << ModeOf(data / c.name);
  // Nothing else was left behind (a temporary file, a journal) to be missed above.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(data)) {
    ++files;
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const auto& c) {
      return e.path().filename() == c.name;
    })) << e.path();
  }
  EXPECT_EQ(files, std::size(cases) - 1);
}

// Narrowing what is found at start: permission bits outside the file's widest mode
// go, no bit is ever added, and only the files the list names are touched.
TEST(DataModes, NarrowingTakesAwayOnly) {
  testsupport::TempDir tmp("brasolo-narrow");
  const fs::path dir = tmp.Path();
  const config::KeptFile kept[] = {{"config.json", 0600}, {"history.jsonl", 0640}, {"temps.db", 0640}};
  const struct {
    const char* name;
    mode_t before, after;
  } cases[] = {
      {"config.json", 0644, 0600},   {"config.json.tmp-0123456789abcdef", 0666, 0600},
      {"history.jsonl", 0664, 0640}, {"temps.db", 0400, 0400},
      {"temps.db-wal", 0606, 0600},  {"temps.db.corrupt-20250301T120000Z-shm", 0644, 0640},
      {"temps.dbx", 0644, 0644},     {"notes.txt", 0666, 0666},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / c.name) << "x";
    ::chmod((dir / c.name).c_str(), c.before);
  }
  // A link is not followed: the file it names lives elsewhere, and is not ours.
  testsupport::TempDir elsewhere("brasolo-narrow-target");
  std::ofstream(elsewhere.Path() / "shared.json") << "{}";
  ::chmod((elsewhere.Path() / "shared.json").c_str(), 0644);
  fs::create_symlink(elsewhere.Path() / "shared.json", dir / "history.jsonl.1");
  ::chmod(dir.c_str(), 0775);

  const config::Narrowed n = config::NarrowDataFolder(dir.string(), kept);
  for (const auto& c : cases) EXPECT_EQ(ModeOf(dir / c.name), c.after) << c.name;
  EXPECT_EQ(ModeOf(elsewhere.Path() / "shared.json"), 0644u);
  EXPECT_EQ(ModeOf(dir), 0750u);
  EXPECT_TRUE(n.Failed.empty()) << n.Failed.front();
  EXPECT_EQ(n.Done, (std::vector<std::string>{"folder 0775 -> 0750", "config.json 0644 -> 0600",
                                              "config.json.tmp-0123456789abcdef 0666 -> 0600",
                                              "history.jsonl 0664 -> 0640", "temps.db-wal 0606 -> 0600",
                                              "temps.db.corrupt-20250301T120000Z-shm 0644 -> 0640"}));

  // Once right, nothing more to do.
  const config::Narrowed again = config::NarrowDataFolder(dir.string(), kept);
  EXPECT_TRUE(again.Done.empty() && again.Failed.empty());
  EXPECT_EQ(config::NarrowDataFolder((dir / "absent").string(), kept).Failed.size(), 1u);
}

}  // namespace
