// The hub client against a fake hub on loopback: framing, partial and garbage
// replies, time-outs, the command log, PIN masking, serialised exchanges, Probe.

#include "hub/hub.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "common/json.hpp"
#include "common/netaddr.hpp"
#include "support/hub_fake.hpp"

namespace {

using hubtest::FakeHub;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Pairs hub::Hub with a FakeHub in the same process: a test gives the fake a canned reply, silence
// or a handler of its own, sends a command through Send, and compares the result, the bytes the
// fake received and the log entry. Framing, masking and clipping are also tried directly on
// strings, where no socket is needed. The concurrency tests use a counter, a gate and time bounds
// to show which work ran while other work waited.
std::unique_ptr<hub::Hub> hubAt(const FakeHub& fake, milliseconds timeout = 2000ms) {
  return hub::New("127.0.0.1", fake.port(), timeout);
}

// The default argument 0 gives the form of a command that has nothing to say, as in
// {"GET_LIVE_DATA":0}.
hub::Command cmd(const std::string& name, const jsonc::Json& arg = 0) { return hub::Command(name, arg); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A port of 0 and a time-out of 0 select the defaults, 4242 and 15 s. An empty host is kept as it
// is and is no error at this point.
TEST(HubNew, Defaults) {
  auto h = hub::New("", 0, 0ms);
  EXPECT_EQ(h->Port(), 4242);
  EXPECT_EQ(h->Timeout(), 15s);
  EXPECT_EQ(h->Host(), "");
  auto g = hub::New("10.0.0.5", 5000, 250ms);
  EXPECT_EQ(g->Port(), 5000);
  EXPECT_EQ(g->Timeout(), 250ms);
  EXPECT_EQ(g->Host(), "10.0.0.5");
}

// New returns a hub even for a port above 65535; the error comes only from Send.
TEST(HubSend, PortOutOfRange) {
  auto h = hub::New("127.0.0.1", 70000, 1s);
  auto r = h->Send(cmd("GET_SYSTEM"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "dial tcp: address 127.0.0.1:70000: invalid port");
}

// Brackets go round a host that holds a colon, so that the colon before the port can't be read as
// part of an IPv6 address.
TEST(HubAddress, HostPort) {
  struct Case {
    std::string host;
    std::string want;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20:4242"},
      {"fe80::1", "[fe80::1]:4242"},
      {"quilmo.local", "quilmo.local:4242"},
      {"[fe80::1]", "[[fe80::1]]:4242"},  // only the colon counts: brackets doubled
  };
  for (const auto& c : cases) EXPECT_EQ(common::JoinHostPort(c.host, 4242), c.want) << c.host;
}

// An exchange that never started leaves no entry, unlike the refused connection further down,
// which is logged.
TEST(HubSend, NoHostFailsAtOnceWithoutLog) {
  auto h = hub::New("", 4242, 1s);
  auto r = h->Send(cmd("GET_SYSTEM"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no hub found yet");
  EXPECT_TRUE(h->Log().empty());
}

struct ReplyCase {
  const char* name;
  std::string bytes;  // what the hub writes before closing
  bool ok;
  std::string want;  // the reply as sent, or the exact error message
  std::string text;  // the reply compacted, when that differs from want
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class HubReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(HubReplies, ReplyOrError) {
  const auto& c = GetParam();
  FakeHub fake(FakeHub::Reply(c.bytes));
  ASSERT_TRUE(fake.ok());
  auto h = hubAt(fake);
  auto r = h->Send(cmd("GET_LIVE_DATA"));
  ASSERT_EQ(r.ok(), c.ok) << (r ? r->Raw : r.error().Message());
  if (c.ok) {
    EXPECT_EQ(r->Raw, c.want);
    EXPECT_EQ(r->Text, c.text.empty() ? c.want : c.text);
  } else
    EXPECT_EQ(r.error().Message(), c.want);
  auto log = h->Log();
  // One Send makes one entry, whether it succeeded or failed.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].OK, c.ok);
  EXPECT_EQ(log[0].Cmd, R"({"GET_LIVE_DATA":0})");
  // Replies and failures alike are cut to 200 bytes.
  EXPECT_EQ(log[0].Reply, c.want.substr(0, 200));
}

// At 300 KiB the reply is unlikely to arrive in one read, so it has to be put together from
// several.
const std::string big(300 * 1024, 'x');

// Replies with a NUL inside are built with an explicit length, because a string made from a plain
// literal stops at the first NUL: {"a":1} is 7 bytes and its terminator makes 8. When no NUL
// comes, the close of the connection ends the reply.
INSTANTIATE_TEST_SUITE_P(
    Wire, HubReplies,
    ::testing::Values(
        ReplyCase{"object", std::string("{\"a\":1}\0", 8), true, "{\"a\":1}"},
        ReplyCase{"trailingNuls", std::string("{}\0\0\0", 5), true, "{}"},
        ReplyCase{"spacesKeptForTheLog", std::string(" [1, 2] \0", 9), true, " [1, 2] ", "[1,2]"},
        ReplyCase{"markupEscaped", std::string("{\"a\": \"<b>\"}\0", 13), true, "{\"a\": \"<b>\"}",
                  R"({"a":"\u003cb\u003e"})"},
        ReplyCase{"bytesAfterNulIgnored", std::string("{\"x\":1}\0junk", 12), true, "{\"x\":1}"},
        ReplyCase{"noTerminatorThenClose", "{\"a\":1}", true, "{\"a\":1}"},
        ReplyCase{"longerThanBuffer", "\"" + big + "\"" + std::string(1, '\0'), true, "\"" + big + "\""},
        ReplyCase{"300Bytes", "\"" + std::string(298, 'r') + "\"" + std::string(1, '\0'), true,
                  "\"" + std::string(298, 'r') + "\""},
        ReplyCase{"onlyNul", std::string(1, '\0'), false, "hub returned non-JSON: "},
        ReplyCase{"cutJson", "{\"a\":", false, "hub returned non-JSON: {\"a\":"},
        // 300 two-byte characters: the message keeps 200 characters, not bytes.
        ReplyCase{"garbageCutByCharacters", repeat("é", 300) + std::string(1, '\0'), false,
                  "hub returned non-JSON: " + repeat("é", 200)},
        ReplyCase{"closedWithoutReply", "", false, "hub gave no reply: EOF"}),
    [](const auto& info) { return std::string(info.param.name); });

// The framing on bytes alone, for what a socket cannot easily show.
TEST(HubReplyFrom, BytesToReplyOrError) {
  // The reply is what stands before the first NUL and the rest is dropped, so "{}", NUL, "{" gives
  // {}. A NUL in front leaves an empty reply, which is not JSON.
  struct Case {
    std::string bytes;
    bool ok;
    std::string want;
  } cases[] = {
      {std::string("{\"a\":[1]}\0", 10), true, "{\"a\":[1]}"},
      {"7", true, "7"},  // no terminator: all of it
      {std::string("\0{}", 3), false, "hub returned non-JSON: "},
      {std::string("{}\0{\0", 5), true, "{}"},
      {"", false, "hub returned non-JSON: "},
      {"{\"a\":1}{", false, "hub returned non-JSON: {\"a\":1}{"},
      {"\xff\"", false, "hub returned non-JSON: \xff\""},
      // Text that is not UTF-8 inside valid JSON is mended, so that the reply can
      // be decoded and embedded.
      {"[\"Caf\xe9\",\"\\udc00\"]", true, "[\"Caf\xEF\xBF\xBD\",\"\\ufffd\"]"},
  };
  for (const auto& c : cases) {
    auto r = hub::replyFrom(c.bytes);
    ASSERT_EQ(r.ok(), c.ok) << c.bytes;
    EXPECT_EQ(r ? r->Text : r.error().Message(), c.want) << c.bytes;
  }
}

// A peer that sends without ever ending its reply fails the exchange once the
// reply passes its cap, long before the time-out and without holding more.
TEST(HubSend, EndlessReplyIsCutAtTheCap) {
  FakeHub fake([](int fd, const std::string&) {
    const std::string block(64 * 1024, 'x');
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::size_t sent = 0;
    // The fake stops by itself after 10 s or 64 MiB, so a client that never hung up would fail the
    // checks instead of keeping the test running.
    while (std::chrono::steady_clock::now() < end && sent < (std::size_t{64} << 20)) {
      // Without MSG_NOSIGNAL, writing after the client has hung up would raise SIGPIPE and end the
      // test process.
      ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the client hung up
      sent += static_cast<std::size_t>(n);
    }
  });
  ASSERT_TRUE(fake.ok());
  // The time-out is twice the 5 s bound below, so finishing within that bound can't be the
  // time-out's doing.
  auto h = hubAt(fake, 10s);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = h->Send(cmd("GET_LIVE_DATA"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "hub reply too large: more than 4 MiB");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(HubSend, WireBytesFollowJsonConventions) {
  FakeHub fake(FakeHub::Reply(std::string("{}\0", 3)));
  auto h = hubAt(fake);
  jsonc::Json arg = jsonc::Json::array({"A&B", "<C>", 21.5, 20.0});
  ASSERT_TRUE(h->Send(cmd("ZONE_TITLE", arg)));
  ASSERT_EQ(fake.commands().size(), 1u);
  EXPECT_EQ(fake.commands()[0], std::string(R"({"ZONE_TITLE":["A\u0026B","\u003cC\u003e",21.5,20]})") + '\0');
}

TEST(HubSend, SilentHubTimesOut) {
  FakeHub fake(FakeHub::Silent());
  auto h = hubAt(fake, 300ms);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = h->Send(cmd("GET_SYSTEM"));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  // The client's own port differs from run to run, so the message is matched by a pattern; the far
  // port must be the fake's.
  EXPECT_THAT(r.error().Message(),
              MatchesRegex(R"(hub gave no reply: read tcp 127\.0\.0\.1:[0-9]+->127\.0\.0\.1:)" +
                           std::to_string(fake.port()) + ": i/o timeout"));
  // Slightly under the 300 ms time-out, to allow for timer and rounding differences. The logged
  // time below has a margin of its own.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
  auto log = h->Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].OK);
  EXPECT_GE(log[0].Ms, 280);
  EXPECT_LT(log[0].Ms, 1500);
}

TEST(HubSend, RefusedConnection) {
  const hubtest::ClosedPort closedPort;
  const int port = closedPort.Port();
  auto h = hub::New("127.0.0.1", port, 1s);
  auto r = h->Send(cmd("GET_SYSTEM"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  ASSERT_EQ(h->Log().size(), 1u);
  EXPECT_FALSE(h->Log()[0].OK);
}

TEST(HubSend, Ipv6Literal) {
  FakeHub fake(FakeHub::Reply(std::string("{\"v6\":true}\0", 12)), /*ipv6=*/true);
  if (!fake.ok()) GTEST_SKIP() << "no IPv6 loopback";
  auto h = hub::New("::1", fake.port(), 2s);
  auto r = h->Send(cmd("FIRMWARE"));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Text, R"({"v6":true})");
}

TEST(HubLog, KeepsLatest200NewestFirst) {
  FakeHub fake(FakeHub::Reply(std::string("{}\0", 3)));
  auto h = hubAt(fake);
  // The commands are numbered 0 to 200, one more than the log holds, so the entry for 0 must drop
  // out and leave 200 in front and 1 at the back.
  for (int i = 0; i < 201; ++i) ASSERT_TRUE(h->Send(cmd("N", i)));
  auto log = h->Log();
  ASSERT_EQ(log.size(), 200u);
  EXPECT_EQ(log.front().Cmd, R"({"N":200})");
  EXPECT_EQ(log.back().Cmd, R"({"N":1})");
  // The stamp has whole seconds and ends in Z or an offset, depending on the time zone of the
  // machine that runs the test.
  EXPECT_THAT(
      log.front().At,
      MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2}))"));
}

TEST(HubLog, CutsCommandAndReplyAt200Bytes) {
  // "é" is two bytes: the cut at byte 200 may split a character, as the log allows.
  const std::string reply = "\"" + repeat("é", 150) + "\"";
  FakeHub fake(FakeHub::Reply(reply + '\0'));
  auto h = hubAt(fake);
  auto r = h->Send(cmd("ZONE_TITLE", repeat("é", 150)));
  ASSERT_TRUE(r);
  // The caller gets the reply whole; only the copy in the log is cut.
  EXPECT_EQ(r->Text, reply);
  auto e = h->Log().at(0);
  EXPECT_EQ(e.Cmd.size(), 200u);
  EXPECT_EQ(e.Reply, reply.substr(0, 200));
  // A text of exactly the limit stays as it is; one byte more and the last is dropped.
  EXPECT_EQ(hub::clipBytes("abc", 3), "abc");
  EXPECT_EQ(hub::clipBytes("abcd", 3), "abc");
}

// A pathological error text (a host name of megabytes in it) costs the log 200
// bytes, as a reply does.
TEST(HubLog, CutsErrorsAt200Bytes) {
  auto h = hub::New("127.0.0.1", 1, 1s);
  // The entry is added directly, so no lookup or connection takes place and the host and port
  // above are never used.
  h->addLog(hub::Start::Now(), cmd("GET_SYSTEM"),
            common::Error("dial tcp: lookup " + std::string(1 << 20, 'h')));
  ASSERT_EQ(h->Log().size(), 1u);
  // The words before the name take 17 bytes, which leaves 200 - 17 = 183 for it.
  EXPECT_EQ(h->Log()[0].Reply, "dial tcp: lookup " + std::string(183, 'h'));
}

TEST(HubLog, PinIsMaskedInLogButSentWhole) {
  FakeHub fake(FakeHub::Reply(std::string("{\"result\":\"locked\"}\0", 20)));
  auto h = hubAt(fake);
  hub::Command lock =
      cmd("LOCK", jsonc::Json::array({jsonc::Json::array({1, 2, 3, 4}), jsonc::Json::array({"Room 42"})}));
  ASSERT_TRUE(h->Send(lock));
  EXPECT_EQ(fake.commands().at(0), std::string(R"({"LOCK":[[1,2,3,4],["Room 42"]]})") + '\0');
  // The 42 in the room's name is outside the PIN's array and must stay readable.
  EXPECT_EQ(h->Log().at(0).Cmd, R"({"LOCK":[[*,*,*,*],["Room 42"]]})");
}

// The command's name decides, without regard to case: lock and Lock are masked, UNLOCK and
// SET_TEMP are not. A PIN in first place, as an array or as a string, is masked alone and the zone
// after it is kept; otherwise even A1 becomes A*.
TEST(HubLog, MaskPinShapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"LOCK":[[0,9,0,1],["A1"]]})", R"({"LOCK":[[*,*,*,*],["A1"]]})"},
      {R"({"LOCK":["0901",["A1"]]})", R"({"LOCK":["****",["A1"]]})"},
      // no array holding the PIN first: every digit of the argument goes
      {R"({"lock":1234})", R"({"lock":****})"},
      {R"({"Lock":{"pin":1234,"zone":"A1"}})", R"({"Lock":{"pin":****,"zone":"A*"}})"},
      {R"({"LOCK":[]})", R"({"LOCK":[]})"},
      {R"({"SET_TEMP":[21.5,["Room 2"]]})", R"({"SET_TEMP":[21.5,["Room 2"]]})"},
      {R"({"UNLOCK":["Room 2"]})", R"({"UNLOCK":["Room 2"]})"},
  };
  for (const auto& c : cases) {
    auto command = hub::Command::FromObject(*jsonc::Parse(c.in));
    ASSERT_TRUE(command) << c.in;
    // Text must give the input back unchanged, which shows that masking leaves the command itself
    // alone.
    EXPECT_EQ(command->Text(), c.in);
    EXPECT_EQ(command->Masked(), c.want) << c.in;
  }
  EXPECT_EQ(hub::Command::FromObject(jsonc::Json::object()).error().Message(),
            "command must be a single-key JSON object");
}

// cmd and reply hold JSON but go out as escaped strings, since an entry cut at 200 bytes need not
// be valid JSON any more.
TEST(HubLog, EntryJson) {
  hub::LogEntry e{"2024-11-03T07:15:02+01:00", 42, R"({"A":0})", true, "{}"};
  EXPECT_EQ(jsonc::Write(hub::ToJson(std::vector<hub::LogEntry>{e})),
            R"([{"at":"2024-11-03T07:15:02+01:00","ms":42,"cmd":"{\"A\":0}","ok":true,"reply":"{}"}])");
}

TEST(HubLog, LocalTimeStamp) {
  const char* old = std::getenv("TZ");
  // Copied at once, because a later setenv may invalidate the pointer from getenv. After that, old
  // only tells whether TZ was set.
  const std::string saved = old ? old : "";
  // The sign in TZ runs opposite to the one in the stamp: CET-1 is an hour ahead of UTC and gives
  // +01:00, while NST+3:30 is behind it, so 06:15:02 becomes 02:45:02-03:30.
  struct Case {
    const char* tz;
    std::string want;
  } cases[] = {
      {"UTC0", "2024-11-03T06:15:02Z"},
      {"CET-1", "2024-11-03T07:15:02+01:00"},
      {"NST+3:30", "2024-11-03T02:45:02-03:30"},
  };
  const auto t = std::chrono::system_clock::from_time_t(1730614502);
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(hub::rfc3339Local(t), c.want) << c.tz;
  }
  // TZ belongs to the whole process, so it is put back, or removed if it wasn't set; otherwise
  // later tests would run in the last zone of the table.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(HubConcurrency, ExchangesNeverOverlap) {
  // Commands the hub holds at once. Counted down before the reply is written: once
  // the client has the reply it may start the next exchange before this thread
  // closes the connection.
  std::atomic<int> holding{0}, most{0};
  FakeHub fake([&](int fd, const std::string&) {
    const int now = ++holding;
    // Raises most to now unless another thread has already stored as much or more. A failed
    // exchange reloads m, so the comparison is made again with the current value.
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    // Holding each command for 100 ms gives an overlapping one time to arrive and be counted.
    std::this_thread::sleep_for(100ms);
    --holding;
    FakeHub::writeAll(fd, std::string("{}\0", 3));
  });
  auto h = hubAt(fake);
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&, i] { return h->Send(cmd("N", i)).ok(); }));
  // One after another the four take at least 400 ms, so the last entry would exceed the 350 ms
  // allowed below if its wait were counted.
  for (auto& c : calls) EXPECT_TRUE(c.get());
  EXPECT_EQ(most, 1);
  // Each entry counts its own exchange only, not the wait for the lock.
  for (const auto& e : h->Log()) EXPECT_LT(e.Ms, 350) << e.Cmd;
}

TEST(HubConcurrency, AddressNeverWaitsForAnExchange) {
  FakeHub fake(FakeHub::Silent());
  auto h = hubAt(fake, 1500ms);
  auto pending = std::async(std::launch::async, [&] { return h->Send(cmd("GET_SYSTEM")); });
  // Once the fake has the command the exchange is under way, and it stays so until the 1500 ms
  // time-out. The calls below must return during that time.
  ASSERT_TRUE(fake.waitCommands(1, 2s));

  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(h->Host(), "127.0.0.1");
  h->SetHost("127.0.0.2");
  EXPECT_EQ(h->Host(), "127.0.0.2");
  // The log can be read meanwhile, and is still empty because the entry is made when the exchange
  // ends.
  EXPECT_EQ(h->Log().size(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);

  // The exchange under way keeps the address it started with.
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("->127.0.0.1:" + std::to_string(fake.port())));
}

// Work handed to the hub thread runs in the order it came, Send from a thread of
// its own waits its turn, a job's own Send runs at once, and a job that throws
// leaves the thread running.
TEST(HubConcurrency, WorkRunsInTheOrderItCame) {
  FakeHub fake(FakeHub::Reply(std::string("{}\0", 3)));
  auto h = hubAt(fake);
  std::mutex mu;
  std::vector<std::string> order;
  // Called on the hub thread and on the outside thread, hence the lock.
  auto note = [&](std::string what) {
    std::lock_guard lk(mu);
    order.push_back(std::move(what));
  };
  EXPECT_FALSE(h->OnHubThread());
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Holds the hub thread in its first job, so the work posted after it has to queue up.
  h->Post([&, open] {
    open.wait();
    note("first");
  });
  h->Post([] { throw std::runtime_error("a fault in a job"); });
  h->Post([&] {
    note(h->OnHubThread() ? "on the hub thread" : "elsewhere");
    // If this Send were queued behind the job that makes it, the job would wait for itself and
    // never end.
    note(h->Send(cmd("IN_JOB")).ok() ? "sent at once" : "failed");
  });
  auto outside = std::async(std::launch::async, [&] {
    const bool ok = h->Send(cmd("FROM_OUTSIDE")).ok();
    note("outside");
    return ok;
  });
  ASSERT_EQ(outside.wait_for(100ms), std::future_status::timeout) << "it waits behind the work before it";
  gate.set_value();
  EXPECT_TRUE(outside.get());
  // The job that threw notes nothing, and the notes after it show that the thread went on.
  EXPECT_THAT(order, ::testing::ElementsAre("first", "on the hub thread", "sent at once", "outside"));
}

struct ProbeCase {
  const char* name;
  std::string reply;
  std::string firmware;
  bool found;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class HubProbe : public ::testing::TestWithParam<ProbeCase> {};

// A hub is recognised by a "firmware version" field, its name in any case, that holds text and
// isn't empty; the number 2218 doesn't count. Rows that aren't recognised expect an empty
// firmware.
TEST_P(HubProbe, Recognition) {
  const auto& c = GetParam();
  FakeHub fake(FakeHub::Reply(c.reply + '\0'));
  auto fw = hub::Probe("127.0.0.1", fake.port(), 1s);
  EXPECT_EQ(fw.ok(), c.found);
  EXPECT_EQ(fw ? *fw : "", c.firmware);
  // A probe sends exactly one command, even when the reply isn't recognised.
  ASSERT_EQ(fake.commands().size(), 1u);
  EXPECT_EQ(fake.commands()[0], std::string(R"({"FIRMWARE":0})") + '\0');
}

INSTANTIATE_TEST_SUITE_P(Replies, HubProbe,
                         ::testing::Values(ProbeCase{"text", R"({"firmware version":"2218"})", "2218", true},
                                           ProbeCase{"caseOfName", R"({"Firmware Version":"2218","x":1})",
                                                     "2218", true},
                                           ProbeCase{"number", R"({"firmware version":2218})", "", false},
                                           ProbeCase{"empty", R"({"firmware version":""})", "", false},
                                           ProbeCase{"missing", R"({"version":"2218"})", "", false},
                                           ProbeCase{"array", R"(["2218"])", "", false},
                                           ProbeCase{"garbage", "<html>", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers two ways to find no hub: a port that refuses, which gives the same message as Send does,
// and a peer that accepts but stays silent, where the 200 ms limit has to end the wait.
TEST(HubProbe, UnreachableIsNotFound) {
  const hubtest::ClosedPort closedPort;
  const int closed = closedPort.Port();
  auto fw = hub::Probe("127.0.0.1", closed, 500ms);
  ASSERT_FALSE(fw);
  EXPECT_EQ(fw.error().Message(),
            "dial tcp 127.0.0.1:" + std::to_string(closed) + ": connect: connection refused");

  FakeHub silent(FakeHub::Silent());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(hub::Probe("127.0.0.1", silent.port(), 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

}  // namespace
