// The history on failing storage: a full file system, one remounted read-only, a
// data folder removed, a file that cannot be read at start, and a backlog that
// outgrows its bound. The file never keeps a torn line, every snapshot held in
// memory reaches it once writing works again, and each spell of failures is told
// in exactly one log line when it starts and one when it ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/log_lines.hpp"
#include "support/private_fs.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using history::Snapshot;
using history::Store;
using ::testing::HasSubstr;

constexpr std::chrono::milliseconds kHeartbeat{600000};

// A poll's snapshot, each unlike the one before (so that every one is recorded);
// zone names long enough that a line spans a few hundred bytes, so that a full file
// system cuts one in the middle.
Snapshot poll(int i) {
  Snapshot s;
  s.T = 1700000000000 + i * 500;
  s.Hub = i % 2 == 0;
  s.Drift = i;
  std::vector<std::string> zones;
  for (int z = 0; z < 6; ++z) zones.push_back("Zone " + std::to_string(z) + std::string(30, 'x'));
  s.Zones = std::move(zones);
  return s;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string line(const Snapshot& s) {
  std::string out;
  history::AppendJSON(out, s);
  return out + "\n";
}

// Every snapshot held, as the file's lines would be.
std::string held(const Store& st, std::size_t from = 0) {
  std::string out;
  const auto all = st.Since(INT64_MIN);
  for (std::size_t i = from; i < all.size(); ++i) out += line(all[i]);
  return out;
}

// Why the file is not a sequence of whole snapshot lines, or "".
std::string tornLine(const std::string& text) {
  if (!text.empty() && text.back() != '\n') return "the file ends inside a line";
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    auto v = jsonc::Parse(l);
    if (!v || !v->is_object() || !v->contains("t")) return "a line that is not a snapshot: " + l;
  }
  return "";
}

// Writes a file at path until its file system is full.
void fillUp(const std::string& path) {
  std::ofstream filler(path, std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), block.size()) && filler.flush()) {
  }
}

// The checks every scenario ends with: one line for the failure, one for the
// recovery, the state clear again, and a file that holds `want`.
void checkRecovered(const testsupport::FailFn& fail, testsupport::LogLines& log, const Store& st,
                    const std::string& want) {
  const std::string file = readFile(st.Path());
  if (auto why = tornLine(file); !why.empty()) fail(why);
  if (file != want) fail("the file does not hold the snapshots in memory:\n" + file + "\nwant:\n" + want);
  if (log.Count("history: cannot append") != 1 || log.Count("history: writing again") != 1 ||
      log.Lines().size() != 2) {
    std::string all;
    for (const auto& l : log.Lines()) all += l + "\n";
    fail("want one failure line and one recovery line, got:\n" + all);
  }
  const history::WriteState w = st.Writing();
  if (!w.Error.empty() || w.Since != 0 || w.Unsaved != 0) fail("the state still shows " + w.Error);
}

// The state while failing: the system's reason, since when, and what waits.
void checkFailing(const testsupport::FailFn& fail, const Store& st, const std::string& reason,
                  std::size_t unsaved) {
  const history::WriteState w = st.Writing();
  if (w.Error.find(reason) == std::string::npos) fail("error \"" + w.Error + "\" lacks \"" + reason + "\"");
  if (w.Since <= 0) fail("no time for the start of the failure");
  if (w.Unsaved != unsaved)
    fail("unsaved " + std::to_string(w.Unsaved) + ", want " + std::to_string(unsaved));
}

TEST(HistoryStorage, FullFileSystem) {
  testsupport::TempDir dir("brasolo-history");
  RUN_IN_PRIVATE_TMPFS(dir.Path().string(), "64k", [&](const testsupport::FailFn& fail) {
    testsupport::LogLines log;
    auto st = Store::Open(dir.File("history.jsonl"), kHeartbeat, {log.Logger()});
    int i = 0;
    for (; i < 10; ++i) st->Record(poll(i), false);
    fillUp(dir.File("filler"));
    // Polls go on; the last page of the file takes a few more, then one is cut.
    const int polls = 60;
    for (int k = 0; k < polls; ++k, ++i) st->Record(poll(i), false);
    const std::size_t unsaved = st->Writing().Unsaved;
    if (unsaved == 0) fail("the file system never filled");
    checkFailing(fail, *st, "No space left on device", unsaved);
    if (auto why = tornLine(readFile(st->Path())); !why.empty()) fail("while full: " + why);
    if (log.Lines().size() != 1) fail("more than one line while failing");

    fs::remove(dir.File("filler"));
    st->Record(poll(i++), false);
    checkRecovered(fail, log, *st, held(*st));
    if (log.Count(std::to_string(unsaved + 1) + " snapshots caught up") != 1)
      fail("the recovery line does not count " + std::to_string(unsaved + 1) + ": " + log.Lines().back());
  });
}

// The same with the web service's poller against the simulator, a poll every
// 20 ms each recorded (a heartbeat of 1 ms), filling and freeing the file system
// while it runs.
TEST(HistoryStorage, FullFileSystemWhilePolling) {
  testsupport::TempDir dir("brasolo-history");
  RUN_IN_PRIVATE_TMPFS(dir.Path().string(), "64k", [&](const testsupport::FailFn& fail) {
    testsupport::Sim sim{{"--zones", "6"}};
    if (sim.Port() == 0) fail("the simulator did not start");
    testsupport::LogLines log;
    auto st = Store::Open(dir.File("history.jsonl"), std::chrono::milliseconds(1), {log.Logger()});
    server::Options opt;
    opt.Hub = hub::New("127.0.0.1", sim.Port(), std::chrono::seconds(1));
    opt.History = st;
    opt.PollInterval = std::chrono::milliseconds(20);
    opt.StatusCache = std::chrono::milliseconds(1);
    auto srv = server::New(std::move(opt));
    std::thread polls([&] { srv->Run(); });
    auto waitUntil = [&](auto done) {
      for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return done();
    };
    if (!waitUntil([&] { return st->Count() >= 5; })) fail("no polls recorded");
    fillUp(dir.File("filler"));
    const bool filled = waitUntil([&] { return st->Writing().Unsaved >= 20; });
    const std::string whileFull = tornLine(readFile(st->Path()));
    fs::remove(dir.File("filler"));
    const bool caughtUp = filled && waitUntil([&] { return st->Writing().Unsaved == 0; });
    srv->Stop();
    polls.join();
    if (!filled) fail("the file system never filled");
    if (!whileFull.empty()) fail("while full: " + whileFull);
    if (!caughtUp) fail("the backlog was never written");
    checkRecovered(fail, log, *st, held(*st));
  });
}

TEST(HistoryStorage, ReadOnlyRemount) {
  testsupport::TempDir dir("brasolo-history");
  RUN_IN_PRIVATE_TMPFS(dir.Path().string(), "1m", [&](const testsupport::FailFn& fail) {
    testsupport::LogLines log;
    auto st = Store::Open(dir.File("history.jsonl"), kHeartbeat, {log.Logger()});
    int i = 0;
    for (; i < 5; ++i) st->Record(poll(i), false);
    if (!testsupport::RemountTmpfs(dir.Path().string(), true)) fail("skip: cannot remount read-only");
    for (int k = 0; k < 7; ++k) st->Record(poll(i++), false);
    checkFailing(fail, *st, "Read-only file system", 7);
    if (!testsupport::RemountTmpfs(dir.Path().string(), false)) fail("cannot remount writable");
    st->Flush();  // the retry of the timer, with no new snapshot
    checkRecovered(fail, log, *st, held(*st));
  });
}

// No private file system needed: the data folder goes and comes back.
TEST(HistoryStorage, DataFolderRemovedAndBack) {
  testsupport::TempDir dir("brasolo-history");
  const std::string data = dir.File("data");
  fs::create_directory(data);
  testsupport::LogLines log;
  auto st = Store::Open(data + "/history.jsonl", kHeartbeat, {log.Logger()});
  int i = 0;
  for (; i < 4; ++i) st->Record(poll(i), false);
  fs::remove_all(data);
  for (int k = 0; k < 6; ++k) st->Record(poll(i++), false);
  std::string why;
  testsupport::FailFn fail = [&](const std::string& w) {
    if (why.empty()) why = w;
  };
  checkFailing(fail, *st, "No such file or directory", 6);
  fs::create_directory(data);
  st->Record(poll(i++), false);
  // The old file went with the folder; the new one holds everything since.
  checkRecovered(fail, log, *st, held(*st, 4));
  EXPECT_EQ(why, "");
}

TEST(HistoryStorage, BacklogOverflowDropsTheOldestWithOneLine) {
  testsupport::TempDir dir("brasolo-history");
  const std::string data = dir.File("data");
  testsupport::LogLines log;
  history::StoreOptions opt{log.Logger()};
  opt.MaxBacklog = 5;
  auto st = Store::Open(data + "/history.jsonl", kHeartbeat, opt);  // the folder is missing from the start
  for (int i = 0; i < 12; ++i) st->Record(poll(i), false);
  EXPECT_EQ(st->Count(), 12u);  // memory keeps them all
  const history::WriteState w = st->Writing();
  EXPECT_EQ(w.Unsaved, 5u);
  EXPECT_EQ(w.Dropped, 7u);
  EXPECT_EQ(log.Count("the oldest are given up"), 1);
  fs::create_directory(data);
  st->Record(poll(12), false);
  EXPECT_EQ(readFile(data + "/history.jsonl"), held(*st, 7));
  EXPECT_EQ(log.Count("history: writing again; 6 snapshots caught up; 7 older snapshots could not be kept"),
            1);
  EXPECT_EQ(log.Lines().size(), 3u);
}

// A file that exists but cannot be read is never written: the history lives in
// memory, the state says why, and the file stays as it was.
TEST(HistoryStorage, UnreadableAtStartIsLeftAlone) {
  testsupport::TempDir dir("brasolo-history");
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string reason;
  } cases[] = {
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "is not a regular file"},
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string(c.name) + ".jsonl");
    c.make(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    testsupport::LogLines log;
    auto st = Store::Open(path, kHeartbeat, {log.Logger()});
    for (int i = 0; i < 3; ++i) st->Record(poll(i), false);
    st->Flush();
    EXPECT_EQ(st->Count(), 3u);
    const history::WriteState w = st->Writing();
    EXPECT_TRUE(w.MemoryOnly);
    EXPECT_THAT(w.Error, HasSubstr(c.reason));
    EXPECT_GT(w.Since, 0);
    EXPECT_EQ(w.Unsaved, 3u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_THAT(log.Lines()[0], HasSubstr("kept in memory only"));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

}  // namespace
