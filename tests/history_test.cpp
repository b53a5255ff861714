/*
 * Checks the snapshot store through its public calls and, for line parsing, through the two
 * internal parsers. A test starts from a missing file or from bytes it writes itself, opens a
 * store on it, may record more, and then compares what the store holds in memory with the file's
 * bytes or with a second store opened on the same path. Snapshots are compared as JSON text, so
 * the byte-exact test of that text underpins the others. Fixture tests share one path, so a loop
 * over cases removes or overwrites the file before it opens the next store; otherwise one case
 * would load the snapshots of the case before.
 */
#include "history/history.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/records.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;
using history::Names;
using history::Snapshot;
using history::Store;
using std::chrono::milliseconds;

// Ten minutes. The recording tests place snapshots exactly around this value, so their cases must
// change with it.
constexpr milliseconds kHeartbeat{600000};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch rather than as an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the whole text is in the file before
// a store is opened on it.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The text has no line feed, which lets it be compared directly with what fileLines returns.
std::string line(const Snapshot& s) {
  std::string out;
  history::AppendJSON(out, s);
  return out;
}

// Every snapshot held, one JSON text each, through the copying query.
std::vector<std::string> held(const Store& st) {
  // Since(0) also keeps the snapshot just before the first match, or the last one when nothing
  // matches. That is why the load case with the single time -8 still appears here.
  std::vector<std::string> out;
  for (const auto& s : st.Since(0)) out.push_back(line(s));
  return out;
}

// The lines of a file without their line feeds; a last line without one included.
std::vector<std::string> fileLines(const std::string& text) {
  // A carriage return would stay in the line, and a final line feed adds no empty entry, so for a
  // file the store wrote itself the size is the number of snapshots written.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Two of these with the same hub and zones differ only in time, so the second is recorded only by
// the heartbeat or by force. Tests that need every snapshot kept vary the hub or the zones, or
// force it.
Snapshot snap(int64_t t, std::optional<bool> hub, Names zones = {"Hall", "Kitchen"}) {
  Snapshot s;
  s.T = t;
  s.Hub = hub;
  s.Ntp = "1";
  s.Zones = std::move(zones);
  return s;
}

// Gives each test its own folder and a path in it. The file itself does not exist until a test
// writes it or a store creates it.
class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/history.jsonl";
  }

  // Replaces whatever the file held, so it can be called repeatedly in one test, each time with a
  // store that loads just this content.
  std::shared_ptr<Store> open(const std::string& content) {
    writeFile(path_, content);
    return Store::Open(path_, kHeartbeat);
  }

  testsupport::TempDir tmp_{"history_test"};
  // Initialised from tmp_, so it has to be declared after it.
  std::string dir_ = tmp_.Path().string();
  std::string path_;
};

// ---- the record's JSON ----

TEST(SnapshotJSON, ByteExact) {
  // Sets every member, which fixes their order in the text: t, hub, ntp, drift, off, low, zones,
  // err, note. The sparser snapshots below show that t, hub and zones are written even when unset,
  // as 0, null and [], while the others are left out.
  Snapshot full;
  full.T = 1700000000123;
  full.Hub = true;
  full.Ntp = "1";
  full.Drift = -3;
  full.Off = {"Attic"};
  full.Low = {"Attic", "Hall"};
  full.Zones = {"Attic", "Hall"};
  full.Err = "x";
  full.Note = "y";

  Snapshot note;
  note.T = 5;
  note.Zones = {"Hall"};
  note.Note = "dashboard started";

  Snapshot bare;  // no zones at all: still an empty array
  bare.T = 7;
  bare.Hub = false;
  bare.Err = "dial tcp: i/o timeout";

  Snapshot markup;
  markup.T = 8;
  markup.Hub = true;
  markup.Zones = {"<b>&\"Bad\"",
                  "K\xc3\xbc"
                  "che",
                  "bad\xff"};

  struct Case {
    Snapshot s;
    std::string want;
  };
  const Case cases[] = {
      {full, R"({"t":1700000000123,"hub":true,"ntp":"1","drift":-3,"off":["Attic"],"low":["Attic","Hall"],)"
             R"("zones":["Attic","Hall"],"err":"x","note":"y"})"},
      {note, R"({"t":5,"hub":null,"zones":["Hall"],"note":"dashboard started"})"},
      {bare, R"({"t":7,"hub":false,"zones":[],"err":"dial tcp: i/o timeout"})"},
      {markup, R"({"t":8,"hub":true,"zones":["\u003cb\u003e\u0026\"Bad\"","K)"
               "\xc3\xbc"
               R"(che","bad\ufffd"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line(c.s), c.want);
    // The direct writer and the route through a JSON value have to give the same bytes, so a
    // change to one needs the same change in the other.
    EXPECT_EQ(jsonc::Write(history::ToJson(c.s)), c.want);
  }
}

// ---- the recording rule ----

TEST_F(HistoryTest, HeartbeatAndForce) {
  // Both snapshots are alike but for their time, so only the elapsed time or the force flag can
  // get the second one recorded. The limit is inclusive: 599999 ms is too early, 600000 ms is
  // enough. A clock set back by 1000 ms does not count as an elapsed heartbeat.
  struct Case {
    const char* name;
    int64_t later;  // ms after the first snapshot
    bool force;
    bool recorded;
  };
  const Case cases[] = {
      {"half the heartbeat", 300000, false, false},   {"just before the heartbeat", 599999, false, false},
      {"exactly the heartbeat", 600000, false, true}, {"forced at once", 0, true, true},
      {"clock set back", -1000, false, false},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    auto st = Store::Open(path_, kHeartbeat);
    st->Record(snap(1000000, true), false);
    st->Record(snap(1000000 + c.later, true), c.force);
    std::size_t want = c.recorded ? 2 : 1;
    EXPECT_EQ(st->Count(), want) << c.name;
    // A snapshot that is turned down must be missing from the file as well as from memory.
    EXPECT_EQ(fileLines(readFile(path_)).size(), want) << c.name;
  }
}

// The two snapshots are one second apart, far inside the heartbeat, and each case changes one
// member. Hub, ntp, off, low and zones count as a change of state, with the order of the zones
// included; drift, err and note wait for the next heartbeat.
TEST_F(HistoryTest, WhichDifferencesRecordAtOnce) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(Snapshot&);
    bool recorded;
  };
  const Case cases[] = {
      {"drift", [](Snapshot& s) { s.Drift = 42; }, false},
      {"err", [](Snapshot& s) { s.Err = "other"; }, false},
      {"note", [](Snapshot& s) { s.Note = "n"; }, false},
      {"ntp", [](Snapshot& s) { s.Ntp = "0"; }, true},
      {"off", [](Snapshot& s) { s.Off = {"Hall"}; }, true},
      {"low", [](Snapshot& s) { s.Low = {"Kitchen"}; }, true},
      {"zones order",
       [](Snapshot& s) {
         s.Zones = {"Kitchen", "Hall"};
       },
       true},
      {"zones shorter", [](Snapshot& s) { s.Zones = {"Hall"}; }, true},
      {"hub false", [](Snapshot& s) { s.Hub = false; }, true},
      {"hub null", [](Snapshot& s) { s.Hub.reset(); }, true},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    auto st = Store::Open(path_, kHeartbeat);
    st->Record(snap(1000, true), false);
    Snapshot next = snap(2000, true);
    c.change(next);
    st->Record(next, false);
    EXPECT_EQ(st->Count(), c.recorded ? 2u : 1u) << c.name;
  }
}

// An unset value is a third state, equal only to another unset one and not to false.
TEST(SameRule, BoolEq) {
  std::optional<bool> none, yes = true, no = false;
  EXPECT_TRUE(history::boolEq(none, none));
  EXPECT_TRUE(history::boolEq(yes, yes));
  EXPECT_TRUE(history::boolEq(no, no));
  EXPECT_FALSE(history::boolEq(none, no));
  EXPECT_FALSE(history::boolEq(yes, none));
  EXPECT_FALSE(history::boolEq(yes, no));
}

// A note copies the zones of the snapshot before it and nothing else: the drift, off, low and err
// set below must not show up in the second note.
TEST_F(HistoryTest, NoteTakesTheLastZones) {
  auto st = Store::Open(path_, kHeartbeat);
  EXPECT_TRUE(st->LastZones().empty());
  st->Note("dashboard started");  // no snapshot yet: no zones
  Snapshot s = snap(1000, true, {"A", "B"});
  s.Drift = 5;
  s.Off = {"A"};
  s.Low = {"B"};
  s.Err = "e";
  st->Record(s, false);
  EXPECT_EQ(st->LastZones(), (std::vector<std::string>{"A", "B"}));

  // The note takes its time from the system clock, so the test can only bracket it between two
  // readings, cut to milliseconds in the same way.
  auto before = std::chrono::system_clock::now();
  st->Note("dashboard stopped");
  auto after = std::chrono::system_clock::now();

  auto snaps = st->Since(0);
  ASSERT_EQ(snaps.size(), 3u);
  auto ms = [](auto tp) { return std::chrono::duration_cast<milliseconds>(tp.time_since_epoch()).count(); };
  const Snapshot& n = snaps[2];
  EXPECT_GE(n.T, ms(before));
  EXPECT_LE(n.T, ms(after));
  std::string want =
      R"({"t":)" + std::to_string(n.T) + R"(,"hub":null,"zones":["A","B"],"note":"dashboard stopped"})";
  auto lines = fileLines(readFile(path_));
  ASSERT_EQ(lines.size(), 3u);
  // The time of the first note is not known here, so the comparison starts at the first comma,
  // just after it.
  EXPECT_EQ(lines[0].substr(lines[0].find(",")), R"(,"hub":null,"zones":[],"note":"dashboard started"})");
  EXPECT_EQ(lines[2], want);
  EXPECT_EQ(line(n), want);
}

// ---- queries ----

TEST_F(HistoryTest, Since) {
  auto empty = Store::Open(path_, kHeartbeat);
  EXPECT_TRUE(empty->Since(0).empty());
  std::string arr;
  empty->AppendSince(arr, 0);
  EXPECT_EQ(arr, "[]");

  struct Case {
    std::vector<int64_t> times;  // recorded in this order
    // The answer starts one snapshot before the first whose time is at or after this value, so
    // that the state at that moment is known. For 300 the first match is 300 and the answer starts
    // at 200; for 501 nothing matches and the last snapshot alone is returned. With the clock set
    // back, 350 first matches 400 at the end, so the answer starts at the 200 recorded just before
    // it.
    int64_t since;
    std::vector<int64_t> want;
  };
  const std::vector<int64_t> five = {100, 200, 300, 400, 500};
  const std::vector<int64_t> setBack = {100, 300, 200, 400};  // the clock went back once
  const Case cases[] = {
      {five, 0, {100, 200, 300, 400, 500}},
      {five, -5, {100, 200, 300, 400, 500}},
      {five, 100, {100, 200, 300, 400, 500}},
      {five, 300, {200, 300, 400, 500}},
      {five, 301, {300, 400, 500}},
      {five, 500, {400, 500}},
      {five, 501, {500}},
      {five, INT64_MAX, {500}},
      {five, INT64_MIN, {100, 200, 300, 400, 500}},
      {setBack, 250, {100, 300, 200, 400}},
      {setBack, 350, {200, 400}},
  };
  for (const auto& c : cases) {
    fs::remove(path_);
    auto st = Store::Open(path_, kHeartbeat);
    // The zone is named after the time, so each snapshot differs from the one before and is
    // recorded although they are only 100 ms apart.
    for (int64_t t : c.times) st->Record(snap(t, true, {std::to_string(t)}), false);
    std::vector<int64_t> got;
    std::string joined = "[";
    for (const auto& s : st->Since(c.since)) {
      got.push_back(s.T);
      if (joined.size() > 1) joined += ',';
      history::AppendJSON(joined, s);
    }
    joined += ']';
    EXPECT_EQ(got, c.want) << c.since;
    std::string direct;
    st->AppendSince(direct, c.since);
    EXPECT_EQ(direct, joined) << c.since;

    // Piece by piece, one snapshot a piece: the same bytes, and a snapshot recorded
    // meanwhile is left for the next reading.
    Store::Cursor cursor{c.since};
    std::string pieces, piece;
    // The piece is appended in the loop's step, which also runs after the last pass, so the piece
    // that comes with a false result is not lost. It also means that pieces is still empty during
    // the first pass, which is when the late snapshot is recorded.
    for (bool more = true; more; pieces += piece) {
      piece.clear();
      more = st->AppendPiece(piece, cursor, 1);
      EXPECT_LE(std::count(piece.begin(), piece.end(), '{'), 1);
      if (pieces.empty()) st->Record(snap(9000, true, {"late"}), true);
    }
    EXPECT_EQ(pieces, joined) << c.since;
    // A cursor that has reached its end stays there, even though the store now holds the late
    // snapshot.
    EXPECT_FALSE(st->AppendPiece(piece, cursor, 1));
  }
}

// ---- loading ----

TEST_F(HistoryTest, LoadLines) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> want;  // the loaded snapshots' JSON
  };
  const std::string valid = R"({"t":1,"hub":true,"ntp":"1","zones":["A"]})";
  // A line that does not parse is skipped without harming its neighbours. Member names match in
  // any case, unknown members are ignored, and null counts as absent. Numbers must be plain
  // integers that fit 64 bits: -9223372036854775808 loads, while 9223372036854775808, 1.0 and 1e3
  // cost their line. A byte order mark spoils its line too.
  const Case cases[] = {
      {"blank, garbage, valid", "\n%%garbage\n" + valid + "\n", {valid}},
      {"CRLF", valid + "\r\n" + valid + "\r\n", {valid, valid}},
      {"last line without line end",
       valid + "\n" + R"({"t":2,"hub":false})",
       {valid, R"({"t":2,"hub":false,"zones":[]})"}},
      {"white space between tokens",
       "{ \"t\" : 3 ,\t\"hub\" : true , \"off\":[ ], \"zones\" : [ \"A\" , \"B c\"\t] }\n"
       R"({"t":4,"hub":true,"zones":["A","B c"]})",
       {R"({"t":3,"hub":true,"zones":["A","B c"]})", R"({"t":4,"hub":true,"zones":["A","B c"]})"}},
      {"case, space, escapes, unknown members",
       " { \"T\" : 3 , \"HUB\":true, \"Zones\":[\"\\u0041\",\"b\\\"\"], \"extra\":{\"x\":[1]}, "
       "\"Note\":\"a\\nb\" } ",
       {R"({"t":3,"hub":true,"zones":["A","b\""],"note":"a\nb"})"}},
      {"hub absent or null, members null",
       R"({"t":4})"
       "\n"
       R"({"t":5,"hub":null,"ntp":null,"zones":null,"off":null})"
       "\n",
       {R"({"t":4,"hub":null,"zones":[]})", R"({"t":5,"hub":null,"zones":[]})"}},
      {"markup arrives raw, is written escaped",
       R"({"t":6,"hub":true,"zones":["<&>"]})",
       {R"({"t":6,"hub":true,"zones":["\u003c\u0026\u003e"]})"}},
      {"last duplicate wins", R"({"t":1,"t":7,"hub":true})", {R"({"t":7,"hub":true,"zones":[]})"}},
      {"empty object", "{}", {R"({"t":0,"hub":null,"zones":[]})"}},
      {"negative numbers",
       R"({"t":-8,"hub":true,"drift":-9223372036854775808})",
       {R"({"t":-8,"hub":true,"drift":-9223372036854775808,"zones":[]})"}},
      {"wrong types and non-objects are skipped",
       "null\n[]\n\"x\"\n7\n"
       R"({"t":"1"})"
       "\n"
       R"({"t":1.5})"
       "\n"
       R"({"t":1e3})"
       "\n"
       R"({"t":1.0})"
       "\n"
       R"({"t":9223372036854775808})"
       "\n"
       R"({"hub":1})"
       "\n"
       R"({"zones":"A"})"
       "\n"
       R"({"zones":[1]})"
       "\n"
       R"({"ntp":true})"
       "\n"
       R"({"t":01})"
       "\n"
       R"({"t":1} x)"
       "\n"
       "\xef\xbb\xbf{}\n" +
           valid,
       {valid}},
      {"only the line feed", "\n", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    auto st = open(c.file);
    EXPECT_EQ(held(*st), c.want) << c.name;
    std::string direct;
    st->AppendSince(direct, 0);
    std::string joined = "[";
    for (const auto& w : c.want) joined += (joined.size() > 1 ? "," : "") + w;
    EXPECT_EQ(direct, joined + "]") << c.name;
  }
}

TEST_F(HistoryTest, MissingOrNotAFile) {
  // Reading /dev/zero does not end, so a loader that read it like a regular file would hang here
  // instead of failing.
  for (const std::string& p : {dir_ + "/missing.jsonl", dir_, std::string("/dev/zero")}) {
    auto st = Store::Open(p, kHeartbeat);
    EXPECT_EQ(st->Count(), 0u) << p;
    EXPECT_TRUE(st->LastZones().empty()) << p;
  }
}

TEST_F(HistoryTest, LastZonesAfterLoading) {
  auto st = open(R"({"t":1,"hub":true,"zones":["A"]})"
                 "\n"
                 R"({"t":2,"hub":true,"zones":["B","C"]})"
                 "\n");
  EXPECT_EQ(st->LastZones(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(st->Heartbeat(), kHeartbeat);
}

// The fast line scanner must never accept what the general parser rejects, nor
// read a line differently from it.
TEST(LineParsers, StrictAgreesWithGeneral) {
  // The seeds cover compact text, white space between tokens, a multi-byte character, null, an
  // empty list and the smallest 64-bit number. Every prefix of each is tried, then every position
  // with one character replaced and with one inserted.
  const std::string seeds[] = {
      R"({"t":1700000000000,"hub":true,"ntp":"1","drift":-12,"off":["B"],"low":["A","B"],"zones":["A","B"]})",
      R"({ "t" : 2 , "hub" : null , "zones" : [ "K)"
      "\xc3\xbc"
      R"(che" , "x" ] , "note" : "n" })",
      R"({"t":-9223372036854775808,"hub":false,"zones":[],"err":"e"})",
  };
  std::vector<std::string> lines;
  for (const auto& seed : seeds) {
    EXPECT_TRUE(history::internal::parseStrict(seed)) << seed;  // else the test proves nothing
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      lines.push_back(seed.substr(0, i));
      // The full length is only there to add the unshortened seed; there is no character at that
      // position to change.
      if (i == seed.size()) continue;
      for (char c : {' ', '"', ',', ']', '}', '0', '\\', '\x80', 'n'}) {
        std::string changed = seed;
        changed[i] = c;
        lines.push_back(changed);
        lines.push_back(seed.substr(0, i) + c + seed.substr(i));
      }
    }
  }
  for (const auto& l : lines) {
    auto raw = history::internal::parseStrict(l);
    // The strict parser may refuse a line, as the general one then decides. Only what it accepts
    // has to agree.
    if (!raw) continue;
    auto general = history::internal::parseLenient(l);
    ASSERT_TRUE(general) << l;
    // The strict result is turned into JSON through an archive holding just this entry, at index
    // 0, so that both parsers can be compared as text.
    history::internal::Archive a;
    a.Add(*raw);
    std::string fast;
    a.AppendJSON(fast, 0);
    EXPECT_EQ(fast, line(*general)) << l;
  }
}

// A file cut anywhere loads exactly the lines that are complete before the cut,
// and the next snapshot is still written on a line of its own.
TEST_F(HistoryTest, EveryTruncation) {
  const std::vector<std::string> lines = {
      R"({"t":1,"hub":true,"ntp":"1","drift":2,"off":["B"],"low":["A"],"zones":["A","B"]})",
      R"({"t":2,"hub":null,"zones":["A","B"],"note":"dashboard started"})",
      R"({"t":3,"hub":false,"zones":["A","B"],"err":"no hub found yet"})",
  };
  std::string full;
  std::vector<std::size_t> ends;  // offset just past each line's closing brace
  for (const auto& l : lines) {
    full += l;
    // Taken before the line feed is added, because a line whose closing brace survived is complete
    // without one. The first line is 80 bytes long: a cut at 79 loads nothing, cuts at 80 and 81
    // load one snapshot.
    ends.push_back(full.size());
    full += '\n';
  }
  const std::string after = R"({"t":9,"hub":true,"zones":[]})";
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    std::size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) ++complete;
    std::vector<std::string> want(lines.begin(), lines.begin() + complete);
    auto st = open(full.substr(0, cut));
    ASSERT_EQ(held(*st), want) << "cut at " << cut;

    Snapshot s;
    s.T = 9;
    s.Hub = true;
    // No zones and a different time make this differ from any line above, so it is recorded after
    // every cut. If the file then ends inside a line, a line feed has to go first, or the new text
    // would be glued to the torn one and both would be lost on reading back.
    st->Record(s, false);
    want.push_back(after);
    auto reread = Store::Open(path_, kHeartbeat);
    ASSERT_EQ(held(*reread), want) << "record after cut at " << cut;
    EXPECT_EQ(fileLines(readFile(path_)).back(), after);
  }
}

// A damaged byte costs at most the line it is in.
TEST_F(HistoryTest, FlippedBytes) {
  const std::vector<std::string> lines = {
      R"({"t":1,"hub":true,"ntp":"1","zones":["A","B"]})",
      R"({"t":2,"hub":true,"ntp":"1","drift":-1,"off":["A"],"zones":["A","B"]})",
      R"({"t":3,"hub":null,"zones":["A","B"],"note":"n"})",
  };
  std::string full;
  for (const auto& l : lines) full += l + "\n";
  // Masks for exclusive or: the lowest bit, the bit that switches the case of a letter, the top
  // bit that makes a byte non-ASCII, and all bits at once.
  const unsigned char flips[] = {0x01, 0x20, 0x80, 0xff};
  for (std::size_t pos = 0; pos < full.size(); ++pos) {
    for (unsigned char f : flips) {
      std::string damaged = full;
      damaged[pos] = static_cast<char>(damaged[pos] ^ f);
      // The damaged line; a damaged line feed joins its line with the next one.
      std::size_t hit = static_cast<std::size_t>(std::count(full.begin(), full.begin() + pos, '\n'));
      std::size_t nextIntact = hit + (full[pos] == '\n' ? 2 : 1);
      auto got = held(*open(damaged));
      ASSERT_LE(got.size(), lines.size()) << pos;
      for (std::size_t i = 0; i < hit; ++i) ASSERT_EQ(got.at(i), lines[i]) << pos;
      // Counted from the end, because the damaged line may still load with a changed value or may
      // be skipped, which shifts the positions after it.
      for (std::size_t i = nextIntact; i < lines.size(); ++i)
        ASSERT_EQ(got.at(got.size() - (lines.size() - i)), lines[i]) << pos;
    }
  }
}

// The limit is 1 MiB for a line without its line feed: 1048576 bytes load and one more drops the
// line. Wherever the over-long line stands, the lines around it must load.
TEST_F(HistoryTest, OverLongLines) {
  const std::string a = R"({"t":1,"hub":true,"zones":[]})";
  const std::string b = R"({"t":2,"hub":true,"zones":[]})";
  const std::size_t kMiB = std::size_t{1} << 20;
  // A valid line of exactly n bytes.
  auto padded = [](std::size_t n) {
    std::string head = R"({"t":3,"hub":true,"zones":[],"note":")";
    // The 2 stands for the closing quote and brace. The head is 37 bytes, so a line of 1048576
    // bytes gets 1048537 filler characters.
    return head + std::string(n - head.size() - 2, 'x') + "\"}";
  };
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> wantT;  // the loaded lines' leading members
  };
  const Case cases[] = {
      {"2 MiB of garbage between two lines",
       a + "\n" + std::string(2 * kMiB, 'g') + "\n" + b + "\n",
       {"1", "2"}},
      {"over-long line first", std::string(kMiB + 1, 'g') + "\n" + b + "\n", {"2"}},
      {"longer than several reads", a + "\n" + std::string(9 * kMiB, 'g') + "\n" + b + "\n", {"1", "2"}},
      {"over-long line last, no line end", a + "\n" + std::string(5 * kMiB, 'g'), {"1"}},
      {"valid line of exactly 1 MiB", a + "\n" + padded(kMiB) + "\n" + b, {"1", "3", "2"}},
      {"valid line one byte over", a + "\n" + padded(kMiB + 1) + "\n" + b, {"1", "2"}},
      {"1 MiB line as the last, no line end", a + "\n" + padded(kMiB), {"1", "3"}},
  };
  for (const auto& c : cases) {
    auto st = open(c.file);
    std::vector<std::string> got;
    for (const auto& s : st->Since(0)) got.push_back(std::to_string(s.T));
    EXPECT_EQ(got, c.wantT) << c.name;
  }
}

// Lines cross the boundaries of the loader's reads.
TEST_F(HistoryTest, ManyLines) {
  // The file comes to about 7.4 MB. The growing numbers and the alternating line ends vary the
  // line length, so read boundaries fall at different places within a line.
  std::string file;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    file +=
        R"({"t":)" + std::to_string(i) + R"(,"hub":true,"ntp":"1","zones":["Living Room","Kitchen","Hall"]})";
    file += i % 2 ? "\n" : "\r\n";
  }
  auto st = open(file);
  auto got = st->Since(0);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
  // Each time equals its position, so a line lost, doubled or split shows at the first index where
  // it happens.
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i].T, i);
  EXPECT_EQ(line(got.back()), R"({"t":99999,"hub":true,"ntp":"1","zones":["Living Room","Kitchen","Hall"]})");
}

// ---- writing ----

TEST_F(HistoryTest, TornLastLineIsEndedBeforeTheNextAppend) {
  const std::string valid = R"({"t":1,"hub":true,"zones":["A"]})";
  const std::string next = R"({"t":2,"hub":false,"zones":["A"]})";
  Snapshot s;
  s.T = 2;
  s.Hub = false;
  s.Zones = {"A"};
  {
    // Torn before start-up.
    auto st = open(valid + "\n" + R"({"t":15,"hub":tr)");
    st->Record(s, false);
    // The torn text is kept as it was and only ended with a line feed. On reading back it is one
    // bad line, which is skipped.
    EXPECT_EQ(readFile(path_), valid + "\n" +
                                   R"({"t":15,"hub":tr)"
                                   "\n" +
                                   next + "\n");
    EXPECT_EQ(held(*Store::Open(path_, kHeartbeat)), (std::vector<std::string>{valid, next}));
  }
  {
    // Torn while running, by another writer.
    auto st = open(valid + "\n");
    // This is written after the store was opened, so what was known about the file's end at
    // loading no longer holds. The store has to find the torn line when it appends.
    std::ofstream(path_, std::ios::binary | std::ios::app) << "{\"t\":";
    st->Record(s, false);
    EXPECT_EQ(held(*Store::Open(path_, kHeartbeat)), (std::vector<std::string>{valid, next}));
  }
}

// It tells when the house is empty: not for other accounts.
TEST_F(HistoryTest, CreatedWith0640) {
  // With this mask a file created with mode 0666 would end up as 0644, readable by everyone, so
  // 0640 can only come from the mode the store asks for. The mask belongs to the whole process and
  // is put back once the file has been created.
  mode_t old = ::umask(022);
  auto st = Store::Open(path_, kHeartbeat);
  st->Record(snap(1, true), false);
  ::umask(old);
  struct stat sb;
  ASSERT_EQ(::stat(path_.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
}

// Where the file cannot be written, the history still grows in memory.
TEST_F(HistoryTest, UnwritableFileKeepsMemoryGrowing) {
  std::vector<std::string> paths = {
      dir_,                           // a folder
      dir_ + "/no/such/dir/h.jsonl",  // cannot be created
      "/dev/full",                    // every write fails
  };
  // Permission bits do not stop root from writing, so the read-only file would prove nothing
  // there.
  if (::geteuid() != 0) {
    writeFile(path_, "");
    ::chmod(path_.c_str(), 0444);
    paths.push_back(path_);
  }
  for (const auto& p : paths) {
    auto st = Store::Open(p, kHeartbeat);
    // The hub alternates, so all three are recorded although they are 1 ms apart; the note then
    // makes four.
    for (int i = 0; i < 3; ++i) st->Record(snap(i, i % 2 == 0), false);
    st->Note("dashboard stopped");
    EXPECT_EQ(st->Count(), 4u) << p;
    EXPECT_EQ(st->Since(0).back().Note, "dashboard stopped") << p;
  }
}

// The snapshots carry quotes, markup, control characters, an empty zone name, an empty zone list,
// an unset hub and extreme numbers through the file and back.
TEST_F(HistoryTest, RoundTrip) {
  std::vector<Snapshot> in;
  Snapshot a = snap(1700000000000, true,
                    {"Hall",
                     "K\xc3\xbc"
                     "che",
                     "<Bad & \"odd\">", ""});
  a.Drift = 90;
  a.Off = {"Hall"};
  a.Low = {"<Bad & \"odd\">", "Hall"};
  in.push_back(a);
  Snapshot b = snap(1700000060000, false, {});
  b.Ntp.clear();
  b.Err = "hub unreachable: \"x\"\n\ttab";
  in.push_back(b);
  Snapshot c;
  c.T = 1700000120000;
  c.Zones = a.Zones;
  c.Note = "dashboard stopped";
  in.push_back(c);
  Snapshot d = snap(-1, true, {"Hall"});
  d.Drift = INT64_MIN;
  in.push_back(d);

  auto st = Store::Open(path_, kHeartbeat);
  // Forced, so that the recording rule cannot drop any of them.
  for (const auto& s : in) st->Record(s, true);
  auto back = Store::Open(path_, kHeartbeat);
  // The smallest possible time, because the last snapshot is at -1 and the query has to cover all
  // of them.
  auto got = back->Since(INT64_MIN);
  ASSERT_EQ(got.size(), in.size());
  std::string file;
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(got[i].T, in[i].T);
    EXPECT_TRUE(history::boolEq(got[i].Hub, in[i].Hub));
    EXPECT_EQ(got[i].Ntp, in[i].Ntp);
    EXPECT_EQ(got[i].Drift, in[i].Drift);
    EXPECT_EQ(got[i].Off, in[i].Off);
    EXPECT_EQ(got[i].Low, in[i].Low);
    EXPECT_EQ(got[i].Zones, in[i].Zones);
    EXPECT_EQ(got[i].Err, in[i].Err);
    EXPECT_EQ(got[i].Note, in[i].Note);
    file += line(got[i]) + "\n";
  }
  // Writing the loaded snapshots again gives the very bytes of the file, so nothing changes on a
  // second pass.
  EXPECT_EQ(readFile(path_), file);
}

// Records from several tasks never interleave, and the file keeps the memory's order.
TEST_F(HistoryTest, ConcurrentRecordsMatchTheFile) {
  auto st = Store::Open(path_, kHeartbeat);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&st, w] {
      for (int i = 0; i < 100; ++i) {
        // Forced, since one worker's snapshots often differ only in time. The workers' times
        // overlap in no value, so every line of the file can be told apart.
        st->Record(snap(w * 1000 + i, true, {"Z" + std::to_string(w)}), true);
        // Reads run in between, so that queries are also tried while other threads record.
        if (i % 10 == 0) st->Since(0);
      }
    });
  }
  for (auto& t : workers) t.join();
  auto mem = held(*st);
  ASSERT_EQ(mem.size(), 400u);
  // Compared without sorting: the order between workers is open, but memory and file must show the
  // same one, so both have to be updated as one step.
  EXPECT_EQ(fileLines(readFile(path_)), mem);
}

}  // namespace
