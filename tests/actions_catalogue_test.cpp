// Every action of the catalogue against the hub simulator: the exact command
// texts the hub receives, the result, the parameter messages (which must stop
// an action before anything is sent), multi-command actions that fail half way,
// and the keypad PIN kept out of the command log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "server/actions_rules.hpp"
#include "support/actions_sim.hpp"

namespace {

using actionstest::Json;
using actionstest::post;
using actionstest::serve;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// GoogleTest builds a new fixture for each test, so every test, and every row of the parameterised
// one, starts with its own simulator and a count of zero.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test goes on without a working
    // simulator.
    ASSERT_TRUE(sim_.Ok());
    deps_.Hub = sim_.hub;
    // Counts the calls of the hook. The tests expect one for an action that succeeded, however
    // many commands it sent, and none for one that failed.
    deps_.Invalidate = [this] { ++invalidated_; };
  }
  // Declared before deps_, so it is destroyed after it and the hub handle in deps_ goes first.
  actionstest::SimHub sim_;
  server::ActionDeps deps_;
  int invalidated_ = 0;
};

// One row: a request body and the bytes it must turn into. The texts are compared as strings and
// not as parsed JSON, so key order, number format and escapes all count.
struct CommandCase {
  const char* name;
  std::string body;
  std::vector<std::string> sent;  // the command texts the hub receives, in order
  bool replies = false;           // the result is the array of the replies
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CatalogueCommands : public Catalogue, public ::testing::WithParamInterface<CommandCase> {};

// The hub receives exactly these bytes; the answer carries its reply (or its
// replies, in order, for the actions that send several commands).
TEST_P(CatalogueCommands, SendsExactly) {
  const auto& c = GetParam();
  const auto a = serve(deps_, post(c.body));
  // Fatal, as the checks below read members that an error answer does not have; the body printed
  // here tells why it failed.
  ASSERT_EQ(a.status, 200) << a.body;
  // Compares the whole list, so an extra command, such as a question about the hub's unit, fails
  // the row as much as a wrong one does.
  EXPECT_EQ(sim_.Commands(), c.sent);
  EXPECT_EQ(a.json["ok"], true);
  const Json& result = a.json["result"];
  if (c.replies) {
    ASSERT_TRUE(result.is_array()) << a.body;
    // One reply for each command: holdEachZoneInOrder sends two and gets an array of two, while
    // holdDefaults sends one and still gets an array.
    EXPECT_EQ(result.size(), c.sent.size());
  } else {
    EXPECT_TRUE(result.is_object() && !result.empty()) << a.body;
  }
  // Once for the action, not once for each command: setDateTime sends two and still counts one.
  EXPECT_EQ(invalidated_, 1);
}

const CommandCase commandCases[] = {
    {"setTemp",
     R"({"action":"setTemp","temp":21.5,"zones":["Kitchen & Dining","Living Room"]})",
     {R"({"SET_TEMP":[21.5,["Kitchen \u0026 Dining","Living Room"]]})"}},
    {"setTempBounds",
     R"({"action":"setTemp","temp":"  35 ","zones":["Café"]})",
     {R"({"SET_TEMP":[35,["Café"]]})"}},
    {"holdDefaults",
     R"({"action":"hold","temp":21,"zones":["Café"]})",
     {R"({"HOLD":[{"hours":0,"id":"Café","minutes":0,"temp":21},["Café"]]})"},
     true},
    {"holdEachZoneInOrder",
     R"({"action":"hold","temp":21.5,"hours":2,"minutes":"","zones":["Study","Café"]})",
     {R"({"HOLD":[{"hours":2,"id":"Study","minutes":0,"temp":21.5},["Study"]]})",
      R"({"HOLD":[{"hours":2,"id":"Café","minutes":0,"temp":21.5},["Café"]]})"},
     true},
    {"holdFractionsKept",
     R"({"action":"hold","temp":20,"hours":1.5,"minutes":"30","zones":["Café"]})",
     {R"({"HOLD":[{"hours":1.5,"id":"Café","minutes":30,"temp":20},["Café"]]})"},
     true},
    {"cancelHold",
     R"({"action":"cancelHold","temp":30,"zones":["Café"]})",
     {R"({"HOLD":[{"hours":0,"id":"Café","minutes":0,"temp":20},["Café"]]})"},
     true},
    {"standbyMissingFlagMeansOff", R"({"action":"standby","zones":["Café"]})", {R"({"FROST_OFF":["Café"]})"}},
    {"standbyOn",
     R"({"action":"standby","on":true,"zones":["Café","Study"]})",
     {R"({"FROST_ON":["Café","Study"]})"}},
    {"timerOn", R"({"action":"timer","on":"1","zones":["Café"]})", {R"({"TIMER_ON":["Café"]})"}},
    {"timerOff", R"({"action":"timer","on":"yes","zones":["Café"]})", {R"({"TIMER_OFF":["Café"]})"}},
    {"lockNumberPin",
     R"({"action":"lock","pin":1234,"zones":["Café"]})",
     {R"({"LOCK":[[1,2,3,4],["Café"]]})"}},
    {"lockTextPinKeepsLeadingZero",
     R"({"action":"lock","pin":"0427","zones":["Café"]})",
     {R"({"LOCK":[[0,4,2,7],["Café"]]})"}},
    {"unlock", R"({"action":"unlock","zones":["Bathroom"]})", {R"({"UNLOCK":["Bathroom"]})"}},
    {"renameZone",
     R"({"action":"renameZone","from":" Café ","to":"Snug <1>"})",
     {R"({"ZONE_TITLE":["Café","Snug \u003c1\u003e"]})"}},
    {"setFrost", R"({"action":"setFrost","temp":9.5,"zones":["Café"]})", {R"({"SET_FROST":[9.5,["Café"]]})"}},
    {"setDiff", R"({"action":"setDiff","value":"2.5","zones":["Café"]})", {R"({"SET_DIFF":[2.5,["Café"]]})"}},
    {"setDelay", R"({"action":"setDelay","value":15,"zones":["Café"]})", {R"({"SET_DELAY":[15,["Café"]]})"}},
    {"setPreheat",
     R"({"action":"setPreheat","value":0,"zones":["Café"]})",
     {R"({"SET_PREHEAT":[0,["Café"]]})"}},
    {"setFloor", R"({"action":"setFloor","value":25,"zones":["Café"]})", {R"({"SET_FLOOR":[25,["Café"]]})"}},
    {"setUserLimit",
     R"({"action":"setUserLimit","value":30,"zones":["Café"]})",
     {R"({"USER_LIMIT":[30,["Café"]]})"}},
    {"setComfortLevels",
     R"({"action":"setComfortLevels","zone":"Café","levels":{"monday":{"wake":["05:45",19.50],"leave":["08:00",16]}}})",
     {R"({"SET_COMFORT_LEVELS":[{"monday":{"leave":["08:00",16],"wake":["05:45",19.5]}},["Café"]]})"}},
    {"runProfileTruncated",
     R"({"action":"runProfile","profileId":1.9,"zones":["Café","Study"]})",
     {R"({"RUN_PROFILE_ID":[1,["Café","Study"]]})"}},
    {"clearProfile",
     R"({"action":"clearProfile","zones":["Kitchen & Dining"]})",
     {R"({"CLEAR_CURRENT_PROFILE":["Kitchen \u0026 Dining"]})"}},
    {"storeProfile",
     R"({"action":"storeProfile","name":" Lazy ","info":{"sunday":{"wake":["09:00",21]},"monday":{"wake":["07:00",20.0]}}})",
     {R"({"STORE_PROFILE":{"info":{"monday":{"wake":["07:00",20]},"sunday":{"wake":["09:00",21]}},"name":"Lazy"}})"}},
    {"deleteProfile",
     R"({"action":"deleteProfile","name":"Working week "})",
     {R"({"CLEAR_PROFILE":"Working week"})"}},
    {"renameProfile",
     R"({"action":"renameProfile","from":"Working week","to":"Office days"})",
     {R"({"PROFILE_TITLE":["Working week","Office days"]})"}},
    {"awayOn", R"({"action":"away","on":1})", {R"({"AWAY_ON":0})"}},
    {"awayOff", R"({"action":"away","on":0})", {R"({"AWAY_OFF":0})"}},
    {"holiday",
     R"({"action":"holiday","start":" 2030-12-24T18:30 ","end":"2030-12-27T9:05:30+01:00"})",
     {R"({"HOLIDAY":["183000241230","090530271230"]})"}},
    {"cancelHoliday", R"({"action":"cancelHoliday"})", {R"({"CANCEL_HOLIDAY":0})"}},
    {"setFormatTrimmed", R"({"action":"setFormat","format":" 7DAY "})", {R"({"SET_FORMAT":"7DAY"})"}},
    {"setFormatFiveTwo", R"({"action":"setFormat","format":"5DAY/2DAY"})", {R"({"SET_FORMAT":"5DAY/2DAY"})"}},
    {"setTempFormat", R"({"action":"setTempFormat","unit":"F"})", {R"({"SET_TEMP_FORMAT":"F"})"}},
    {"timezoneFractionKept", R"({"action":"timezone","tz":5.5})", {R"({"TIME_ZONE":5.5})"}},
    {"timezoneNegative", R"({"action":"timezone","tz":"-12"})", {R"({"TIME_ZONE":-12})"}},
    {"dstOnDefaultRegion", R"({"action":"dst","on":true})", {R"({"DST_ON":"UK"})"}},
    {"dstOnRegion", R"({"action":"dst","on":true,"region":"NZ"})", {R"({"DST_ON":"NZ"})"}},
    {"dstOffSendsNoRegion", R"({"action":"dst","region":"EU"})", {R"({"DST_OFF":0})"}},
    {"ntpOn", R"({"action":"ntp","on":"true"})", {R"({"NTP_ON":0})"}},
    {"ntpOff", R"({"action":"ntp","on":false})", {R"({"NTP_OFF":0})"}},
    {"setDateTime",
     R"({"action":"setDateTime","year":2031.9,"month":"2","day":28,"hour":7,"minute":5})",
     {R"({"SET_DATE":[2031,2,28]})", R"({"SET_TIME":[7,5]})"},
     true},
    {"identify", R"({"action":"identify"})", {R"({"IDENTIFY":0})"}},
    {"setChannelFromText", R"({"action":"setChannel","channel":"26"})", {R"({"SET_CHANNEL":26})"}},
    {"setChannelTruncated", R"({"action":"setChannel","channel":11.7})", {R"({"SET_CHANNEL":11})"}},
    {"rawObject", R"({"action":"raw","command":{"GET_ZONES":0}})", {R"({"GET_ZONES":0})"}},
    {"rawText", R"({"action":"raw","command":"{\"VIEW_ROC\": [\"Café\"]}"})", {R"({"VIEW_ROC":["Café"]})"}},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Actions, CatalogueCommands, ::testing::ValuesIn(commandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The match is exact but for order, so an action added to the table or taken out of it fails here
// until this list follows. Each of them has a row in commandCases except syncTimeFromPc, whose
// texts depend on the clock and which has its own test at the end.
TEST(CatalogueTable, HoldsTheThirtyThreeActions) {
  std::vector<std::string> names;
  for (const auto& [name, fn] : server::actionTable()) names.push_back(name);
  EXPECT_THAT(
      names, ::testing::UnorderedElementsAre(
                 "setTemp", "hold", "cancelHold", "standby", "timer", "lock", "unlock", "renameZone",
                 "setFrost", "setDiff", "setDelay", "setPreheat", "setFloor", "setUserLimit",
                 "setComfortLevels", "runProfile", "clearProfile", "storeProfile", "deleteProfile",
                 "renameProfile", "away", "holiday", "cancelHoliday", "setFormat", "setTempFormat",
                 "timezone", "dst", "ntp", "setDateTime", "syncTimeFromPc", "identify", "setChannel", "raw"));
}

// Parameter failures: status 500 with the message, and nothing reaches the hub.
struct ParamCase {
  std::string body;
  std::string error;  // exact, or with a leading '^' its beginning
};

// Sends one bad request after another to the same simulator and looks at the hub once at the end.
// A temperature row must therefore miss the limits in both units, as 36, 4.5 and 18 do: a setTemp
// of 70 would ask the hub its unit, and that command alone would break the final check.
TEST_F(Catalogue, ParameterMessages) {
  const std::string zonesMsg = "zones must be a non-empty array of zone names";
  const std::string pinMsg = "PIN must be 4 digits";
  // Rows with two faults fix the order of the checks: a hold without a temp reports that before
  // its hours of 100, and a lock without zones reports a bad PIN first. A blank " " is no number,
  // though commandCases takes an empty "" for minutes as 0. A PIN of 1234.5 is refused, not cut to
  // 1234 as a channel or profile number would be. The region is judged even when dst is off. 31
  // February with no minute complains of the minute: whether the day exists is left to the hub.
  const ParamCase cases[] = {
      {R"({"action":"setTemp","zones":["Café"]})", "temp required"},
      {R"({"action":"setTemp","temp":"warm","zones":["Café"]})", "temp must be a number"},
      {R"({"action":"setTemp","temp":null,"zones":["Café"]})", "temp must be a number"},
      {R"({"action":"setTemp","temp":36,"zones":["Café"]})", "temp 36 out of range 5..35"},
      {R"({"action":"setTemp","temp":4.5})", "temp 4.5 out of range 5..35"},  // the first failure decides
      {R"({"action":"setTemp","temp":21})", zonesMsg},
      {R"({"action":"setTemp","temp":21,"zones":"Café"})", zonesMsg},
      {R"({"action":"setTemp","temp":21,"zones":[]})", zonesMsg},
      {R"({"action":"setTemp","temp":21,"zones":["Café",""]})", zonesMsg},
      {R"({"action":"hold","hours":100,"zones":["Café"]})", "temp required"},
      {R"({"action":"hold","temp":21,"hours":100,"zones":["Café"]})", "hours 100 out of range 0..99"},
      {R"({"action":"hold","temp":21,"hours":" ","zones":["Café"]})", "hours must be a number"},
      {R"({"action":"hold","temp":21,"minutes":60,"zones":["Café"]})", "minutes 60 out of range 0..59"},
      {R"({"action":"hold","temp":21,"minutes":-1})", "minutes -1 out of range 0..59"},
      {R"({"action":"cancelHold","zones":[1]})", zonesMsg},
      {R"({"action":"standby","on":true})", zonesMsg},
      {R"({"action":"lock","pin":123,"zones":["Café"]})", pinMsg},
      {R"({"action":"lock","pin":"12345","zones":["Café"]})", pinMsg},
      {R"({"action":"lock","pin":"12 4","zones":["Café"]})", pinMsg},
      {R"({"action":"lock","pin":" 1234","zones":["Café"]})", pinMsg},
      {R"({"action":"lock","pin":1234.5,"zones":["Café"]})", pinMsg},
      {R"({"action":"lock","pin":"١٢٣٤","zones":["Café"]})", pinMsg},  // digits, but not ASCII ones
      {R"({"action":"lock"})", pinMsg},
      {R"({"action":"lock","pin":null})", pinMsg},
      {R"({"action":"lock","pin":"1234"})", zonesMsg},
      {R"({"action":"renameZone","from":"Café","to":"  "})", "from/to required"},
      {R"({"action":"renameProfile","to":"X"})", "from/to required"},
      {R"({"action":"setComfortLevels","zone":"Café","levels":[]})", "zone and levels required"},
      {R"({"action":"setComfortLevels","levels":{}})", "zone and levels required"},
      {R"({"action":"setFrost","temp":18,"zones":["Café"]})", "temp 18 out of range 5..17"},
      {R"({"action":"setDiff","value":3.5,"zones":["Café"]})", "value 3.5 out of range 0..3"},
      {R"({"action":"setDelay","value":1e6,"zones":["Café"]})", "value 1e+06 out of range 0..15"},
      {R"({"action":"setPreheat","zones":["Café"]})", "value required"},
      {R"({"action":"setFloor","value":19,"zones":["Café"]})", "value 19 out of range 20..40"},
      {R"({"action":"setUserLimit","value":10})", zonesMsg},
      {R"({"action":"runProfile","profileId":0,"zones":["Café"]})", "profileId 0 out of range 1..999"},
      {R"({"action":"clearProfile"})", zonesMsg},
      {R"({"action":"storeProfile","name":"   ","info":{}})", "name and info required"},
      {R"({"action":"storeProfile","name":"Lazy","info":null})", "name and info required"},
      {R"({"action":"storeProfile","name":"Lazy"})", "name and info required"},
      {R"({"action":"deleteProfile","name":5})", "name required"},
      {R"({"action":"holiday","end":"2030-12-27T09:00"})", "holiday dates required"},
      {R"({"action":"holiday","start":"24/12/2030 18:30","end":""})", R"(bad date "24/12/2030 18:30")"},
      {R"({"action":"holiday","start":"2030-12-24T18:30","end":" 2031-02-30T10:00 "})",
       R"(bad date "2031-02-30T10:00")"},
      {R"({"action":"setFormat","format":"7day"})",
       "format must be one of NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY, 7DAY"},
      {R"({"action":"setTempFormat","unit":"K"})", "unit must be C or F"},
      {R"({"action":"setTempFormat","unit":"c"})", "unit must be C or F"},
      {R"({"action":"timezone","tz":-12.5})", "tz -12.5 out of range -12..14"},
      {R"({"action":"dst","on":false,"region":"US"})", "region must be UK, EU or NZ"},
      {R"({"action":"dst","on":true,"region":"uk"})", "region must be UK, EU or NZ"},
      {R"({"action":"setDateTime","year":2019,"month":1,"day":1,"hour":0,"minute":0})",
       "year 2019 out of range 2020..2099"},
      {R"({"action":"setDateTime","year":2030,"month":13,"day":1,"hour":0,"minute":0})",
       "month 13 out of range 1..12"},
      {R"({"action":"setDateTime","year":2030,"month":2,"day":31,"hour":0})", "minute required"},
      {R"({"action":"setChannel","channel":27})", "channel 27 out of range 11..26"},
      {R"({"action":"raw"})", "command must be a single-key JSON object"},
      {R"({"action":"raw","command":null})", "command must be a single-key JSON object"},
      {R"({"action":"raw","command":5})", "command must be a single-key JSON object"},
      {R"({"action":"raw","command":{}})", "command must be a single-key JSON object"},
      {R"({"action":"raw","command":{"A":0,"B":0}})", "command must be a single-key JSON object"},
      {R"({"action":"raw","command":"null"})", "command must be a single-key JSON object"},
      {R"({"action":"raw","command":"[{\"IDENTIFY\":0}]"})", "^command is not valid JSON: "},
      {R"({"action":"raw","command":"{\"IDENTIFY\":"})", "^command is not valid JSON: "},
  };
  // Starts the record afresh, so that the empty list expected after the loop speaks for these rows
  // alone.
  sim_.Clear();
  for (const auto& c : cases) {
    const auto a = serve(deps_, post(c.body));
    // Not fatal, so one wrong row does not hide the rest; the body printed with it tells which row
    // it was.
    EXPECT_EQ(a.status, 500) << c.body;
    // A missing member reads as "", which then fails the comparison below with a readable message.
    const std::string got = a.json.value("error", "");
    // What follows the prefix is the JSON parser's own wording, which the test does not pin down.
    if (c.error[0] == '^')
      EXPECT_THAT(got, StartsWith(c.error.substr(1))) << c.body;
    else
      EXPECT_EQ(got, c.error) << c.body;
    // The error stands alone in the answer, with no "ok" or "result" beside it.
    EXPECT_EQ(a.json.size(), 1u) << a.body;
  }
  // Covers the whole loop: a single command sent by one of the rows would show here.
  EXPECT_THAT(sim_.Commands(), ::testing::IsEmpty());
  EXPECT_EQ(invalidated_, 0);
}

// The limits of a temperature follow the hub's unit: 5..35 °C, or 41..95 in a
// hub set to °F; only a value outside the °C limits asks the hub its unit.
TEST_F(Catalogue, TemperatureLimitsFollowTheHubsUnit) {
  // `sent` lists everything the hub receives for the request, the question about its unit
  // included.
  struct Case {
    const char* unit;
    std::string body;
    std::vector<std::string> sent;
    std::string error;  // empty when taken
  };
  const std::string sys = R"({"GET_SYSTEM":0})";
  // 70 fits the °F limits but not the °C ones, so the hub is asked first and its unit decides:
  // taken in F, refused in C. 96 fits neither, so it is refused without asking, and 21 fits °C and
  // goes straight out. The message names 5..35 even for the hub set to °F.
  const Case cases[] = {
      {"F", R"({"action":"setTemp","temp":70,"zones":["Café"]})", {sys, R"({"SET_TEMP":[70,["Café"]]})"}, ""},
      {"F",
       R"({"action":"hold","temp":"72.5","hours":1,"zones":["Café"]})",
       {sys, R"({"HOLD":[{"hours":1,"id":"Café","minutes":0,"temp":72.5},["Café"]]})"},
       ""},
      {"F",
       R"({"action":"setFrost","temp":45,"zones":["Café"]})",
       {sys, R"({"SET_FROST":[45,["Café"]]})"},
       ""},
      {"F", R"({"action":"setTemp","temp":96,"zones":["Café"]})", {}, "temp 96 out of range 5..35"},
      {"C", R"({"action":"setTemp","temp":70,"zones":["Café"]})", {sys}, "temp 70 out of range 5..35"},
      {"C", R"({"action":"setTemp","temp":21,"zones":["Café"]})", {R"({"SET_TEMP":[21,["Café"]]})"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + c.body);
    // The unit is set in the simulator itself, by a real command, so the action has to learn it
    // from the reply to GET_SYSTEM. The rows share one simulator, so each sets the unit it needs.
    ASSERT_TRUE(sim_.hub->Send(hub::Command("SET_TEMP_FORMAT", c.unit)));
    // Forgets the SET_TEMP_FORMAT just sent, which would otherwise stand first in the list
    // compared below.
    sim_.Clear();
    const auto a = serve(deps_, post(c.body));
    // Checked for refused rows too: it tells a refusal after asking the hub from one made without
    // it.
    EXPECT_EQ(sim_.Commands(), c.sent);
    if (c.error.empty()) {
      EXPECT_EQ(a.status, 200) << a.body;
    } else {
      EXPECT_EQ(a.status, 500);
      EXPECT_EQ(a.json.value("error", ""), c.error);
    }
  }
  ASSERT_TRUE(sim_.hub->Send(hub::Command("SET_TEMP_FORMAT", "C")));
}

// A hold goes out as one command per zone, so a rejected zone in the middle leaves the earlier
// ones done and the later ones untouched. Attic is the name the simulator does not know.
TEST_F(Catalogue, HoldStopsAtTheFirstZoneTheHubRejects) {
  const auto a =
      serve(deps_, post(R"({"action":"hold","temp":22,"hours":1,"zones":["Café","Attic","Study"]})"));
  EXPECT_EQ(a.status, 500);
  // The hub's own error text is passed on as it is, and the reply already received for Café is not
  // reported.
  EXPECT_EQ(a.body, R"({"error":"zone not found: Attic"})");
  const auto sent = sim_.Commands();
  // Fatal, because the two lines below index into the list.
  ASSERT_EQ(sent.size(), 2u);  // Study is never sent
  EXPECT_THAT(sent[0], HasSubstr(R"("id":"Café")"));
  EXPECT_THAT(sent[1], HasSubstr(R"("id":"Attic")"));
  // A failed action does not call the hook, even when one of its commands went through.
  EXPECT_EQ(invalidated_, 0);
  // The first zone keeps its hold.
  const Json live = sim_.Command("GET_LIVE_DATA");
  // The comparison on the right is the expected value: true for Café, whose hold was accepted, and
  // false for Study, which was never reached.
  for (const auto& d : live["devices"])
    if (d["ZONE_NAME"] == "Café" || d["ZONE_NAME"] == "Study") {
      EXPECT_EQ(d["HOLD_ON"], d["ZONE_NAME"] == "Café") << d["ZONE_NAME"];
    }
}

// A zone named many times costs one command; a list longer than a house has zones
// is refused before anything reaches the hub.
TEST_F(Catalogue, ZoneListsAreDeduplicatedAndBounded) {
  // Builds an array of `n` names, the i-th being nameOf(i), so a case can repeat names or make
  // them all different.
  auto names = [](int n, auto nameOf) {
    Json a = Json::array();
    for (int i = 0; i < n; ++i) a.push_back(nameOf(i));
    return a;
  };
  // Every body carries a temp because setTemp needs one; the other actions used here take no
  // notice of it.
  auto body = [](const std::string& action, const Json& zones) {
    return R"({"action":")" + action + R"(","temp":21,"zones":)" + zones.dump() + "}";
  };
  // An empty `sent` means two things: with status 400 nothing may reach the hub, and with 200 the
  // one command is checked by its number of names instead of its text. The limit counts different
  // names and not entries: 10000 copies of Café and 5000 entries of three names pass, 64 different
  // names just pass, and 65 do not.
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::vector<std::string> sent;
  } cases[] = {
      {"oneZoneTenThousandTimes",
       body("cancelHold", names(10000, [](int) { return "Café"; })),
       200,
       {R"({"HOLD":[{"hours":0,"id":"Café","minutes":0,"temp":20},["Café"]]})"}},
      {"firstPlaceKept",
       body("setTemp", Json::array({"Study", "Café", "Study", "Café"})),
       200,
       {R"({"SET_TEMP":[21,["Study","Café"]]})"}},
      {"sixtyFourDifferent",
       body("standby", names(64, [](int i) { return "Z" + std::to_string(i % 64); })),
       200,
       {}},
      {"sixtyFiveDifferent",
       body("cancelHold", names(65, [](int i) { return "Z" + std::to_string(i); })),
       400,
       {}},
      {"manyCopiesOfFewPass",
       body("timer", names(5000, [](int i) { return "Z" + std::to_string(i % 3); })),
       200,
       {R"({"TIMER_OFF":["Z0","Z1","Z2"]})"}},
  };
  // The cases share one simulator, so its record is cleared before each request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Clear();
    const auto a = serve(deps_, post(c.body));
    if (c.status == 400) {
      // 400 and not the 500 of the parameter messages: the size of the list is refused in its own
      // way.
      EXPECT_EQ(a.status, 400) << a.body;
      EXPECT_EQ(a.body, R"({"error":"too many zones: at most 64 different names"})");
      EXPECT_THAT(sim_.Commands(), ::testing::IsEmpty());
      continue;
    }
    // The simulator knows none of the Z zones: what counts is what it was sent.
    if (c.sent.empty()) {
      // Makes sure there is exactly one command before it is parsed. The standby body has no "on",
      // so it goes out as FROST_OFF, and all 64 names must be in it.
      ASSERT_EQ(sim_.Commands().size(), 1u);
      EXPECT_EQ(Json::parse(sim_.Commands()[0])["FROST_OFF"].size(), 64u);
    } else {
      // Repeats are dropped and the first place kept, so Study, Café, Study, Café is sent as
      // Study, Café.
      EXPECT_EQ(sim_.Commands(), c.sent);
    }
  }
}

// setDateTime sends the date and then the time. When the hub refuses the date the action stops, so
// the clock does not get a new time beside its old date.
TEST_F(Catalogue, DateIsNotFollowedByTimeWhenRefused) {
  sim_.Faults(R"({"fail":"SET_DATE","failText":"clock busy"})");
  // 31 February passes the action's own checks, which look at the month and the day one by one, so
  // the command does reach the hub.
  const auto a =
      serve(deps_, post(R"({"action":"setDateTime","year":2030,"month":2,"day":31,"hour":7,"minute":5})"));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.json.value("error", ""), "clock busy");
  // The whole list is compared, so a SET_TIME sent after the refusal would fail the test.
  EXPECT_EQ(sim_.Commands(), std::vector<std::string>{R"({"SET_DATE":[2030,2,31]})"});
}

// Sends the same command once as raw and once as an action under the same fault, to show that the
// reply is the same and only its reading differs.
TEST_F(Catalogue, RawIsNeverJudged) {
  // A reply holding an error is still the answer to a raw command ...
  sim_.Faults(R"({"fail":"IDENTIFY","failText":"busy"})");
  auto a = serve(deps_, post(R"({"action":"raw","command":"{\"IDENTIFY\":0}"})"));
  EXPECT_EQ(a.status, 200);
  // The hub's error is wrapped as the result of a request that went well: the sender of a raw
  // command reads the reply for himself.
  EXPECT_EQ(a.body, R"({"ok":true,"result":{"error":"busy"}})");
  // ... while the action fails on it.
  a = serve(deps_, post(R"({"action":"identify"})"));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, R"({"error":"busy"})");
  // The one call comes from the raw command; the failed identify adds none.
  EXPECT_EQ(invalidated_, 1);
  // A failure of the exchange itself is an error for raw too.
  sim_.Faults(R"({"garbage":true})");
  // This time the reply is a page of HTML, so there is no JSON to hand back as a result. The
  // message goes on with the text received, hence only its beginning is compared.
  a = serve(deps_, post(R"({"action":"raw","command":{"GET_ZONES":0}})"));
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.json.value("error", ""), StartsWith("hub returned non-JSON: <html>"));
}

// Two ways lead to a LOCK command, the lock action and raw, and the PIN must be masked on both.
TEST_F(Catalogue, PinNeverReachesTheCommandLog) {
  ASSERT_EQ(serve(deps_, post(R"({"action":"lock","pin":"0427","zones":["Café"]})")).status, 200);
  // A second PIN, sent without the lock action: masking done in that action alone would let these
  // digits into the log.
  ASSERT_EQ(serve(deps_, post(R"({"action":"raw","command":{"LOCK":[[9,3,8,6],["Study"]]}})")).status, 200);
  // The hub got the digits ...
  EXPECT_THAT(sim_.Commands(), ::testing::Contains(R"({"LOCK":[[0,4,2,7],["Café"]]})"));
  // ... the log shows none of them.
  bool sawLock = false;
  for (const auto& e : sim_.hub->Log()) {
    // Looks at the lock commands and skips the rest of the log, where digits are normal.
    if (e.Cmd.find("LOCK") == std::string::npos) continue;
    // Without this flag a log that held no lock command at all would pass the loop unchecked.
    sawLock = true;
    // Forbids every digit, not just the PIN as a word: the command carries it as [0,4,2,7], in
    // which a search for "0427" finds nothing. This works because the zone names used here have no
    // digits.
    EXPECT_THAT(e.Cmd, Not(::testing::ContainsRegex("[0-9]"))) << e.Cmd;
    // A reply may hold other numbers, so here only the two PINs are looked for.
    EXPECT_THAT(e.Reply, Not(::testing::AnyOf(HasSubstr("0427"), HasSubstr("9386")))) << e.Reply;
  }
  EXPECT_TRUE(sawLock);
}

// The expected texts come from the real clock, which may pass to the next minute while the action
// runs, so they are made once before it and once after it and either will do.
TEST_F(Catalogue, SyncTimeSendsThisMachinesLocalMinute) {
  // Builds both commands from a single reading of the clock, so that the date and the time belong
  // together.
  auto stamp = [] {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm t{};
    localtime_r(&now, &t);
    char date[64], time[32];
    // tm_year counts from 1900 and tm_mon from 0: 130 and 11 mean December 2030 and are written as
    // 2030 and 12. Plain %d adds no zeros, since the hub gets JSON numbers: five past seven is
    // [7,5].
    std::snprintf(date, sizeof date, R"({"SET_DATE":[%d,%d,%d]})", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(time, sizeof time, R"({"SET_TIME":[%d,%d]})", t.tm_hour, t.tm_min);
    return std::vector<std::string>{date, time};
  };
  const auto before = stamp();
  // The year of 1999 in the body must be ignored; setDateTime would refuse it as out of range.
  const auto a = serve(deps_, post(R"({"action":"syncTimeFromPc","year":1999})"));
  const auto after = stamp();
  ASSERT_EQ(a.status, 200) << a.body;
  // Each alternative is a whole pair. Around midnight, the old date with the new time matches
  // neither, so the action must not mix two readings of the clock.
  EXPECT_THAT(sim_.Commands(), ::testing::AnyOf(before, after));
  // One reply for the date and one for the time.
  EXPECT_EQ(a.json["result"].size(), 2u);
}

}  // namespace
