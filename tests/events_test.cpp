// The live event stream: what a page is sent when it connects and after a change,
// that the hub is asked as often with many pages open as with one, and that a page
// that stops reading, a full house of streams or a hung hub harm nobody else.

#include "server/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "embed/embed.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/event_client.hpp"
#include "support/served.hpp"
#include "support/sim.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::EventClient;
using Clock = std::chrono::steady_clock;

// A server on loopback with its live loop running, its hub the simulator.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(sim.Port(), 0); }

  // Kept apart from SetUp so that each test can choose its options first. Hub and Public are
  // always replaced here, and a StatusCache of zero counts as unset and becomes 60 s.
  void start(server::Options opt, std::chrono::milliseconds hubTimeout = 2s) {
    opt.Hub = hub::New("127.0.0.1", sim.Port(), hubTimeout);
    opt.Public = embed::Root().Sub("public");
    if (opt.StatusCache.count() == 0) opt.StatusCache = 60s;
    srv = server::New(std::move(opt));
    served = std::make_unique<testsupport::Served>(srv);
    port = served->Port();
    ASSERT_NE(port, 0);
  }

  // The "live" member of a status event, decoded.
  static server::LiveData liveOf(const testsupport::StreamEvent& e) {
    auto body = jsonc::Parse(e.Data);
    if (!body || !body->contains("live")) return {};
    return server::decodeLive(jsonc::Write((*body)["live"]));
  }

  // Members are destroyed in reverse order, so the simulator is declared first to outlive the
  // server that talks to it.
  testsupport::Sim sim{{"--zones", "3"}};
  std::shared_ptr<server::Server> srv;
  std::unique_ptr<testsupport::Served> served;
  int port = 0;
};

TEST_F(EventsTest, ConnectingSendsTheStatusThatApiStatusServes) {
  start({});
  EventClient page(port);
  auto head = page.Head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("content-type"), "text/event-stream");
  EXPECT_EQ(head->Header("cache-control"), "no-store");
  // A stream has no length known in advance, so none may be announced.
  EXPECT_EQ(head->headers.count("content-length"), 0u);

  auto first = page.NextOf("status");
  ASSERT_TRUE(first);
  EXPECT_GT(std::stoull(first->Id), 0u);
  EXPECT_FALSE(liveOf(*first).Devices.empty());
  auto status = testsupport::Get(port, "/api/status");
  ASSERT_TRUE(status);
  // The endpoint ends its body with a line break that the event's data does not carry.
  EXPECT_EQ(status->body, first->Data + "\n") << "the same collection, as the same bytes";
}

TEST_F(EventsTest, TenStreamsReceiveOneCollectionTogether) {
  start({});
  std::vector<std::unique_ptr<EventClient>> pages;
  for (int i = 0; i < 10; ++i) {
    pages.push_back(std::make_unique<EventClient>(port));
    ASSERT_TRUE(pages.back()->NextOf("status")) << "page " << i;
  }
  // The first plan reads the comfort levels once; it is not part of what is counted.
  ASSERT_TRUE(pages.front()->NextOf("plan"));
  sim.Clear();
  srv->invalidate();  // as a successful action does
  std::vector<testsupport::StreamEvent> got;
  for (auto& p : pages) {
    auto e = p->NextOf("status");
    ASSERT_TRUE(e);
    got.push_back(*e);
  }
  for (const auto& e : got) EXPECT_EQ(e.Id, got[0].Id);
  auto [first, last] =
      std::minmax_element(got.begin(), got.end(), [](auto& a, auto& b) { return a.At < b.At; });
  EXPECT_LT(last->At - first->At, 100ms);
  EXPECT_EQ(sim.Count(), 8) << "one collection for all ten";
}

TEST_F(EventsTest, ChangeThroughOnePageReachesAnotherWithinASecond) {
  start({});
  EventClient other(port);
  auto before = other.NextOf("status");
  ASSERT_TRUE(before);
  const auto devices = liveOf(*before).Devices;
  ASSERT_FALSE(devices.empty());
  const std::string zone = devices[0].ZoneName;
  // Picks a temperature that differs from the current one, since otherwise the change could not be
  // seen: 23.5 normally, 22.5 if the zone is already at 23.5. A zone without a set temperature
  // counts as 20 and gets 23.5.
  const double target = devices[0].SetTemp.value_or(20) == 23.5 ? 22.5 : 23.5;

  jsonc::Json action = {{"action", "setTemp"}, {"temp", target}, {"zones", jsonc::Json::array({zone})}};
  auto reply = testsupport::Request("127.0.0.1", port, "POST", "/api/action", jsonc::Write(action));
  const auto answered = Clock::now();
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  // Statuses that still show the old temperature are skipped. The time limit is checked on the
  // event that first shows the new one, measured from the reply to the action.
  for (;;) {
    auto e = other.NextOf("status", 2s);
    ASSERT_TRUE(e) << "no status showing the change";
    auto now = liveOf(*e).Devices;
    auto it = std::find_if(now.begin(), now.end(), [&](auto& d) { return d.ZoneName == zone; });
    if (it != now.end() && it->SetTemp == target) {
      EXPECT_LT(e->At - answered, 1s);
      break;
    }
  }
}

TEST_F(EventsTest, PageThatStopsReadingIsDroppedAndTheOthersGoOn) {
  server::Options opt;
  opt.MaxStreams = 2;
  // The fault below asks for replies of 300000 bytes, more than four times this buffer, so a page
  // that doesn't read soon falls behind.
  opt.StreamBuffer = 64 * 1024;
  start(opt);
  sim.Faults(R"({"replyBytes":300000,"only":"FIRMWARE"})");
  // Only the response head is read from this page; the events after it are left waiting until the
  // end of the test.
  EventClient stalled(port, "", 4096);
  ASSERT_TRUE(stalled.Head());
  EventClient reader(port);
  ASSERT_TRUE(reader.NextOf("status", 10s));

  // Both places are taken until the stalled page is dropped; then a third fits.
  bool dropped = false;
  // Each round causes a new status, requires the reading page to receive it, and then tries a
  // third connection. The third client goes out of scope with the round, so it never keeps a place
  // for itself.
  for (int round = 0; round < 60 && !dropped; ++round) {
    srv->invalidate();
    ASSERT_TRUE(reader.NextOf("status", 10s)) << "round " << round << ": the reading page was held up";
    EventClient third(port);
    auto head = third.Head();
    ASSERT_TRUE(head);
    dropped = head->status == 200;
  }
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(stalled.EndedWithin(10s)) << "the stalled page's connection is closed";
}

TEST_F(EventsTest, StreamsBeyondTheCapAreRefusedWith503) {
  server::Options opt;
  opt.MaxStreams = 2;
  start(opt);
  EventClient a(port), b(port);
  // Reading both heads first makes sure that the two places are taken before the third page asks.
  ASSERT_EQ(a.Head()->status, 200);
  ASSERT_EQ(b.Head()->status, 200);
  EventClient c(port);
  auto refused = c.Head();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->Header("retry-after"), "60");
  auto body = jsonc::Parse(refused->body);
  ASSERT_TRUE(body) << refused->body;
  EXPECT_TRUE((*body)["error"].get<std::string>().starts_with("too many live pages open (at most 2)"));

  // A page that leaves frees its place.
  a.Close();
  // The server may notice the closed connection a little late, so a new page tries up to 40 times
  // with 50 ms between tries.
  bool admitted = false;
  for (int i = 0; i < 40 && !admitted; ++i) {
    EventClient d(port);
    admitted = d.Head()->status == 200;
    if (!admitted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(admitted);
}

TEST_F(EventsTest, HungHubDelaysNeitherOtherAnswersNorHeartbeats) {
  server::Options opt;
  opt.StreamHeartbeat = 200ms;
  // The hub timeout of 5 s is far longer than the limits checked below, so an answer that waited
  // for the hub could not pass.
  start(opt, 5s);
  EventClient first(port);
  // The first status has to arrive before the hub goes silent, or this page would have nothing to
  // show that it was connected and served.
  ASSERT_TRUE(first.NextOf("status"));
  sim.Faults(R"({"silent":true})");
  srv->invalidate();  // a collection that hangs on the hub for five seconds
  // Gives the collection time to start and get stuck before the other requests are sent.
  std::this_thread::sleep_for(50ms);

  for (const char* target : {"/", "/api/log", "/api/hub", "/api/config"}) {
    const auto t0 = Clock::now();
    auto r = testsupport::Get(port, target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 200) << target;
    EXPECT_LT(Clock::now() - t0, 300ms) << target;
  }
  EventClient second(port);
  ASSERT_EQ(second.Head()->status, 200);
  // The second page connected during the hang and the first one before it; both must keep getting
  // heartbeats.
  for (auto* page : {&second, &first}) {
    // A heartbeat is an event-stream comment, a line starting with a colon, reported here as kind
    // ":". Other events that arrive first are skipped.
    auto beat = page->Next(1s, true);
    ASSERT_TRUE(beat);
    while (beat && beat->Kind != ":") beat = page->Next(1s, true);
    EXPECT_TRUE(beat) << "a heartbeat within a second";
  }
}

// With streams open, the live loop collects once per refresh period however many
// there are; with none it asks the hub nothing.
TEST_F(EventsTest, HubIsAskedAsOftenWithManyPagesAsWithOne) {
  server::Options opt;
  opt.StatusRefresh = 300ms;
  // Far shorter than the refresh period, so that each refresh has to ask the hub and can't be
  // answered from the cache.
  opt.StatusCache = 1ms;
  start(opt);
  std::vector<int> collections;
  for (int pages : {0, 1, 6}) {
    std::vector<std::unique_ptr<EventClient>> open;
    for (int i = 0; i < pages; ++i) {
      open.push_back(std::make_unique<EventClient>(port));
      ASSERT_TRUE(open.back()->NextOf("status"));
    }
    // Cleared once all pages are open, so the requests caused by connecting are not counted.
    sim.Clear();
    std::this_thread::sleep_for(1500ms);
    // Eight requests make one collection, and the integer division drops one that was only partly
    // done: 39 requests count as 4. In 1500 ms with a period of 300 ms about 5 are expected, and
    // the limits of 3 and 6 below allow for timing.
    collections.push_back(sim.Count() / 8);
  }
  EXPECT_EQ(collections[0], 0);
  EXPECT_GE(collections[1], 3);
  EXPECT_LE(collections[1], 6);
  EXPECT_LE(std::abs(collections[2] - collections[1]), 1);
}

TEST_F(EventsTest, ShutdownEndsOpenStreamsAtOnce) {
  start({});
  EventClient page(port);
  ASSERT_TRUE(page.NextOf("status"));
  const auto t0 = Clock::now();
  // Shutdown may wait up to 2 s, so returning within 500 ms shows that open streams are ended and
  // not waited for.
  served->Http().Shutdown(2s);
  EXPECT_LT(Clock::now() - t0, 500ms);
  EXPECT_TRUE(page.EndedWithin(1s));
}

// ---- what a page that (re)connects is sent ----

struct RecordingSink : httpd::StreamSink {
  std::string Got;
  bool Send(std::shared_ptr<const std::string> b) override {
    Got += *b;
    return true;
  }
  void Close() override {}
};

// The event kinds a page is sent on attaching, in order.
std::string kindsSent(server::EventStreams& ev, std::optional<std::uint64_t> last) {
  auto sink = std::make_shared<RecordingSink>();
  EXPECT_TRUE(ev.Reserve());
  ev.Attach(sink, last);
  std::string kinds;
  for (std::size_t at = sink->Got.find("event: "); at != std::string::npos;
       at = sink->Got.find("event: ", at + 1)) {
    const auto end = sink->Got.find('\n', at);
    // "event: " is 7 characters long. For "event: hub" at position 0 the line ends at 10, so 3
    // characters are taken from position 7.
    kinds += (kinds.empty() ? "" : " ") + sink->Got.substr(at + 7, end - at - 7);
  }
  ev.Release(sink.get());
  return kinds;
}

TEST(EventStreamsTest, ReconnectingPageGetsWhatItMissed) {
  // Ids 1000…: hub 1000, status 1001, history 1002, statusError 1003, history 1004,
  // hub 1005 (the same key again is not published).
  server::EventStreams ev(4, 1000);
  ev.PublishIfChanged("hub", R"({"host":""})", "a");
  ev.Publish("status", "{}");
  ev.Publish("history", R"({"snapshots":[1]})");
  ev.Publish("statusError", R"({"error":"hub unreachable"})");
  ev.Publish("history", R"({"snapshots":[2]})");
  ev.PublishIfChanged("hub", R"({"host":"","free":1})", "a");
  ev.PublishIfChanged("hub", R"({"host":"10.0.0.2"})", "b");

  struct Case {
    const char* name;
    std::optional<std::uint64_t> last;
    const char* kinds;
  } cases[] = {
      {"first connection: the latest state of each kind", std::nullopt, "statusError hub"},
      {"missed the second history and later", 1002, "statusError history hub"},
      {"missed only the last hub change", 1004, "hub"},
      {"has everything", 1005, ""},
      {"an id from before this run", 999, "statusError hub"},
      {"an id not yet given", 1006, "statusError hub"},
  };
  // A page with a known id gets the later events it missed: after 1002 these are statusError 1003,
  // history 1004 and hub 1005. Without an id, or with one outside the range given out, it gets the
  // current state only. That leaves out history, and it leaves out status because the later
  // statusError has taken its place.
  for (const auto& c : cases) EXPECT_EQ(kindsSent(ev, c.last), c.kinds) << c.name;

  // Once the history events after it are forgotten, an id counts as unknown.
  for (int i = 0; i < 100; ++i) ev.Publish("history", "{}");
  EXPECT_EQ(kindsSent(ev, 1002), "statusError hub");
}

TEST(EventStreamsTest, LineBreaksInDataBecomeDataLines) {
  EXPECT_EQ(server::EventStreams::Format(7, "status", R"({"a":1})"),
            "id: 7\nevent: status\ndata: {\"a\":1}\n\n");
  // A line feed, a carriage return and the pair of both each count as one break. The pair must not
  // count twice, or an empty data line would appear between b and c.
  EXPECT_EQ(server::EventStreams::Format(8, "x", "a\nb\r\nc\rd"),
            "id: 8\nevent: x\ndata: a\ndata: b\ndata: c\ndata: d\n\n");
}

TEST(EventStreamsTest, PlacesAreCappedAndFreed) {
  server::EventStreams ev(2, 1);
  EXPECT_TRUE(ev.Reserve());
  EXPECT_TRUE(ev.Reserve());
  EXPECT_FALSE(ev.Reserve());
  // With no sink to name, this still gives back one reserved place, so the next Reserve succeeds
  // and the count returns to 2. Reserved places count even though nothing was ever attached.
  ev.Release(nullptr);  // a stream that never opened
  EXPECT_TRUE(ev.Reserve());
  EXPECT_EQ(ev.Count(), 2u);
}

}  // namespace
