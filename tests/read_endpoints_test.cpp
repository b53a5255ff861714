// The read endpoints: zone details and temperature log from the simulator, the
// answers made from memory (log, host, config, hub, history), their parameters,
// and that the memory ones answer at once while the hub hangs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>

#include "history/history.hpp"
#include "httpd/query.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/served.hpp"
#include "support/server_request.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using servertest::request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets a fresh fixture from GoogleTest, so its simulator, directory and history store
// are its own. Servers built by newServer within one test share that simulator and store, but each
// has its own hub client and options.
class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(sim.Port(), 0); }

  // Defaults are filled in first and the edit runs last, just before the options are moved into
  // the server, so a test can override any of them, the hub included. The server gets the same
  // store the fixture holds: snapshots a test records after this call still show up in its
  // answers.
  std::shared_ptr<server::Server> newServer(std::function<void(server::Options&)> edit = {}) {
    server::Options opt;
    opt.Hub = hub::New("127.0.0.1", sim.Port(), 2s);
    opt.History = store;
    opt.Version = "1.3.1";
    if (edit) edit(opt);
    return server::New(std::move(opt));
  }

  // Calls the handler in process, with no socket or worker thread, and hands back the finished
  // response. Tests that care about timing or about who waits use servertest::serve or a real
  // served port instead.
  static httpd::Response get(server::Server& srv, const std::string& path, const std::string& query = "") {
    httpd::Response w;
    srv.ServeHTTP(request("GET", path, query), w);
    return w;
  }

  testsupport::Sim sim{{"--zones", "6"}};
  // Must stay above the store: members are initialised in the order of declaration and the store's
  // path comes from this directory. Destruction runs the other way, so the fixture lets go of the
  // store before the directory goes.
  testsupport::TempDir dir{"brasolo-server"};
  // The 120 s given here is what /api/history reports as heartbeatMs 120000.
  std::shared_ptr<history::Store> store = history::Store::Open(dir.File("history.jsonl"), 120s);
};

struct ZoneCase {
  const char* name;
  const char* path;
  const char* query;
  // JSON for the simulator's fault switch; "{}" asks for no fault.
  const char* faults;
  int status;
  std::string body;  // the whole body, or with a leading '~' a part of it
  // The exact commands the hub must have seen, in order. An empty list means the request was
  // refused without the hub being asked.
  std::vector<std::string> commands;
};

// GoogleTest finds this by its name and argument types, and prints the case's name in messages
// instead of a dump of the struct.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.name; }

class ZoneEndpoints : public ReadTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneEndpoints, Answer) {
  const auto& c = GetParam();
  auto srv = newServer();
  sim.Faults(c.faults);
  // Cleared right before the request, so that the list compared at the end holds only what this
  // one request sent.
  sim.Clear();
  auto w = get(*srv, c.path, c.query);
  EXPECT_EQ(w.Status, c.status);
  EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
  // With the '~' cut off by substr(1), the rest must occur somewhere in the reply. This suits
  // answers that carry simulated readings, where only a fixed fragment can be foretold.
  if (c.body[0] == '~')
    EXPECT_THAT(w.Body(), HasSubstr(c.body.substr(1)));
  else
    EXPECT_EQ(w.Body(), c.body);
  EXPECT_EQ(sim.Commands(), c.commands);
}

const std::vector<std::string> kKitchenCommands = {
    R"({"GET_PROFILE_0":"Kitchen \u0026 Dining"})",
    R"({"READ_COMFORT_LEVELS":["Kitchen \u0026 Dining"]})",
    R"({"GET_TIMER_0":"Kitchen \u0026 Dining"})",
    R"({"VIEW_ROC":["Kitchen \u0026 Dining"]})",
};

// In the "zone" case '+' and %20 both become spaces and %26 becomes '&', giving "Kitchen &
// Dining"; the second name, Hallway, is ignored. The last argument turns each case's name into its
// test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneEndpoints,
    ::testing::Values(
        ZoneCase{"zoneWithoutName", "/api/zone", "", "{}", 400, "{\"error\":\"name required\"}\n", {}},
        ZoneCase{"zoneEmptyName", "/api/zone", "name=&x=1", "{}", 400, "{\"error\":\"name required\"}\n", {}},
        ZoneCase{"templogWithoutName",
                 "/api/templog",
                 "zone=Café",
                 "{}",
                 400,
                 "{\"error\":\"name required\"}\n",
                 {}},
        // Four commands naming the zone, decoded from the query; four members in
        // ascending order.
        ZoneCase{"zone", "/api/zone", "name=Kitchen+%26%20Dining&name=Hallway", "{}", 200,
                 R"(~{"comfort":{"Kitchen \u0026 Dining":{)", kKitchenCommands},
        // The first failure ends the request; nothing of the earlier replies is sent.
        ZoneCase{
            "zoneHubFails",
            "/api/zone",
            "name=Kitchen%20%26%20Dining",
            R"({"garbage":true,"only":"GET_TIMER_0"})",
            500,
            R"({"error":"hub returned non-JSON: \u003chtml\u003e\u003cbody\u003e503 Service Unavailable\u003c/body\u003e\u003c/html\u003e"})"
            "\n",
            {kKitchenCommands.begin(), kKitchenCommands.begin() + 3}},
        // The hub's own error replies are passed on unchanged.
        ZoneCase{"zoneUnknownToTheHub",
                 "/api/zone",
                 "name=Attic",
                 "{}",
                 200,
                 R"(~"profile0":{"error":)",
                 {R"({"GET_PROFILE_0":"Attic"})", R"({"READ_COMFORT_LEVELS":["Attic"]})",
                  R"({"GET_TIMER_0":"Attic"})", R"({"VIEW_ROC":["Attic"]})"}},
        // The reply itself, not wrapped.
        ZoneCase{"templog",
                 "/api/templog",
                 "name=Caf%C3%A9",
                 "{}",
                 200,
                 R"(~{"Café":[)",
                 {R"({"GET_TEMPLOG":["Café"]})"}},
        ZoneCase{"templogHubFails",
                 "/api/templog",
                 "name=Caf%C3%A9",
                 R"({"drop":true})",
                 500,
                 "{\"error\":\"hub gave no reply: EOF\"}\n",
                 {R"({"GET_TEMPLOG":["Café"]})"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadTest, ZoneMembersInOrder) {
  auto srv = newServer();
  auto w = get(*srv, "/api/zone", "name=Study");
  ASSERT_EQ(w.Status, 200) << w.Body();
  const auto body = *jsonc::Parse(w.Body());
  std::vector<std::string> keys;
  // This can only catch a wrong order because parsed objects keep their members as they were
  // written instead of sorting them.
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("comfort", "profile0", "roc", "timer0"));
}

TEST_F(ReadTest, CommandLog) {
  auto srv = newServer();
  // Still empty although a request is being served: reading the log adds nothing to it. The later
  // size of 1 confirms this, as only the templog command was logged.
  EXPECT_EQ(get(*srv, "/api/log").Body(), "[]\n");
  get(*srv, "/api/templog", "name=Study");
  auto log = *jsonc::Parse(get(*srv, "/api/log").Body());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["cmd"], R"({"GET_TEMPLOG":["Study"]})");
  EXPECT_EQ(log[0]["ok"], true);
}

TEST_F(ReadTest, HostReport) {
  auto without = newServer();
  auto w = get(*without, "/api/host");
  EXPECT_EQ(w.Status, 404);
  EXPECT_EQ(w.Body(), "{\"error\":\"host information is not available on this server\"}\n");

  // Captured by reference in the Host callback, so it has to be declared before the server that
  // calls it and thereby outlive it.
  std::atomic<int> calls = 0;
  auto with = newServer([&](server::Options& o) {
    o.Host = [&] { return jsonc::Json{{"hostname", "pi"}, {"call", ++calls}}; };
  });
  EXPECT_EQ(get(*with, "/api/host").Body(), "{\"hostname\":\"pi\",\"call\":1}\n");
  EXPECT_EQ(get(*with, "/api/host").Body(), "{\"hostname\":\"pi\",\"call\":2}\n");  // asked afresh
}

TEST_F(ReadTest, ConfigAndHub) {
  const std::string port = std::to_string(sim.Port());
  auto srv = newServer();
  EXPECT_EQ(get(*srv, "/api/config").Body(),
            "{\"hubHost\":\"127.0.0.1\",\"hubPort\":" + port + ",\"version\":\"1.3.1\"}\n");
  // Without a HubInfo callback the record is built from the hub client's address, with no firmware
  // and no search under way. lastError and lastFound are left out when there is nothing to report.
  EXPECT_EQ(get(*srv, "/api/hub").Body(),
            "{\"host\":\"127.0.0.1\",\"port\":" + port + ",\"firmware\":\"\",\"searching\":false}\n");

  auto none = newServer([](server::Options& o) { o.Hub = hub::New("", 4242, 1s); });
  EXPECT_EQ(get(*none, "/api/config").Body(), "{\"hubHost\":\"\",\"hubPort\":4242,\"version\":\"1.3.1\"}\n");
  EXPECT_EQ(get(*none, "/api/hub").Body(),
            "{\"host\":\"\",\"port\":4242,\"firmware\":\"\",\"searching\":false}\n");

  auto searching = newServer([](server::Options& o) {
    o.HubInfo = [] {
      return server::HubInfo{"10.0.0.7", 4242, "2218", true, "no Quilmo found <yet>", "2024-11-03T06:15:02Z"};
    };
  });
  EXPECT_EQ(get(*searching, "/api/hub").Body(),
            "{\"host\":\"10.0.0.7\",\"port\":4242,\"firmware\":\"2218\",\"searching\":true,"
            "\"lastError\":\"no Quilmo found \\u003cyet\\u003e\",\"lastFound\":\"2024-11-03T06:15:02Z\"}\n");
}

TEST_F(ReadTest, History) {
  auto srv = newServer([](server::Options& o) { o.PollInterval = 30s; });
  auto empty = get(*srv, "/api/history");
  // The start and the end are matched separately because the clock value between them changes from
  // run to run.
  EXPECT_THAT(empty.Body(), StartsWith("{\"heartbeatMs\":120000,\"now\":"));
  EXPECT_THAT(empty.Body(), HasSubstr(",\"pollMs\":30000,\"snapshots\":[]}\n"));

  for (int64_t t : {1000, 2000, 3000, 4000, 5000}) {
    history::Snapshot s;
    s.T = t;
    s.Hub = true;
    s.Zones = {"Zone " + std::to_string(t)};
    store->Record(s, true);
  }
  // The answer starts one snapshot before the requested time, so the client knows the state in
  // force at that moment: since=3000 begins at 2000, since=3001 at 3000, and a time past the end
  // still yields the last one, 5000. Unreadable text counts as 0 and gives everything, a number
  // too large for 64 bits is clamped and gives just the last, and of two values the first is used.
  struct Case {
    const char* query;
    std::vector<int64_t> times;
  } cases[] = {
      {"", {1000, 2000, 3000, 4000, 5000}},
      {"since=3000", {2000, 3000, 4000, 5000}},
      {"since=3001", {3000, 4000, 5000}},
      {"since=9999", {5000}},
      {"since=soon", {1000, 2000, 3000, 4000, 5000}},
      {"since=-5", {1000, 2000, 3000, 4000, 5000}},
      {"since=99999999999999999999", {5000}},
      {"since=4000&since=0", {3000, 4000, 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto before = std::chrono::system_clock::now();
    auto w = get(*srv, "/api/history", c.query);
    ASSERT_EQ(w.Status, 200);
    auto body = *jsonc::Parse(w.Body());
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_THAT(keys, ElementsAre("heartbeatMs", "now", "pollMs", "snapshots"));
    EXPECT_NEAR(body["now"].get<double>(),
                std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count(),
                1000);
    std::vector<int64_t> times;
    for (const auto& s : body["snapshots"]) times.push_back(s["t"].get<int64_t>());
    EXPECT_EQ(times, c.times);
  }
  EXPECT_THAT(get(*srv, "/api/history", "since=6000").Body(),
              HasSubstr(R"("snapshots":[{"t":5000,"hub":true,"zones":["Zone 5000"]}]})"));
}

// A long history is sent as the client takes it, in pieces of bounded size, never
// built whole; the bytes are those of the whole answer.
TEST_F(ReadTest, LongHistoryGoesOutInBoundedPieces) {
  auto srv = newServer();
  // The remainder by 7 changes at every step, so no two neighbouring snapshots are alike. At
  // roughly 60 bytes each they make about 1.2 MB of JSON, which pieces of some 64 KiB must split
  // into well over ten.
  for (int64_t t = 1; t <= 20000; ++t) {
    history::Snapshot s;
    s.T = t * 1000;
    s.Hub = t % 3 != 0;
    s.Zones = {"Hall", "Kitchen", "Zone " + std::to_string(t % 7)};
    store->Record(s, true);
  }
  httpd::Response w;
  ASSERT_EQ(servertest::serve(*srv, request("GET", "/api/history"), w), servertest::Taken::AtOnce);
  // A pulled response has an empty Body(); its bytes come from calling this function until it
  // returns false.
  ASSERT_TRUE(w.Pulled());
  EXPECT_EQ(w.Body(), "");
  EXPECT_EQ(w.Header.Get("Content-Type"), "application/json; charset=utf-8");
  std::string whole, piece;
  std::size_t pieces = 0, largest = 0;
  // The append sits in the loop's step, which runs after the body even when more has just turned
  // false, so the last piece is kept as well.
  for (bool more = true; more; whole += piece) {
    piece.clear();
    more = (*w.Pulled())(piece);
    ++pieces;
    largest = std::max(largest, piece.size());
  }
  EXPECT_GT(pieces, 10u);
  EXPECT_LE(largest, 65536u + 200);
  // Copied from the reply because it can't be predicted. The 6 skips the characters of "now": and
  // 13 is the number of digits in a present-day time in milliseconds.
  const std::string now = whole.substr(whole.find("\"now\":") + 6, 13);
  std::string want = "{\"heartbeatMs\":120000,\"now\":" + now + ",\"pollMs\":60000,\"snapshots\":";
  store->AppendSince(want, 0);
  EXPECT_EQ(whole, want + "}\n");
}

// A zero or negative interval falls back to 60000 ms, the same figure reported when no interval is
// set, and the fallback rather than the configured value is what clients are told.
TEST_F(ReadTest, PollMsIsThePeriodInUse) {
  for (std::chrono::milliseconds period : {0ms, -5000ms}) {
    auto srv = newServer([&](server::Options& o) { o.PollInterval = period; });
    EXPECT_THAT(get(*srv, "/api/history").Body(), HasSubstr("\"pollMs\":60000,"));
  }
}

TEST_F(ReadTest, OnlyHubRoutesMayBlock) {
  auto srv = newServer();
  struct Case {
    const char* path;
    bool later;  // not answered at once: deferred or left for a worker
  } cases[] = {
      {"/api/status", true}, {"/api/zone", true},    {"/api/templog", true}, {"/api/log", false},
      {"/api/host", false},  {"/api/config", false}, {"/api/hub", false},    {"/api/history", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    httpd::Response ignored;
    EXPECT_EQ(servertest::serve(*srv, request("GET", c.path), ignored) != servertest::Taken::AtOnce, c.later);
    httpd::Response w;
    // POST is refused with 405 on each of these paths, whether or not its GET needs the hub.
    srv->ServeHTTP(request("POST", c.path), w);
    EXPECT_EQ(w.Status, 405);
  }
}

// Over real sockets: while the hub swallows commands without answering, requests
// that wait on it hold a worker each, and the answers made from memory still come
// at once.
TEST_F(ReadTest, MemoryAnswersDoNotWaitForAHangingHub) {
  // The 1 s limit below proves something only while this time-out is clearly longer.
  auto srv = newServer([&](server::Options& o) { o.Hub = hub::New("127.0.0.1", sim.Port(), 2s); });
  testsupport::Served served(srv, false);
  const int port = served.Port();
  ASSERT_NE(port, 0);

  sim.Faults(R"({"silent":true})");
  // Launched with std::launch::async so both requests really run now; a deferred one would not
  // start until get(). Should an assertion end the test early, the futures' destructors wait for
  // them.
  std::vector<std::future<std::optional<testsupport::HttpReply>>> hanging;
  for (const char* target : {"/api/status", "/api/zone?name=Study"})
    hanging.push_back(
        std::async(std::launch::async, [port, target] { return testsupport::Get(port, target); }));
  // Waits up to 100 x 10 ms for the first command to arrive. Two requests are pending, yet the
  // count stays at 1, because the second can't reach the hub while the first exchange is open.
  for (int i = 0; i < 100 && sim.Count() < 1; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sim.Count(), 1);  // the hub is busy with the first command

  for (const char* target : {"/api/log", "/api/hub", "/api/history", "/api/config", "/api/host"}) {
    SCOPED_TRACE(target);
    const auto start = std::chrono::steady_clock::now();
    auto r = testsupport::Get(port, target);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r);
    // Not compared with 200, since /api/host answers 404 on a server without a Host callback.
    EXPECT_NE(r->status, 500);
    EXPECT_LT(took, 1s);  // the hub holds every exchange for 2 s
  }
  for (auto& h : hanging) {
    auto r = h.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_THAT(r->body, HasSubstr("hub gave no reply"));
  }
}

// Over real sockets, more forced requests than the transport has workers: none of
// them holds a worker while it waits, so all of them join the one collection.
TEST_F(ReadTest, TwentyForcedStatusRequestsCostOneCollection) {
  auto srv = newServer([&](server::Options& o) { o.Hub = hub::New("127.0.0.1", sim.Port(), 5s); });
  testsupport::Served served(srv, false);
  const int port = served.Port();
  ASSERT_NE(port, 0);

  // The half-second delay holds the collection open long enough for all twenty requests to join,
  // and stays well below the 5 s time-out.
  sim.Faults(R"({"delayMs":500,"only":"GET_LIVE_DATA"})");
  sim.Clear();
  std::vector<std::future<std::optional<testsupport::HttpReply>>> replies;
  for (int i = 0; i < 20; ++i)
    replies.push_back(
        std::async(std::launch::async, [port] { return testsupport::Get(port, "/api/status?force=1"); }));
  std::string first;
  for (auto& f : replies) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    if (first.empty()) first = r->body;
    EXPECT_EQ(r->body, first);
  }
  // One collection takes eight commands; twenty separate ones would have taken 160.
  EXPECT_EQ(sim.Count(), 8);
}

TEST(QueryTest, Values) {
  struct Case {
    const char* query;
    const char* key;
    // An empty string means the key is there without a value, nullopt that no well-formed pair has
    // it. A pair is split at its first '=', so "name=x=y" gives "x=y".
    std::optional<std::string> want;
  } cases[] = {
      {"name=Kitchen+%26%20Dining", "name", "Kitchen & Dining"},
      {"a=1&name=first&name=second", "name", "first"},
      {"force", "force", ""},
      {"force=", "force", ""},
      {"forced=1", "force", std::nullopt},
      {"", "name", std::nullopt},
      {"nam%65=x", "name", "x"},           // keys are decoded too
      {"name=%zz&name=ok", "name", "ok"},  // a malformed pair is skipped
      {"name=50%", "name", std::nullopt},
      {"name=a;b&name=c", "name", "c"},
      {"&&name=x=y", "name", "x=y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(httpd::QueryValue(c.query, c.key), c.want);
  }
}

// Numbers beyond 64 bits are clamped to the nearest limit, while text that isn't wholly a decimal
// number gives 0. The syntax decides first: twenty nines give the maximum, but the same digits
// followed by x give 0.
TEST(QueryTest, Since) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"1730614502000", 1730614502000},
      {"+12", 12},
      {"-12", -12},
      {"9223372036854775807", max},
      {"9223372036854775808", max},
      {"99999999999999999999999", max},
      {"-9223372036854775808", min},
      {"-9223372036854775809", min},
      {"", 0},
      {"-", 0},
      {"12a", 0},
      {" 5", 0},
      {"1_000", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"99999999999999999999x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(httpd::ParseInt64(c.text), c.want);
  }
}

}  // namespace
