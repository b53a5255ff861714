// temps.db against what a small machine's disk and power do to it: a damaged file,
// a full disk, a process killed at any moment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/log_lines.hpp"
#include "support/tempdir.hpp"
#include "temps/temps.hpp"

namespace {

namespace fs = std::filesystem;
using temps::Sample;

// Damages the store's file, fills its disk or kills its process, then checks how the store
// recovers. Databases to damage come from fill(), and the file is judged through separate SQLite
// connections, so the verdict does not rest on the store's own code. The disk and kill tests work
// in a forked child, which keeps the mount and the SIGKILL away from the test process. The child
// opens its store after the fork, because an SQLite connection must not be carried across one.
constexpr int64_t kMin = 60 * 1000;
constexpr int64_t kT0 = 1736121600000;  // 2025-01-06T00:00:00Z

// One sample for each zone, all at the same temperature. Odd zones are heating, so "Zone 3" is
// device 103 with heating on.
std::vector<Sample> poll(int zones, double temp) {
  std::vector<Sample> out;
  for (int z = 0; z < zones; ++z) {
    Sample s;
    s.DeviceID = 100 + z;
    s.Zone = "Zone " + std::to_string(z);
    s.Temperature = temp;
    s.Target = 21;
    s.Heating = z % 2;
    out.push_back(s);
  }
  return out;
}

std::vector<fs::path> movedAside(const fs::path& dir) {
  std::vector<fs::path> out;
  // A database moved aside may have -wal and -shm files beside it; they are skipped so that one
  // move counts as one.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("temps.db.corrupt-", 0) == 0 &&
        e.path().filename().string().find("-wal") == std::string::npos &&
        e.path().filename().string().find("-shm") == std::string::npos)
      out.push_back(e.path());
  return out;
}

// SQLite's own verdict on a file, through a connection of its own.
std::string integrity(const std::string& path) {
  // Opened without the create flag, so a missing file gives "cannot open" instead of passing as a
  // new, empty database. The result text belongs to the statement and is copied before
  // sqlite3_finalize frees it. The handle is closed even after a failed open, since SQLite may
  // still have allocated one.
  sqlite3* db = nullptr;
  std::string out = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    out = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

int64_t rawRows(const std::string& path) {
  sqlite3* db = nullptr;
  // -1 stands for a file that could not be read. It is below every real count, so a comparison
  // with an earlier count fails.
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM raw", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// A database with a day of samples of 30 zones, rolled up.
void fill(const std::string& path) {
  auto s = temps::Store::Open(path, {});
  ASSERT_TRUE(s.ok());
  for (int m = 0; m < 1440; m += 5) ASSERT_FALSE((*s)->Record(kT0 + m * kMin, poll(30, 20)));
  // RollUp does one slice of the work and returns true while more is left; the bound ends the loop
  // if that never turns false.
  for (int i = 0; i < 10000; ++i) {
    auto more = (*s)->RollUp(kT0 + 1440 * kMin);
    ASSERT_TRUE(more.ok());
    if (!*more) break;
  }
}

// Damage deep in the file, which SQLite finds only when it reads those pages.
void overwritePages(const std::string& path) {
  const auto size = fs::file_size(path);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (std::uintmax_t at = 4096; at + 4096 <= size; at += 3 * 4096) {
    f.seekp(static_cast<std::streamoff>(at));
    f.write(std::string(4096, '\x5a').data(), 4096);
  }
}

// A database filled at `path`, damaged by `damage` once closed, and opened again
// with `log`'s logger.
common::Result<std::shared_ptr<temps::Store>> reopenDamaged(
    const std::string& path, const std::function<void(const std::string&)>& damage,
    testsupport::LogLines& log) {
  fill(path);
  for (const char* s : {"-wal", "-shm"}) fs::remove(path + s);
  damage(path);
  temps::Options opt;
  opt.Logger = log.Logger();
  return temps::Store::Open(path, opt);
}

// Each way a file gets damaged: the store moves it aside, says so once, and goes
// on with a new file.
TEST(TempsDamage, MovesAnUnreadableFileAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"not a database",
       [](const std::string& p) { std::ofstream(p, std::ios::trunc) << "hello, not SQLite\n"; }},
      {"header overwritten",
       [](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.write(std::string(100, '\xff').data(), 100);
       }},
      {"pages overwritten", overwritePages},
      {"truncated", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 3 + 100); }},
      {"a folder",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_directory(p);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("brasolo-temps");
    const std::string path = dir.File("temps.db");
    testsupport::LogLines log;
    auto store = reopenDamaged(path, c.damage, log);
    ASSERT_TRUE(store.ok()) << store.error().Message();
    // Damage deep in the file shows only when a page is read: a query or the roll-up.
    (void)(*store)->Query("Zone 3", kT0, kT0 + 1440 * kMin, 500);
    (void)(*store)->RollUp(kT0 + 2000 * kMin);
    (void)(*store)->Record(kT0 + 2000 * kMin, poll(30, 22));
    ASSERT_FALSE((*store)->Record(kT0 + 2001 * kMin, poll(30, 22)));
    auto s = (*store)->Query("Zone 3", kT0 + 2000 * kMin, kT0 + 2001 * kMin, 500);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_EQ(s->Points.size(), 2u);
    EXPECT_EQ(movedAside(dir.Path()).size(), 1u);
    EXPECT_EQ(log.Count("moved aside"), 1);
    EXPECT_EQ(integrity(path), "ok");
  }
}

// A damaged file whose new name would not fit the folder: the store's own name is
// near the longest a file system takes (255 bytes), so "-wal" still fits and
// ".corrupt-<time>" does not. The move aside fails on the roll-up's thread, which
// carries on, and the store answers with an error value.
TEST(TempsDamage, MoveAsideThatFailsLeavesTheRollUpRunning) {
  testsupport::TempDir dir("brasolo-temps");
  const std::string path = dir.File(std::string(237, 't') + ".db");
  testsupport::LogLines log;
  auto store = reopenDamaged(path, overwritePages, log);
  ASSERT_TRUE(store.ok()) << store.error().Message();
  // Damage deep in the file shows only when a page is read: here, or by the roll-up.
  (void)(*store)->Query("Zone 3", kT0, kT0 + 1440 * kMin, 500);

  auto [ctx, stop] = cancel::Context::WithCancel(cancel::Context::Background());
  std::thread rollUps([&, ctx = ctx] { temps::RunRollUps(**store, ctx, std::chrono::milliseconds(5)); });
  EXPECT_TRUE(log.WaitFor("aside: " + std::generic_category().message(ENAMETOOLONG)));
  // Rounds after the failure find no file open, and say so as a value.
  auto more = (*store)->RollUp(kT0 + 2000 * kMin);
  EXPECT_FALSE(more.ok());
  stop();
  rollUps.join();
  EXPECT_TRUE(movedAside(dir.Path()).empty());
  EXPECT_EQ(log.Count("moved aside"), 0);
}

TEST(TempsDamage, NewerSchemaIsLeftAlone) {
  testsupport::TempDir dir("brasolo-temps");
  const std::string path = dir.File("temps.db");
  fill(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The file is sound, only its schema number is too high, so Open must refuse it without moving
  // it.
  auto store = temps::Store::Open(path, {});
  ASSERT_FALSE(store.ok());
  EXPECT_NE(store.error().Message().find("newer"), std::string::npos);
  EXPECT_TRUE(movedAside(dir.Path()).empty());
}

// A full disk in a private mount namespace: a 512 KiB tmpfs filled up with another
// file. body(dir, fail) runs in a child process, which reports the first failed check.
void onSmallTmpfs(
    const std::function<void(testsupport::TempDir&, const std::function<void(const std::string&)>&)>& body) {
  testsupport::TempDir dir("brasolo-temps");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto fail = [&](const std::string& why) {
      (void)!write(fds[1], why.data(), why.size());
      _exit(1);
    };
    if (getuid() != 0) {
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("skip: no user namespace");
      const std::string map = "0 " + std::to_string(getuid()) + " 1";
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << map;
    } else if (unshare(CLONE_NEWNS) != 0) {
      fail("skip: no mount namespace");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=512k") != 0)
      fail("skip: cannot mount a tmpfs");
    body(dir, fail);
    _exit(0);
  }
  close(fds[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (why.rfind("skip:", 0) == 0) GTEST_SKIP() << why;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << why;
}

// Fills the file system of dir with another file.
void fillUp(testsupport::TempDir& dir) {
  std::ofstream filler(dir.File("filler"), std::ios::binary);
  std::string block(4096, 'x');
  while (filler.write(block.data(), block.size()) && filler.flush()) {
  }
}

// Records polls a minute apart from t until one fails for lack of room (the WAL may
// still have some); whether one did.
bool recordUntilFull(temps::Store& store, int64_t& t) {
  for (int i = 0; i < 2000; ++i, t += kMin)
    if (store.Record(t, poll(30, 20))) return true;
  return false;
}

TEST(TempsFullDisk, PausesThenResumesByItself) {
  onSmallTmpfs([](testsupport::TempDir& dir, const std::function<void(const std::string&)>& fail) {
    testsupport::LogLines log;
    temps::Options opt;
    opt.Logger = log.Logger();
    opt.FullPause = std::chrono::minutes(5);
    auto store = temps::Store::Open(dir.File("temps.db"), opt);
    if (!store.ok()) fail("open: " + store.error().Message());
    int64_t t = kT0;
    for (int i = 0; i < 10; ++i, t += kMin)
      if (auto e = (*store)->Record(t, poll(30, 20))) fail("record: " + e.Message());
    fillUp(dir);
    if (!recordUntilFull(**store, t)) fail("the disk never filled");
    t += kMin;
    if (log.Count("disk full") != 1) fail("no line about the full disk");
    // While paused nothing is tried; no further lines.
    for (int i = 0; i < 3; ++i, t += kMin) (void)(*store)->Record(t, poll(30, 20));
    (void)(*store)->RollUp(t);
    if (log.Count("disk full") != 1) fail("more than one line about the full disk");
    fs::remove(dir.File("filler"));
    t += opt.FullPause.count();
    if (auto e = (*store)->Record(t, poll(30, 21))) fail("after the pause: " + e.Message());
    if (log.Count("recording resumed") != 1) fail("no line about resuming");
    auto s = (*store)->Query("Zone 1", t, t, 1);
    if (!s.ok() || s->Points.size() != 1) fail("the sample after the pause is missing");
    store->reset();
    if (integrity(dir.File("temps.db")) != "ok") fail("damaged file");
  });
}

// By default the next poll tries again, and the store says it fails meanwhile.
TEST(TempsFullDisk, NextPollTriesAgainAndTheFaultIsTold) {
  onSmallTmpfs([](testsupport::TempDir& dir, const std::function<void(const std::string&)>& fail) {
    testsupport::LogLines log;
    temps::Options opt;
    opt.Logger = log.Logger();
    auto store = temps::Store::Open(dir.File("temps.db"), opt);
    if (!store.ok()) fail("open: " + store.error().Message());
    int64_t t = kT0;
    if ((*store)->Record(t, poll(30, 20))) fail("the first poll failed");
    if (!(*store)->Writing().Error.empty()) fail("a fault before any");
    fillUp(dir);
    if (!recordUntilFull(**store, t)) fail("the disk never filled");
    const temps::WriteState failing = (*store)->Writing();
    if (failing.Error.empty() || failing.Since <= 0) fail("the full disk is not told");
    t += kMin;
    (void)(*store)->Record(t, poll(30, 20));
    if ((*store)->Writing().Since != failing.Since) fail("the spell of failures began again");
    if (log.Count("disk full") != 1) fail("more than one line about the full disk");
    fs::remove(dir.File("filler"));
    t += kMin;
    if (auto e = (*store)->Record(t, poll(30, 21))) fail("the next poll: " + e.Message());
    if (!(*store)->Writing().Error.empty()) fail("still told as failing");
    auto s = (*store)->Query("Zone 1", t, t, 1);
    if (!s.ok() || s->Points.size() != 1) fail("the sample of the next poll is missing");
  });
}

// A child records polls and rolls them up without pause; it is killed at a random
// moment, twenty times. Every time the file opens, SQLite finds it sound, and no
// sample committed before is lost.
TEST(TempsKill, FileSurvivesSigkillAtAnyMoment) {
  testsupport::TempDir dir("brasolo-temps");
  const std::string path = dir.File("temps.db");
  // The fixed seed repeats the same waits in each run, though the point the child has reached by
  // then still varies.
  std::mt19937 rng(12345);
  int64_t before = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto store = temps::Store::Open(path, {});
      if (!store.ok()) _exit(3);
      // Each round its own times: a day apart, one poll a minute.
      for (int64_t i = 0;; ++i) {
        // Round 2 with i = 3 gives kT0 plus two days and three minutes. The rounds cover twenty
        // days; if RollUp removed raw samples that young, the count compared below could fall
        // without any loss.
        const int64_t t = kT0 + round * 86400000LL + i * kMin;
        (void)(*store)->Record(t, poll(30, 18 + i % 40 * 0.1));
        if (i % 20 == 0) (void)(*store)->RollUp(t, std::chrono::milliseconds(5));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<>(20, 200)(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child's loop has no end, so a plain exit means that Open failed (status 3).
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

    testsupport::LogLines log;
    temps::Options opt;
    opt.Logger = log.Logger();
    auto store = temps::Store::Open(path, opt);
    ASSERT_TRUE(store.ok()) << store.error().Message();
    EXPECT_TRUE(movedAside(dir.Path()).empty());
    // Closed before the file is judged, and before the next round forks.
    store->reset();
    EXPECT_EQ(integrity(path), "ok");
    const int64_t now = rawRows(path);
    EXPECT_GE(now, before);
    before = now;
  }
  // Without this, twenty rounds that stored nothing would pass.
  EXPECT_GT(before, 0);
}

}  // namespace
