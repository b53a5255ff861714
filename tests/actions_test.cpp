// The action endpoint's dispatcher (body, action name, rediscover, cache
// invalidation, refusal of other sites' pages) and the shared parameter and reply
// rules of the actions.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/msgfmt.hpp"
#include "server/actions_rules.hpp"
#include "support/actions_sim.hpp"

namespace {

using actionstest::Json;
using actionstest::post;
using actionstest::serve;
using ::testing::StartsWith;

// One simulator for the whole file: the dispatcher's cases change nothing in it.
actionstest::SimHub& sim() {
  // The process starts at the first call, so a run of only the ActionRules tests starts none. It
  // ends with the program, when the static object's destructor sends SIGTERM and waits.
  static actionstest::SimHub s;
  return s;
}

// GoogleTest builds a new fixture object for each test, so both counters start at zero every time.
// The simulator is shared, though, so SetUp has to undo what an earlier test left in it.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim().Ok());
    // HubErrorAndNoHub leaves IDENTIFY failing, and without this reset the tests after it would
    // get that failure too.
    sim().Faults("{}");
    // Commands() then lists just what the current test sends, which the exact counts depend on.
    sim().Clear();
    deps_.Hub = sim().hub;
    // The two callbacks only count their calls. They capture the fixture, which also owns deps_,
    // so they do not outlive the counters they change.
    deps_.Rediscover = [this] { ++rediscovered_; };
    deps_.Invalidate = [this] { ++invalidated_; };
  }
  server::ActionDeps deps_;
  int rediscovered_ = 0;
  int invalidated_ = 0;
};

// One row of the body table. The rows fill the members by position, so a change of their order
// here must be made in every row as well.
struct BodyCase {
  const char* name;
  std::string body;
  int status;
  std::string want;  // the whole answer, or with a leading '^' its beginning
  int commands;      // commands that reached the hub
  // Expected calls of Invalidate. Only a command that succeeded causes one: the hubRejects row
  // reaches the hub and still expects 0.
  int invalidated;
  int rediscovered;
};

// GoogleTest finds this overload through the namespace of BodyCase, so it has to stay beside the
// type. A failing row is then shown by its name instead of as raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// Joining the fixture with the parameter interface runs SetUp before each row, so the rows do not
// depend on each other's order.
class DispatcherBodies : public Dispatcher, public ::testing::WithParamInterface<BodyCase> {};

// Sends one body through the handler, then compares the answer and the three side effects:
// commands at the hub, invalidations and rediscoveries.
TEST_P(DispatcherBodies, Answer) {
  const auto& c = GetParam();
  const auto a = serve(deps_, post(c.body));
  EXPECT_EQ(a.status, c.status);
  // The caret is only a mark and is cut off before the comparison. It serves the rows where the
  // parser's own wording follows "bad JSON: ", which the test leaves open.
  if (c.want[0] == '^')
    EXPECT_THAT(a.body, StartsWith(c.want.substr(1)));
  else
    EXPECT_EQ(a.body, c.want);
  // Reading the log is itself a command, but the simulator does not record control commands, so it
  // does not add to the count. The cast keeps the comparison between unsigned types.
  EXPECT_EQ(sim().Commands().size(), static_cast<std::size_t>(c.commands));
  EXPECT_EQ(invalidated_, c.invalidated);
  EXPECT_EQ(rediscovered_, c.rediscovered);
}

// An empty body, an empty object, null and an action that is not text all end up as the empty
// action name. A body of blanks does not: it is refused as bad JSON.
const std::string unknownEmpty = R"({"error":"unknown action \"\""})";

// The lambda makes the row names part of the test names, so they must be unique and free of spaces
// and punctuation. In quotedName the name is quoted twice, once for the message and once as JSON,
// so its one quote mark comes out as three backslashes and a quote. The badParameter row stops
// before the hub and so expects 0 commands, while hubRejects expects 1; both answer 500, and 400
// is kept for bodies and action names that cannot be used.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherBodies,
    ::testing::Values(
        BodyCase{"empty", "", 400, unknownEmpty, 0, 0, 0},
        BodyCase{"emptyObject", "{}", 400, unknownEmpty, 0, 0, 0},
        BodyCase{"null", "null", 400, unknownEmpty, 0, 0, 0},
        BodyCase{"actionNotText", R"({"action":5})", 400, unknownEmpty, 0, 0, 0},
        BodyCase{"array", R"([{"action":"identify"}])", 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"string", R"("identify")", 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"number", "42", 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"spaces", "  ", 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"unclosed", R"({"action":"identify")", 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"trailingText", R"({"action":"identify"} x)", 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"deepNesting", std::string(100000, '['), 400, R"(^{"error":"bad JSON: )", 0, 0, 0},
        BodyCase{"letterCase", R"({"action":"Identify"})", 400, R"({"error":"unknown action \"Identify\""})",
                 0, 0, 0},
        BodyCase{"quotedName", R"({"action":"a\"b\n<c>"})", 400,
                 R"({"error":"unknown action \"a\\\"b\\n\u003cc\u003e\""})", 0, 0, 0},
        BodyCase{"rediscover", R"({"action":"rediscover"})", 200, R"({"ok":true,"result":"searching"})", 0, 0,
                 1},
        BodyCase{"success", R"({"action":"identify","extra":[1,2]})", 200,
                 R"({"ok":true,"result":{"result":"Flashing LED"}})", 1, 1, 0},
        BodyCase{"badParameter", R"({"action":"setTemp","zones":["Café"]})", 500,
                 R"({"error":"temp required"})", 0, 0, 0},
        BodyCase{"hubRejects", R"({"action":"setTemp","temp":21,"zones":["Attic"]})", 500,
                 R"({"error":"zone not found: Attic"})", 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The test makes the cut itself, because serve() calls the handler directly with no transport in
// between.
TEST_F(Dispatcher, BodyCutByTheTransportIsDecodedAsCut) {
  // A valid object padded past 1 MiB: the cut leaves an unterminated string.
  auto r = post(R"({"action":"identify","pad":")" + std::string(1 << 20, 'x') + R"("})");
  r.Body.resize(1 << 20);
  r.BodyCut = true;
  const auto a = serve(deps_, r);
  EXPECT_EQ(a.status, 400);
  EXPECT_THAT(a.json.value("error", ""), StartsWith("bad JSON: "));
  // The action name stands complete before the cut, yet nothing may be sent: an object that does
  // not parse as a whole is not acted on in part.
  EXPECT_TRUE(sim().Commands().empty());
}

TEST_F(Dispatcher, RediscoverWithoutSearchFunction) {
  // With no function set the handler must not try to call one, and the answer stays the same as in
  // the rediscover row.
  deps_.Rediscover = nullptr;
  const auto a = serve(deps_, post(R"({"action":"rediscover"})"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok":true,"result":"searching"})");
  EXPECT_EQ(invalidated_, 0);
}

TEST_F(Dispatcher, HubErrorAndNoHub) {
  // The fault makes the simulator refuse IDENTIFY with this text. The angle brackets show that a
  // hub's own words are escaped in the answer, as an action name is.
  sim().Faults(R"({"fail":"IDENTIFY","failText":"busy <now>"})");
  auto a = serve(deps_, post(R"({"action":"identify"})"));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"busy \u003cnow\u003e"})");

  // Only this fixture's hub is replaced; the shared simulator keeps running and SetUp hands it to
  // the next test. The fault is still set, so the different error text shows that the second
  // request did not end at the simulator.
  deps_.Hub = std::shared_ptr<hub::Hub>(hub::New("", 4242, std::chrono::seconds(1)));
  a = serve(deps_, post(R"({"action":"identify"})"));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"no hub found yet"})");
  // The counter covers both requests, so neither the refused command nor the absent hub has
  // dropped the cache.
  EXPECT_EQ(invalidated_, 0);
}

// Pages of other sites must not reach the hub through a visitor's browser.
struct OriginCase {
  const char* name;
  const char* origin;  // nullptr: no Origin header
  const char* host;    // nullptr: no Host header
  // nullptr: no Sec-Fetch-Site header
  const char* fetchSite;
  bool allowed;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class DispatcherOrigins : public Dispatcher, public ::testing::WithParamInterface<OriginCase> {};

// Every row posts the same valid action, so the headers alone decide between 200 and 403.
TEST_P(DispatcherOrigins, RefusesOtherSites) {
  const auto& c = GetParam();
  std::vector<std::pair<std::string, std::string>> headers;
  // The test is for a null pointer, not for empty text: emptyOrigin sends the header with no value
  // and is refused, while noOrigin sends no header and is let through.
  if (c.origin) headers.emplace_back("Origin", c.origin);
  if (c.host) headers.emplace_back("Host", c.host);
  if (c.fetchSite) headers.emplace_back("Sec-Fetch-Site", c.fetchSite);
  const auto a = serve(deps_, post(R"({"action":"identify"})", headers));
  if (c.allowed) {
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(sim().Commands().size(), 1u);
  } else {
    EXPECT_EQ(a.status, 403);
    EXPECT_THAT(a.json.value("error", ""), StartsWith("cross-site request refused"));
    // The error is the only member, so a refusal carries neither "ok" nor "result".
    EXPECT_EQ(a.json.size(), 1u);
    // The refusal has to come before the hub is asked, since a command already carried out could
    // not be taken back by a 403.
    EXPECT_TRUE(sim().Commands().empty());
    EXPECT_EQ(invalidated_, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherOrigins,
    ::testing::Values(
        OriginCase{"noOrigin", nullptr, "pi.local:8484", nullptr, true},
        OriginCase{"noHeadersAtAll", nullptr, nullptr, nullptr, true},
        OriginCase{"sameOrigin", "http://192.168.1.5:8484", "192.168.1.5:8484", "same-origin", true},
        OriginCase{"hostLetterCase", "http://Pi.Local:8484", "pi.local:8484", nullptr, true},
        OriginCase{"defaultPortLeftOut", "http://pi.local", "pi.local", nullptr, true},
        OriginCase{"defaultPortWritten", "http://pi.local", "pi.local:80", nullptr, true},
        OriginCase{"httpsProxy", "https://heat.example", "heat.example", nullptr, true},
        OriginCase{"ipv6", "http://[fe80::1]:8484", "[fe80::1]:8484", nullptr, true},
        OriginCase{"otherHost", "http://evil.example", "pi.local:8484", nullptr, false},
        OriginCase{"otherPort", "http://pi.local:8080", "pi.local:8484", nullptr, false},
        OriginCase{"portLeftOutOnOneSide", "http://pi.local", "pi.local:8484", nullptr, false},
        OriginCase{"httpsOnPlainPort", "https://pi.local", "pi.local:80", nullptr, false},
        OriginCase{"opaqueOrigin", "null", "pi.local:8484", nullptr, false},
        OriginCase{"emptyOrigin", "", "pi.local:8484", nullptr, false},
        OriginCase{"noHost", "http://pi.local:8484", nullptr, nullptr, false},
        OriginCase{"hostPrefix", "http://pi.local.evil.example:8484", "pi.local:8484", nullptr, false},
        OriginCase{"crossSiteWithoutOrigin", nullptr, "pi.local:8484", "cross-site", false},
        OriginCase{"crossSiteDespiteOrigin", "http://pi.local:8484", "pi.local:8484", "cross-site", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the shared rules, without a hub ---

struct NumCase {
  std::string params;  // the parameter object
  bool optional;       // numDefault with default 7, else num
  std::string want;    // the value as %v prints it, or the error
};

// A missing member, null and empty text all give the default in numDefault. In num a missing
// member is "required", while null and empty text are "must be a number". A lone blank is not
// empty text and fails even where there is a default. The bounds belong to the range: 35 passes
// and 36 does not.
TEST(ActionRules, Numbers) {
  const NumCase cases[] = {
      {R"({})", false, "temp required"},
      {R"({})", true, "7"},
      {R"({"temp":null})", false, "temp must be a number"},
      {R"({"temp":null})", true, "7"},
      {R"({"temp":""})", true, "7"},
      {R"({"temp":""})", false, "temp must be a number"},
      {R"({"temp":" "})", true, "temp must be a number"},
      {R"({"temp":true})", false, "temp must be a number"},
      {R"({"temp":[21]})", false, "temp must be a number"},
      {R"({"temp":"21abc"})", false, "temp must be a number"},
      {R"({"temp":"NaN"})", false, "temp must be a number"},
      {R"({"temp":"inf"})", false, "temp must be a number"},
      {R"({"temp":"0x15"})", false, "temp must be a number"},
      {R"({"temp":"1e999"})", false, "temp must be a number"},
      {R"({"temp":" 21\t"})", false, "21"},
      {"{\"temp\":\"\xC2\xA0"
       "21.5\"}",
       false, "21.5"},  // no-break space trimmed
      {R"({"temp":"+2.15e1"})", false, "21.5"},
      {R"({"temp":"5."})", false, "5"},
      {R"({"temp":21.5})", false, "21.5"},
      {R"({"temp":5})", false, "5"},
      {R"({"temp":35})", true, "35"},
      {R"({"temp":36})", false, "temp 36 out of range 5..35"},
      {R"({"temp":"4.99"})", true, "temp 4.99 out of range 5..35"},
      {R"({"temp":1000000})", false, "temp 1e+06 out of range 5..35"},
      {R"({"temp":-0.00001})", false, "temp -1e-05 out of range 5..35"},
  };
  for (const auto& c : cases) {
    const auto p = server::decodeParams(c.params);
    ASSERT_TRUE(p) << c.params;
    const auto got = c.optional ? server::numDefault(*p, "temp", 5, 35, 7) : server::num(*p, "temp", 5, 35);
    // Printing the number lets one column hold either a value or an error. The format is the one
    // used inside the messages, so 1000000 reads 1e+06 in the range error.
    EXPECT_EQ(got ? msgfmt::Number(*got) : got.error().Message(), c.want) << c.params;
  }
  // checkNum takes the value itself, not a parameter object with a name to look up.
  EXPECT_EQ(server::checkNum(Json(-13.0), "tz", -12, 14).error().Message(), "tz -13 out of range -12..14");
}

TEST(ActionRules, ZoneLists) {
  const char* bad[] = {R"({})",
                       R"({"zones":[]})",
                       R"({"zones":"Café"})",
                       R"({"zones":["Café",""]})",
                       R"({"zones":["Café",1]})",
                       R"({"zones":null})"};
  // One bad entry spoils the whole list, and every kind of mistake gives the same message. All
  // these inputs are objects, so decodeParams succeeds and may be dereferenced here.
  for (const char* b : bad)
    EXPECT_EQ(server::zones(*server::decodeParams(b)).error().Message(),
              "zones must be a non-empty array of zone names")
        << b;
  // The blanks around " Study " stay, unlike those around a number, and the second "Café" is
  // dropped while the order is kept.
  const auto z = server::zones(*server::decodeParams(R"({"zones":[" Study ","Café","Café"]})"));
  ASSERT_TRUE(z);
  EXPECT_EQ(*z, (std::vector<std::string>{" Study ", "Café"}));  // as given, each once
}

// True are the JSON true, any number other than zero, and exactly the texts "true" and "1". Other
// letter case, a blank in front, arrays and objects count as false, without an error.
TEST(ActionRules, Flags) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true},    {"1", true},      {"-0.5", true},        {R"("true")", true},  {R"("1")", true},
      {"false", false},  {"0", false},     {"null", false},       {R"("True")", false}, {R"("yes")", false},
      {R"("0")", false}, {R"("")", false}, {R"(" true")", false}, {"[1]", false},       {"{}", false},
  };
  for (const auto& [v, want] : cases) {
    const Json j = *jsonc::Parse(v);
    EXPECT_EQ(server::truthy(&j), want) << v;
  }
  EXPECT_FALSE(server::truthy(nullptr));
}

// The stamp is hour, minute, second, day, month and year, two digits each: 2024-12-24T18:30 gives
// 18 30 00 24 12 24, and the year 2100 gives 00. An offset is accepted but not applied, so
// 07:05:09+02:00 stays 070509, and it is allowed only after seconds. The hour may have one digit,
// the month may not.
TEST(ActionRules, HolidayStamps) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-12-24T18:30", "183000241224"},
      {"2024-03-05T07:05", "070500050324"},
      {"2024-03-05T7:05", "070500050324"},
      {"2024-03-05T07:05:09+02:00", "070509050324"},
      {"2024-03-05T07:05:09-11:30", "070509050324"},
      {"2024-03-05T07:05:09Z", "070509050324"},
      {"2024-03-05T07:05:09", "070509050324"},
      {"2024-02-29T00:00", "000000290224"},
      {"2100-01-01T23:59:59", "235959010100"},
      {"", "holiday dates required"},
      {"2024-02-30T10:00", R"(bad date "2024-02-30T10:00")"},
      {"2023-02-29T10:00", R"(bad date "2023-02-29T10:00")"},
      {"24/12/2024 18:30", R"(bad date "24/12/2024 18:30")"},
      {"2024-12-24", R"(bad date "2024-12-24")"},
      {"2024-12-24 18:30", R"(bad date "2024-12-24 18:30")"},
      {"2024-12-24T24:00", R"(bad date "2024-12-24T24:00")"},
      {"2024-12-24T18:60", R"(bad date "2024-12-24T18:60")"},
      {"2024-12-24T18:30:60", R"(bad date "2024-12-24T18:30:60")"},
      {"2024-12-24T18:30Z", R"(bad date "2024-12-24T18:30Z")"},
      {"2024-12-24T18:30:00+0200", R"(bad date "2024-12-24T18:30:00+0200")"},
      {"2024-1-24T18:30", R"(bad date "2024-1-24T18:30")"},
      {"2024-12-24T118:30", R"(bad date "2024-12-24T118:30")"},
      {"2024-12-24T18:30:00.5", R"(bad date "2024-12-24T18:30:00.5")"},
  };
  for (const auto& [in, want] : cases) {
    const auto got = server::holidayStamp(in);
    EXPECT_EQ(got ? *got : got.error().Message(), want) << in;
  }
}

// An error member in any letter case decides first, even beside a result that has the wanted word;
// only a null one is ignored, while false counts as an error. After that a text result must
// contain one of the words, whatever its letter case. A reply without a result passes unjudged.
TEST(ActionRules, ReplyJudgement) {
  struct Case {
    std::string reply;
    // One match is enough: "Done" passes for hold or done. An empty list accepts any result.
    std::vector<std::string> words;
    std::string wantError;  // empty: the reply comes back unchanged
  };
  const Case cases[] = {
      {R"({"result":"Temperature WAS Set"})", {"temperature was set"}, ""},
      {R"({"result":"Done"})", {"hold"}, R"(unexpected hub reply: {"result":"Done"})"},
      {R"( { "result" : "Done" } )", {"hold", "done"}, ""},
      {R"({"result":"Done"})", {}, ""},
      {R"({"result":{"hold":1}})", {"hold"}, ""},
      {R"({"other":"x"})", {"hold"}, ""},
      {R"(["hold"])", {"hold"}, ""},
      {R"({"error":"zone not found: <Attic>","result":"hold"})", {"hold"}, "zone not found: <Attic>"},
      {R"({"ERROR":"upper-case member"})", {}, "upper-case member"},
      {R"({"error":12})", {}, "12"},
      {R"({"error":10000000})", {}, "1e+07"},
      {R"({"error":false})", {}, "false"},
      {R"({"error":{"code":3,"at":"x"}})", {}, "map[at:x code:3]"},
      {R"({"error":null,"result":"Hold cancelled"})", {"hold"}, ""},
  };
  for (const auto& c : cases) {
    const auto got = server::expect(hub::replyFrom(c.reply), c.words);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << c.reply << ": " << got.error().Message();
      // Raw must keep the hub's own spacing, which the row with blanks around its braces checks.
      EXPECT_EQ(got->Raw, c.reply);
    } else {
      ASSERT_FALSE(got) << c.reply;
      EXPECT_EQ(got.error().Message(), c.wantError);
    }
  }
  // The hub client's own failure passes through unchanged.
  const auto e = server::expect(common::Error("hub gave no reply: EOF"), {"hold"});
  EXPECT_EQ(e.error().Message(), "hub gave no reply: EOF");
}

TEST(ActionRules, DecodedParameters) {
  // Members sorted at every depth and numbers as doubles, so that values passed
  // on to the hub are written the same whatever the browser sent.
  auto p = server::decodeParams(R"({"b":1,"a":{"d":2.50,"c":1E2,"e":[3.0,-1]},"b":2})");
  ASSERT_TRUE(p) << p.error().Message();
  // The later of the two "b" members wins, and 1E2, 2.50 and 3.0 are written as 100, 2.5 and 3.
  EXPECT_EQ(jsonc::Write(*p), R"({"a":{"c":100,"d":2.5,"e":[3,-1]},"b":2})");
  // A byte that is not UTF-8 inside a text is replaced, not refused.
  p = server::decodeParams("{\"zones\":[\"Caf\xE9\"]}");
  ASSERT_TRUE(p) << p.error().Message();
  // The lone byte E9 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ((*p)["zones"][0], "Caf\xEF\xBF\xBD");
  EXPECT_EQ(server::decodeParams("[]").error().Message(), "cannot decode array into an object");
}

}  // namespace
