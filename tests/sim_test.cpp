// The hub simulator, driven through the hub client as the dashboard drives it:
// every command family changes the state and answers with the expected word,
// bad arguments give an "error" member, and the fault switches fail exchanges
// the way a real hub can.

#include "support/sim.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <regex>
#include <set>

#include "common/json.hpp"
#include "hub/hub.hpp"

namespace {

using jsonc::Json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using testsupport::Sim;

// The default argument is 0 because commands that need none are still sent with a value, as in
// {"GET_ZONES":0}.
hub::Command cmd(const std::string& name, const Json& arg = 0) { return hub::Command(name, arg); }

// Builds the list of zone names that many commands take, even for a single zone. Starting from an
// array keeps an empty list as [] instead of null.
Json zonesArg(std::initializer_list<const char*> names) {
  Json a = Json::array();
  for (const char* n : names) a.push_back(n);
  return a;
}

// Lets replies be compared without regard to case. The cast matters for names such as "Café":
// their UTF-8 bytes can be negative as char, and tolower is undefined for such values.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Gives each test its own simulator process with six zones and a fixed seed, so no change made by
// one test reaches another. The client is made in SetUp because it needs the port. The helpers are
// public because the checks in the action table are plain lambdas that get the fixture by
// reference.
class SimTest : public ::testing::Test {
 protected:
  // On the real clock even in a moved run (scripts/test-clock): its cases compare
  // the hub's wall clock with its UTC.
  SimTest() : sim_({"--zones", "6", "--seed", "7", "--clock", "now"}) {}
  void SetUp() override {
    // Port 0 means the simulator did not announce that it is listening. A fatal failure here keeps
    // the test body from running without a client.
    ASSERT_NE(sim_.Port(), 0) << "no listening line: " << sim_.Line();
    hub_ = hub::New("127.0.0.1", sim_.Port(), 2s);
  }

 public:
  // Goes through the long-lived client. The text overload below opens an exchange of its own and
  // leaves the wording alone, which the malformed commands need.
  Json ask(const hub::Command& command) { return decoded(hub_->Send(command)); }
  // A command text sent as it is, even one the hub client would not write.
  Json ask(const std::string& text) { return decoded(hub::sendOnce("127.0.0.1", sim_.Port(), text, 2s)); }
  // Turns a reply into JSON for both overloads. A failed exchange or unreadable text is recorded
  // as a test failure and gives null. An "error" member is not a failure here; callers check for
  // it themselves.
  static Json decoded(const common::Result<hub::Reply>& r) {
    EXPECT_TRUE(r) << r.error().Message();
    if (!r) return Json();
    auto v = jsonc::Parse(r->Text);
    EXPECT_TRUE(v.ok()) << r->Text;
    return v ? *v : Json();
  }
  // Asks the hub anew on each call, so it shows the state after the last command. An unknown name
  // is recorded as a failure and gives an empty object.
  Json device(const std::string& name) {
    const Json live = ask(cmd("GET_LIVE_DATA"));
    for (const auto& d : live["devices"])
      if (d["ZONE_NAME"] == name) return d;
    ADD_FAILURE() << "no zone " << name;
    return Json::object();
  }

 protected:
  // Declared before the client, so it is destroyed after it and the process is still there while
  // the client goes away.
  Sim sim_;
  std::unique_ptr<hub::Hub> hub_;
};

TEST_F(SimTest, StatusRepliesCarryEveryFieldTheDashboardReads) {
  auto fw = hub::Probe("127.0.0.1", sim_.Port(), 1s);
  ASSERT_TRUE(fw) << fw.error().Message();
  EXPECT_EQ(*fw, "2218");

  const Json live = ask(cmd("GET_LIVE_DATA"));
  for (const char* k : {"HUB_AWAY", "HUB_HOLIDAY", "HUB_TIME", "TIMESTAMP_DEVICE_LISTS",
                        "TIMESTAMP_ENGINEERS", "TIMESTAMP_PROFILE_0", "TIMESTAMP_SYSTEM"})
    EXPECT_TRUE(live.contains(k)) << k;
  // Matches the --zones 6 given in the fixture.
  ASSERT_EQ(live["devices"].size(), 6u);
  std::vector<std::string> names;
  for (const auto& d : live["devices"]) {
    names.push_back(d["ZONE_NAME"]);
    for (const char* k : {"ZONE_NAME",      "DEVICE_ID",      "ACTUAL_TEMP",  "SET_TEMP",     "HEAT_ON",
                          "STANDBY",        "OFFLINE",        "HOLD_ON",      "HOLD_TEMP",    "HOLD_TIME",
                          "PREHEAT_ACTIVE", "ACTIVE_PROFILE", "LOCK",         "LOW_BATTERY",  "WINDOW_OPEN",
                          "AWAY",           "HOLIDAY",        "RECENT_TEMPS", "TIME",         "DATE",
                          "HC_MODE",        "THERMOSTAT",     "FAN_CONTROL",  "ACTIVE_LEVEL", "PIN_NUMBER"})
      EXPECT_TRUE(d.contains(k)) << d["ZONE_NAME"] << " lacks " << k;
    // The history has a fixed length of 96 readings; VIEW and log tests below count on the same
    // size.
    EXPECT_EQ(d["RECENT_TEMPS"].size(), 96u);
    // The hub sends this temperature as text, so it has to be converted before the range check.
    const double t = std::stod(d["ACTUAL_TEMP"].get<std::string>());
    EXPECT_GT(t, 5);
    EXPECT_LT(t, 30);
  }
  // The names include an ampersand, a space and an accented letter, so escaping and UTF-8 are
  // exercised all the way from the simulator to the client.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"Living Room", "Kitchen & Dining", "Café"}));

  const Json sys = ask(cmd("GET_SYSTEM"));
  for (const char* k : {"NTP_ON", "UTC", "TIME_ZONE", "DST_AUTO", "DST_ON", "FORMAT", "CORF", "HUB_TYPE",
                        "GLOBAL_SYSTEM_TYPE", "GLOBAL_HC_MODE", "HEATING_LEVELS", "ZIGBEE_CHANNEL",
                        "LEGACY_LOCAL_PORT", "EXTENDED_HISTORY"})
    EXPECT_TRUE(sys.contains(k)) << k;
  EXPECT_EQ(sys["NTP_ON"], "Running");
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(sys["UTC"].get<double>(), now, 5);

  const Json eng = ask(cmd("GET_ENGINEERS"));
  for (const char* k : {"FROST_TEMP", "SWITCHING DIFFERENTIAL", "OUTPUT_DELAY", "MAX_PREHEAT", "FLOOR_LIMIT",
                        "USER_LIMIT", "DEVICE_TYPE", "STAT_VERSION", "SENSOR_MODE", "RF_SENSOR_MODE",
                        "DEADBAND", "WINDOW_SWITCH_OPEN", "TIMESTAMP"})
    EXPECT_TRUE(eng["Café"].contains(k)) << k;
  EXPECT_EQ(ask(cmd("DEVICES_SN"))["Café"].size(), 2u);
  // Zone ids follow the zone and not its name: the rename case below expects Café's new name under
  // id 3.
  EXPECT_EQ(ask(cmd("GET_ZONES"))["Kitchen & Dining"], 2);
  // A start of 0 stands for no holiday, which is also what cancelling one must bring back.
  EXPECT_EQ(ask(cmd("GET_HOLIDAY"))["start"], 0);

  // Stored profiles come in both shapes: 7 day and 5 day / 2 day.
  std::set<std::size_t> shapes;
  // Kept in a variable because items() only refers to the object; looping over a temporary would
  // leave the loop with a destroyed one.
  const Json profiles = ask(cmd("GET_PROFILES"));
  for (const auto& [name, p] : profiles.items()) {
    EXPECT_TRUE(p["PROFILE_ID"].is_number()) << name;
    EXPECT_EQ(p["name"], name);
    shapes.insert(p["info"].size());
  }
  // Comparing the whole set demands that both sizes occur and that no other size does.
  EXPECT_EQ(shapes, (std::set<std::size_t>{2, 7}));
}

TEST_F(SimTest, ZoneDetailCommands) {
  const std::string z = "Kitchen & Dining";
  // This command, VIEW_ROC and GET_TEMPLOG take a list of zones, while GET_PROFILE_0 and
  // GET_TIMER_0 take the bare name. The replies are all read by zone name, except for the timer's
  // "profiles" list.
  const Json comfort = ask(cmd("READ_COMFORT_LEVELS", zonesArg({"Kitchen & Dining"})));
  ASSERT_TRUE(comfort.contains(z));
  // Seven entries, one per day, because the simulator starts in the 7 day format; the setFormat
  // case brings this down to two.
  EXPECT_EQ(comfort[z].size(), 7u);
  // A level is a pair of time and temperature.
  EXPECT_EQ(comfort[z]["monday"]["wake"].size(), 2u);
  EXPECT_TRUE(ask(cmd("GET_PROFILE_0", z)).contains(z));
  EXPECT_TRUE(ask(cmd("GET_TIMER_0", z))["profiles"][0].contains("monday"));
  EXPECT_TRUE(ask(cmd("VIEW_ROC", zonesArg({"Kitchen & Dining"})))[z].is_number());
  EXPECT_EQ(ask(cmd("GET_TEMPLOG", zonesArg({"Kitchen & Dining"})))[z].size(), 96u);
  EXPECT_THAT(ask(cmd("READ_COMFORT_LEVELS", zonesArg({"Attic"}))).value("error", ""), HasSubstr("Attic"));
}

// Every command the dashboard sends: its reply's result holds the expected word,
// and the change shows in the next status reply.
struct ActionCase {
  const char* name;
  // Sent exactly as written, so the table shows the text on the wire and does not depend on how
  // the client would word it.
  std::string command;  // JSON text
  const char* word;     // lower case; empty: none expected
  // Runs after the reply has been accepted and asks the hub again for the changed state. It may be
  // null when there is nothing to read back, as for identify.
  std::function<void(SimTest&)> check;
};

// GoogleTest finds this by argument type and prints the case name in its messages instead of the
// bytes of the struct.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << c.name; }

// Every case is a test of its own with a new simulator, so the cases may run in any order and each
// starts from the same state.
class SimActions : public SimTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(SimActions, ChangesStateAndAnswersWithTheWord) {
  const auto& c = GetParam();
  // The explicit string picks the overload that sends the text untouched.
  const Json reply = ask(std::string(c.command));
  ASSERT_FALSE(reply.contains("error")) << reply.dump();
  ASSERT_TRUE(reply["result"].is_string()) << reply.dump();
  // An empty word is contained in any text, so such cases check only that a result string came
  // back.
  EXPECT_THAT(lower(reply["result"]), HasSubstr(c.word));
  if (c.check) c.check(*this);
}

// The rows rely on the simulator's starting state. Café has zone id 3 and "Working week" has
// profile id 2, which a rename keeps; the newly stored "Lazy" gets 3. A hold of 0 hours and 0
// minutes is how a hold is cancelled.
const ActionCase actionCases[] = {
    {"setTemp", R"({"SET_TEMP":[23.5,["Café","Living Room"]]})", "temperature was set",
     [](SimTest& t) { EXPECT_EQ(t.device("Living Room")["SET_TEMP"], "23.5"); }},
    {"hold", R"({"HOLD":[{"hours":2,"id":"Café","minutes":0,"temp":21.5},["Café"]]})", "hold",
     [](SimTest& t) {
       auto d = t.device("Café");
       EXPECT_EQ(d["HOLD_ON"], true);
       EXPECT_EQ(d["HOLD_TEMP"], 21.5);
       // The remaining time counts down, so a moment after setting two hours it may already read
       // 1:59.
       EXPECT_THAT(d["HOLD_TIME"].get<std::string>(), ::testing::AnyOf("2:00", "1:59"));
     }},
    {"cancelHold", R"({"HOLD":[{"hours":0,"id":"Café","minutes":0,"temp":20},["Café"]]})", "hold",
     [](SimTest& t) { EXPECT_EQ(t.device("Café")["HOLD_ON"], false); }},
    {"standbyOn", R"({"FROST_ON":["Café"]})", "frost",
     [](SimTest& t) { EXPECT_EQ(t.device("Café")["STANDBY"], true); }},
    {"standbyOff", R"({"FROST_OFF":["Study"]})", "frost",
     [](SimTest& t) { EXPECT_EQ(t.device("Study")["STANDBY"], false); }},
    {"timer", R"({"TIMER_ON":["Café"]})", "timer",
     [](SimTest& t) { EXPECT_EQ(t.device("Café")["TIMER_ON"], true); }},
    {"lock", R"({"LOCK":[[0,4,2,7],["Café"]]})", "lock",
     [](SimTest& t) {
       EXPECT_EQ(t.device("Café")["LOCK"], true);
       // The PIN goes in as four digits and comes back as text, which keeps the leading zero:
       // [0,4,2,7] becomes "0427".
       EXPECT_EQ(t.device("Café")["PIN_NUMBER"], "0427");
     }},
    {"unlock", R"({"UNLOCK":["Bathroom"]})", "unlock",
     [](SimTest& t) { EXPECT_EQ(t.device("Bathroom")["LOCK"], false); }},
    {"renameZone", R"({"ZONE_TITLE":["Café","Snug & Bar"]})", "",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ZONES"))["Snug & Bar"], 3); }},
    {"setFrost", R"({"SET_FROST":[9,["Café"]]})", "set",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ENGINEERS"))["Café"]["FROST_TEMP"], 9); }},
    {"setDiff", R"({"SET_DIFF":[2.5,["Café"]]})", "set",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ENGINEERS"))["Café"]["SWITCHING DIFFERENTIAL"], 2.5); }},
    {"setDelay", R"({"SET_DELAY":[5,["Café"]]})", "set",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ENGINEERS"))["Café"]["OUTPUT_DELAY"], 5); }},
    {"setPreheat", R"({"SET_PREHEAT":[3,["Café"]]})", "set",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ENGINEERS"))["Café"]["MAX_PREHEAT"], 3); }},
    {"setFloor", R"({"SET_FLOOR":[25,["Café"]]})", "",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ENGINEERS"))["Café"]["FLOOR_LIMIT"], 25); }},
    {"setUserLimit", R"({"USER_LIMIT":[30,["Café"]]})", "limit",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_ENGINEERS"))["Café"]["USER_LIMIT"], 30); }},
    {"setComfortLevels",
     R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["05:45",19.5,"x"]}},["Kitchen & Dining"]]})", "",
     [](SimTest& t) {
       auto c = t.ask(cmd("READ_COMFORT_LEVELS", zonesArg({"Kitchen & Dining"})));
       // The third element is sent along with time and temperature and must come back unchanged.
       EXPECT_EQ(c["Kitchen & Dining"]["monday"]["wake"], Json::array({"05:45", 19.5, "x"}));
       EXPECT_EQ(c["Kitchen & Dining"]["monday"]["leave"].size(), 2u);  // others kept
       // Profile 0 means that the zone runs no stored profile. Writing its own levels leaves it in
       // that state, as clearing or deleting its profile does.
       EXPECT_EQ(t.device("Kitchen & Dining")["ACTIVE_PROFILE"], 0);
     }},
    {"runProfile", R"({"RUN_PROFILE_ID":[1,["Café","Study"]]})", "profile",
     [](SimTest& t) { EXPECT_EQ(t.device("Study")["ACTIVE_PROFILE"], 1); }},
    {"clearProfile", R"({"CLEAR_CURRENT_PROFILE":["Kitchen & Dining"]})", "profile",
     [](SimTest& t) { EXPECT_EQ(t.device("Kitchen & Dining")["ACTIVE_PROFILE"], 0); }},
    {"storeProfile",
     R"({"STORE_PROFILE":{"info":{"monday":{"wake":["07:00",20]},"sunday":{"wake":["09:00",21]}},"name":"Lazy"}})",
     "", [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_PROFILES"))["Lazy"]["PROFILE_ID"], 3); }},
    {"deleteProfile", R"({"CLEAR_PROFILE":"Working week"})", "profile",
     [](SimTest& t) {
       EXPECT_FALSE(t.ask(cmd("GET_PROFILES")).contains("Working week"));
       // Deleting a profile must also release the zones that run it, or they would point at an id
       // that is gone.
       EXPECT_EQ(t.device("Kitchen & Dining")["ACTIVE_PROFILE"], 0);
     }},
    {"renameProfile", R"({"PROFILE_TITLE":["Working week","Office days"]})", "profile",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_PROFILES"))["Office days"]["PROFILE_ID"], 2); }},
    {"away", R"({"AWAY_ON":0})", "away",
     [](SimTest& t) {
       EXPECT_EQ(t.ask(cmd("GET_LIVE_DATA"))["HUB_AWAY"], true);
       EXPECT_EQ(t.device("Café")["AWAY"], true);
     }},
    {"holiday", R"({"HOLIDAY":["000000010120","000000010199"]})", "",
     [](SimTest& t) {
       auto h = t.ask(cmd("GET_HOLIDAY"));
       // The text reads hour, minute, second, day, month and year, two digits each. The start lies
       // in the past and year 99 lies ahead, so the holiday is in force at once and the live data
       // must say so.
       EXPECT_EQ(h["start"], 1577836800);  // 2020-01-01 00:00 in the hub's zone (UTC)
       EXPECT_EQ(t.ask(cmd("GET_LIVE_DATA"))["HUB_HOLIDAY"], true);
       EXPECT_EQ(t.device("Café")["HOLIDAY"], true);
     }},
    {"cancelHoliday", R"({"CANCEL_HOLIDAY":0})", "holiday",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_HOLIDAY"))["start"], 0); }},
    {"setFormat", R"({"SET_FORMAT":"5DAY/2DAY"})", "format",
     [](SimTest& t) {
       EXPECT_EQ(t.ask(cmd("GET_SYSTEM"))["FORMAT"], 1);
       auto c = t.ask(cmd("READ_COMFORT_LEVELS", zonesArg({"Café"})))["Café"];
       // The weekly levels are now keyed by two days, monday and sunday, instead of seven.
       EXPECT_EQ(c.size(), 2u);
       EXPECT_TRUE(c.contains("monday") && c.contains("sunday"));
     }},
    {"setTempFormat", R"({"SET_TEMP_FORMAT":"F"})", "format",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_SYSTEM"))["CORF"], "F"); }},
    {"timezone", R"({"TIME_ZONE":5.5})", "timezone",
     [](SimTest& t) {
       auto s = t.ask(cmd("GET_SYSTEM"));
       auto l = t.ask(cmd("GET_LIVE_DATA"));
       EXPECT_EQ(s["TIME_ZONE"], 5.5);
       const int dst = s["DST_ON"].get<bool>() ? 3600 : 0;
       // 5.5 hours are 19800 seconds, with 3600 more if summer time is on. The two values come
       // from separate replies, hence the 2 seconds of slack.
       EXPECT_NEAR(l["HUB_TIME"].get<double>() - s["UTC"].get<double>(), 19800 + dst, 2);
     }},
    {"dstOn", R"({"DST_ON":"NZ"})", "dst",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_SYSTEM"))["DST_AUTO"], true); }},
    {"dstOff", R"({"DST_OFF":0})", "dst",
     [](SimTest& t) {
       auto s = t.ask(cmd("GET_SYSTEM"));
       EXPECT_EQ(s["DST_AUTO"], false);
       // Turning the automatic change off must also end summer time that is in force at the
       // moment.
       EXPECT_EQ(s["DST_ON"], false);
     }},
    {"ntpOff", R"({"NTP_OFF":0})", "ntp",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_SYSTEM"))["NTP_ON"], "Stopped"); }},
    {"ntpOn", R"({"NTP_ON":0})", "ntp",
     [](SimTest& t) { EXPECT_EQ(t.ask(cmd("GET_SYSTEM"))["NTP_ON"], "Running"); }},
    {"setDate", R"({"SET_DATE":[2031,2,28]})", "date",
     [](SimTest& t) {
       const int64_t local = t.ask(cmd("GET_LIVE_DATA"))["HUB_TIME"];
       // Dividing the local seconds by 86400 drops the time of day and leaves the number of days
       // since 1 January 1970.
       EXPECT_EQ(local / 86400, 22338);  // 2031-02-28
     }},
    {"setTime", R"({"SET_TIME":[7,5]})", "time",
     [](SimTest& t) {
       const int64_t local = t.ask(cmd("GET_LIVE_DATA"))["HUB_TIME"];
       // The remainder is the time of day: 07:05 is 25500 seconds, and the clock may have run on a
       // little since.
       EXPECT_NEAR(local % 86400, 7 * 3600 + 5 * 60, 3);
       EXPECT_EQ(t.device("Café")["TIME"], "07:05");
     }},
    {"identify", R"({"IDENTIFY":0})", "flash", nullptr},
    {"setChannel", R"({"SET_CHANNEL":15})", "channel",
     [](SimTest& t) {
       // Sent as a number but reported as text.
       EXPECT_EQ(t.ask(cmd("GET_SYSTEM"))["ZIGBEE_CHANNEL"], "15");
       EXPECT_EQ(t.device("Café")["OFFLINE"], true);  // re-joining
     }},
};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, SimActions, ::testing::ValuesIn(actionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, BadArgumentsAnswerWithAnError) {
  // Nearly every row breaks one rule of an otherwise well-formed command: 36 degrees is above the
  // limit of 35, Attic does not exist, a PIN has three digits or a digit of 10, a name is already
  // taken, a holiday ends before it starts, 31 February is no date. The last row puts two commands
  // into one object.
  const char* cases[] = {
      R"({"SET_TEMP":[36,["Café"]]})",
      R"({"SET_TEMP":[21,["Attic"]]})",
      R"({"SET_TEMP":21})",
      R"({"HOLD":[{"hours":100,"minutes":0,"temp":21},["Café"]]})",
      R"({"LOCK":[[1,2,3],["Café"]]})",
      R"({"LOCK":[[1,2,3,10],["Café"]]})",
      R"({"ZONE_TITLE":["Café","Study"]})",
      R"({"SET_FLOOR":[19,["Café"]]})",
      R"({"SET_COMFORT_LEVELS":[{"funday":{}},["Café"]]})",
      R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["25:00",20]}},["Café"]]})",
      R"({"RUN_PROFILE_ID":[42,["Café"]]})",
      R"({"STORE_PROFILE":{"info":null,"name":"X"}})",
      R"({"CLEAR_PROFILE":"Nope"})",
      R"({"HOLIDAY":["183000311224","183000241224"]})",
      R"({"HOLIDAY":["bad","183000241224"]})",
      R"({"SET_FORMAT":"7day"})",
      R"({"SET_TEMP_FORMAT":"K"})",
      R"({"TIME_ZONE":-12.5})",
      R"({"DST_ON":"US"})",
      R"({"SET_DATE":[2030,2,31]})",
      R"({"SET_TIME":[24,0]})",
      R"({"SET_CHANNEL":27})",
      R"({"NO_SUCH_COMMAND":0})",
      R"({"GET_SYSTEM":0,"FIRMWARE":0})",
  };
  for (const char* c : cases) {
    // A refusal is an ordinary reply, so the exchange itself must succeed and carry readable JSON.
    const Json reply = ask(std::string(c));
    EXPECT_TRUE(reply.contains("error") && reply["error"].is_string()) << c << " -> " << reply.dump();
  }
  // A rejected command changes nothing.
  EXPECT_EQ(ask(cmd("GET_ZONES")).size(), 6u);
  // The two LOCK rows named this zone, so a half-applied lock would show here.
  EXPECT_EQ(device("Café")["LOCK"], false);
}

// Set to F, the hub words every temperature in °F, both ways, and back in °C
// once set to C again.
TEST_F(SimTest, AnswersAndTakesFahrenheitOnceSetToF) {
  // Some temperatures arrive as text and others as numbers; this reads both.
  const auto num = [](const Json& v) {
    return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
  };
  // Set while the hub still speaks °C, so that the values can be seen converted: 10 °C must come
  // back as 50 °F and 20 °C as 68 °F.
  ask(cmd("SET_FROST", Json::array({10, Json::array({"Café"})})));
  ask(cmd("SET_COMFORT_LEVELS", *jsonc::Parse(R"([{"monday":{"wake":["06:30",20]}},["Café"]])")));
  const double celsius = num(device("Café")["ACTUAL_TEMP"]);
  ask(cmd("SET_TEMP_FORMAT", "F"));
  EXPECT_EQ(ask(cmd("GET_SYSTEM"))["CORF"], "F");
  // The slack of 0.6 °F is a third of a degree Celsius and leaves room for rounding.
  EXPECT_NEAR(num(device("Café")["ACTUAL_TEMP"]), celsius * 1.8 + 32, 0.6);
  EXPECT_EQ(num(ask(cmd("GET_ENGINEERS"))["Café"]["FROST_TEMP"]), 50);
  EXPECT_EQ(num(ask(cmd("GET_PROFILE_0", "Café"))["Café"]["monday"]["wake"][1]), 68);
  const Json live = ask(cmd("GET_LIVE_DATA"));
  // Zero stands for an empty sample and not for a temperature, so it is left out of the check.
  for (const auto& r : live["devices"][0]["RECENT_TEMPS"])
    if (num(r) != 0) {
      // Readings left in °C would be below 30, as the status test requires, so anything above 40
      // has been converted.
      EXPECT_GT(num(r), 40) << r;
    }

  // Limits in °F: 41 to 95 for a target, 41 to 62.6 for frost.
  const struct {
    const char* Command;
    bool Taken;
  } rows[] = {
      {R"({"SET_TEMP":[70,["Café"]]})", true},
      {R"({"SET_TEMP":[21,["Café"]]})", false},
      {R"({"SET_TEMP":[96,["Café"]]})", false},
      {R"({"HOLD":[{"hours":1,"minutes":0,"temp":72},["Café"]]})", true},
      {R"({"HOLD":[{"hours":1,"minutes":0,"temp":22},["Café"]]})", false},
      {R"({"HOLD":[{"hours":0,"minutes":0,"temp":20},["Café"]]})", true},
      {R"({"SET_FROST":[45,["Café"]]})", true},
      {R"({"SET_FROST":[12,["Café"]]})", false},
      {R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["06:30",70]}},["Café"]]})", true},
      {R"({"SET_COMFORT_LEVELS":[{"monday":{"wake":["06:30",21]}},["Café"]]})", false},
  };
  for (const auto& r : rows) EXPECT_EQ(!ask(std::string(r.Command)).contains("error"), r.Taken) << r.Command;
  // In the table the accepted 45 and 70 are each followed by a refused value, so these checks also
  // show that a refusal leaves the earlier setting in place.
  EXPECT_EQ(num(ask(cmd("GET_ENGINEERS"))["Café"]["FROST_TEMP"]), 45);
  EXPECT_EQ(num(ask(cmd("GET_PROFILE_0", "Café"))["Café"]["monday"]["wake"][1]), 70);
  // Set again because the table's last accepted hold had cancelled the one before it.
  ask(cmd("HOLD", *jsonc::Parse(R"([{"hours":1,"minutes":0,"temp":72},["Café"]])")));
  EXPECT_EQ(num(device("Café")["HOLD_TEMP"]), 72);

  ask(cmd("SET_TEMP_FORMAT", "C"));
  // (72 - 32) / 1.8 is 22.22 and, for the frost setting below, (45 - 32) / 1.8 is 7.22.
  EXPECT_NEAR(num(device("Café")["HOLD_TEMP"]), 22.2, 0.05);
  EXPECT_NEAR(num(ask(cmd("GET_ENGINEERS"))["Café"]["FROST_TEMP"]), 7.2, 0.05);
}

TEST_F(SimTest, ForcedZoneAndClockStates) {
  // SIM_ZONE and SIM_HUB are the simulator's own control commands, used to force states that the
  // dashboard cannot ask for.
  ask(cmd("SIM_ZONE", *jsonc::Parse(R"({"name":"Café","offline":true,"lowBattery":true})")));
  EXPECT_EQ(device("Café")["OFFLINE"], true);
  EXPECT_EQ(device("Café")["LOW_BATTERY"], true);
  // A thermostat that re-joins reports a zero-filled buffer.
  ask(cmd("SIM_ZONE", *jsonc::Parse(R"({"name":"Café","offline":false})")));
  const Json back = device("Café");
  EXPECT_EQ(back["OFFLINE"], false);
  // Compares all 96 entries as text, so an older reading left anywhere in the list fails.
  EXPECT_EQ(back["RECENT_TEMPS"], Json(std::vector<std::string>(96, "0.0")));

  ask(cmd("SIM_HUB", *jsonc::Parse(R"({"clockOffset":90.7})")));
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The hub's UTC must now run about 90 seconds ahead of this machine; anything from 88 to 92
  // passes.
  EXPECT_NEAR(ask(cmd("GET_SYSTEM"))["UTC"].get<double>() - now, 90, 2);
}

TEST_F(SimTest, CountsAndRecordsCommandsOneAtATime) {
  // Empties the record, so that the count below covers only this test's commands.
  ask(cmd("SIM_CLEAR"));
  std::vector<std::future<void>> calls;
  // Four threads share the one client, which has to queue them. Every call is finished before the
  // next command, so SET_TEMP is the last one recorded.
  for (int i = 0; i < 4; ++i) calls.push_back(std::async(std::launch::async, [&] { ask(cmd("GET_ZONES")); }));
  for (auto& c : calls) c.get();
  ask(cmd("SET_TEMP", Json::array({20, zonesArg({"A&B <x>"})})));
  const Json log = ask(cmd("SIM_LOG"));
  // Four GET_ZONES and one SET_TEMP. The control commands SIM_CLEAR and SIM_LOG are not counted.
  EXPECT_EQ(log["count"], 5);
  EXPECT_EQ(log["maxOpen"], 1);  // the client never sends two at once
  EXPECT_EQ(log["commands"].back(), R"({"SET_TEMP":[20,["A\u0026B \u003cx\u003e"]]})");
}

// One fault setting, the command sent under it and what the client must make of the exchange.
struct FaultCase {
  const char* name;
  std::string faults;  // SIM_FAULTS argument
  std::string command;
  std::string want;  // reply text or, with a leading '!', a regular expression of the error
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// As with the actions, each case has its own simulator, so a fault cannot spill over into the next
// case.
class SimFaults : public SimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFaults, FailsTheExchange) {
  const auto& c = GetParam();
  // The faults are set through the fixture's client, while a second client with its own time-out
  // makes the exchange under test.
  auto set = hub_->Send(cmd("SIM_FAULTS", *jsonc::Parse(c.faults)));
  ASSERT_TRUE(set) << set.error().Message();
  // A short time-out only where the case is about running out of time; a loaded
  // machine (sanitizers, parallel tests) must not fail the others.
  const bool timesOut = c.want.find("i/o timeout") != std::string::npos;
  auto quick = hub::New("127.0.0.1", sim_.Port(), timesOut ? 300ms : 5000ms);
  auto r = quick->Send(*hub::Command::FromObject(*jsonc::Parse(c.command)));
  if (c.want[0] == '!') {
    ASSERT_FALSE(r) << r->Raw;
    // regex_match has to cover the whole message, not just a part of it, so a pattern must allow
    // for whatever may follow. substr(1) drops the leading '!'.
    EXPECT_TRUE(std::regex_match(r.error().Message(), std::regex(c.want.substr(1)))) << r.error().Message();
  } else {
    ASSERT_TRUE(r) << r.error().Message();
    // Compares the reply as raw text, so padding and the type of the version number count as well.
    EXPECT_EQ(r->Raw, c.want);
  }
  // Control commands are never faulted: this one clears the faults again.
  ASSERT_TRUE(hub_->Send(cmd("SIM_FAULTS", Json::object())));
  // The client that has just seen the failure must work again without being rebuilt.
  EXPECT_TRUE(quick->Send(cmd("GET_ZONES")));
}

// "slow" waits 800 ms against a limit of 300. "paddedReply" fills the reply up to exactly 40
// bytes, which takes four x. In "paddedGarbage" the error quotes only the start of the 1000 bytes:
// four copies of 49 characters and 4 more make 200. "only" limits a dropped connection to one
// command, and "fail" likewise names the command to refuse.
INSTANTIATE_TEST_SUITE_P(
    Switches, SimFaults,
    ::testing::Values(
        FaultCase{"slow", R"({"delayMs":800})", R"({"GET_ZONES":0})",
                  "!hub gave no reply: read tcp .*: i/o timeout"},
        FaultCase{"slowButInTime", R"({"delayMs":50})", R"({"FIRMWARE":0})",
                  R"({"firmware version":"2218"})"},
        FaultCase{"silent", R"({"silent":true})", R"({"GET_ZONES":0})",
                  "!hub gave no reply: read tcp .*: i/o timeout"},
        FaultCase{"drop", R"({"drop":true})", R"({"GET_ZONES":0})", "!hub gave no reply: EOF"},
        FaultCase{"garbage", R"({"garbage":true})", R"({"GET_ZONES":0})", "!hub returned non-JSON: <html>.*"},
        FaultCase{"noTerminator", R"({"noNul":true})", R"({"FIRMWARE":0})", R"({"firmware version":"2218"})"},
        FaultCase{"paddedReply", R"({"replyBytes":40})", R"({"FIRMWARE":0})",
                  R"({"firmware version":"2218","pad":"xxxx"})"},
        FaultCase{"paddedGarbage", R"({"garbage":true,"replyBytes":1000})", R"({"GET_ZONES":0})",
                  "!hub returned non-JSON: (<html><body>503 Service Unavailable</body></html>){4}<htm"},
        FaultCase{"errorForOneCommand", R"({"fail":"GET_ENGINEERS","failText":"busy"})",
                  R"({"GET_ENGINEERS":0})", R"({"error":"busy"})"},
        FaultCase{"otherCommandsUnaffected", R"({"fail":"GET_ENGINEERS"})", R"({"IDENTIFY":0})",
                  R"({"result":"Flashing LED"})"},
        FaultCase{"dropOneCommand", R"({"drop":true,"only":"GET_ENGINEERS"})", R"({"GET_ENGINEERS":0})",
                  "!hub gave no reply: EOF"},
        FaultCase{"dropSparesTheOthers", R"({"drop":true,"only":"GET_ENGINEERS"})", R"({"IDENTIFY":0})",
                  R"({"result":"Flashing LED"})"},
        FaultCase{"firmware", R"({"firmwareReply":"{\"firmware version\":2218}"})", R"({"FIRMWARE":0})",
                  R"({"firmware version":2218})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimProcess, FlagsAndStop) {
  // "--fail *" makes ordinary commands fail from the start, before any control command has been
  // sent.
  Sim sim({"--zones", "3", "--firmware", "3000", "--fail", "*"});
  ASSERT_NE(sim.Port(), 0) << sim.Line();
  EXPECT_THAT(sim.Line(), HasSubstr("3 zones"));
  auto h = hub::New("127.0.0.1", sim.Port(), 1s);
  auto r = h->Send(cmd("GET_ZONES"));
  ASSERT_TRUE(r);
  // The simulated failure is a proper reply with an error in it, so the exchange counts as
  // successful.
  EXPECT_EQ(r->Text, R"({"error":"simulated failure"})");
  // Gets through although everything else is failing, and an empty object clears the faults.
  ASSERT_TRUE(h->Send(cmd("SIM_FAULTS", Json::object())));
  EXPECT_EQ(jsonc::Parse(h->Send(cmd("GET_ZONES"))->Text)->size(), 3u);
  EXPECT_EQ(*hub::Probe("127.0.0.1", sim.Port(), 1s), "3000");
  EXPECT_EQ(sim.Stop(), 0);  // SIGTERM is a clean stop
}

TEST(SimProcess, ReadingsMoveOverTime) {
  // One sample per second, so that a new reading appears within the short wait below.
  Sim sim({"--sample-secs", "1"});
  ASSERT_NE(sim.Port(), 0) << sim.Line();
  auto h = hub::New("127.0.0.1", sim.Port(), 1s);
  auto readings = [&] {
    return (*jsonc::Parse(h->Send(cmd("GET_TEMPLOG", zonesArg({"Café"})))->Text))["Café"];
  };
  const Json before = readings();
  // Longer than one sampling period, so at least one new sample is due.
  std::this_thread::sleep_for(1300ms);
  const Json after = readings();
  // Must be fatal: the comparison below reads from this list as many elements as the older one
  // supplies and would run past the end of a shorter one.
  ASSERT_EQ(after.size(), 96u);
  // New samples at the end (one or two, more on a loaded machine); the older ones
  // moved towards the front.
  bool shifted = false;
  // With k new samples, the old list from position k on equals the start of the new one. For k = 1
  // that compares old 1 to 95 with new 0 to 94.
  for (std::size_t k : {1u, 2u, 3u, 4u})
    shifted = shifted || std::equal(before.begin() + k, before.end(), after.begin());
  EXPECT_TRUE(shifted) << before.dump() << "\n" << after.dump();
}

TEST(SimProcess, BadFlagsAreRefused) {
  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{"--zones", "0"},
                                             {"--clock", "24:00"},
                                             {"--clock", "22:60"},
                                             {"--clock", "22"},
                                             {"--clock", "22:29:30x"},
                                             {"--clock", "Someday 22:29"}}) {
    // The simulator is expected to give up at the start: no port, and no line saying that it is
    // listening. The rows cover a zone count of 0, times past the end of the day or hour, a time
    // without minutes, trailing text and an unknown weekday.
    Sim sim(flags);
    EXPECT_EQ(sim.Port(), 0) << flags[1];
    EXPECT_THAT(sim.Line(), Not(HasSubstr("listening"))) << flags[1];
  }
}

// --clock puts the hub's wall clock (and its weekday) at the time asked for, to the
// minute, the nearest such moment; its UTC stays the real one, NTP moves neither,
// and setting the hub's zone ends the move.
TEST(SimProcess, StartsAtTheWallClockAsked) {
  // A row without a weekday may land on either side of midnight, so only its time of day is
  // checked.
  struct Case {
    const char* clock;
    int second;   // of the day
    int weekday;  // 0 = Monday; -1 any
  };
  auto realNow = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Weekday names are given in both cases of the first letter. 86399 - 29 is 86370, which is
  // 23:59:30.
  for (const Case& c :
       {Case{"22:29:30", 22 * 3600 + 29 * 60 + 30, -1}, Case{"00:00", 0, -1}, Case{"23:59:59", 86399, -1},
        Case{"sat 07:59:30", 7 * 3600 + 59 * 60 + 30, 5}, Case{"Sun 23:59:30", 86399 - 29, 6}}) {
    SCOPED_TRACE(c.clock);
    Sim sim({"--clock", c.clock, "--zones", "1"});
    ASSERT_NE(sim.Port(), 0) << sim.Line();
    auto h = hub::New("127.0.0.1", sim.Port(), 1s);
    auto ask = [&](const char* name) { return *jsonc::Parse(h->Send(cmd(name))->Text); };
    const int64_t local = ask("GET_LIVE_DATA")["HUB_TIME"].get<int64_t>();
    // Brings the difference into the range from -12 to +12 hours, so that times around midnight
    // compare well. Asked for 00:00 and found at 23:59:55, the result is -5 and not 86395.
    const int64_t off = ((local - c.second) % 86400 + 86400 + 43200) % 86400 - 43200;  // wrapped
    // The clock is moved by whole minutes, which can leave it up to 30 seconds from the time asked
    // for; 3 more allow for starting up.
    EXPECT_LE(std::abs(off), 33) << local;
    const int64_t utc = ask("GET_SYSTEM")["UTC"].get<int64_t>();
    EXPECT_LE(std::abs(utc - realNow()), 3);
    if (c.weekday >= 0) {
      // Day 0 of the count, 1 January 1970, was a Thursday, which is 3 when Monday is 0. Day 2
      // gives (2 + 3) % 7 = 5, a Saturday.
      EXPECT_EQ((local / 86400 + 3) % 7, c.weekday);
      // The nearest such weekday and time is at most three and a half days away, so four days
      // leave some room.
      EXPECT_LE(std::abs(local - utc), 4 * 86400);
    } else {
      // The nearest such time of day is at most 12 hours away; the hour for summer time and a
      // minute for rounding are added.
      EXPECT_LE(std::abs(local - utc), 13 * 3600 + 60);  // an hour more in summer time
    }
    // Wall clock and UTC differ by whole minutes, as the offset of a real time zone does.
    EXPECT_EQ((local - utc) % 60, 0);
    ASSERT_TRUE(h->Send(cmd("NTP_ON")));
    // Turning NTP on must leave the moved wall clock where it was.
    EXPECT_LE(std::abs(ask("GET_LIVE_DATA")["HUB_TIME"].get<int64_t>() - local), 3);
    // Setting the zone puts the wall clock back on the settings alone.
    ASSERT_TRUE(h->Send(cmd("TIME_ZONE", 0)));
    const int dst = ask("GET_SYSTEM")["DST_ON"].get<bool>() ? 3600 : 0;
    // With the zone at 0 the wall clock is plain UTC again, plus an hour if summer time is on.
    EXPECT_LE(std::abs(ask("GET_LIVE_DATA")["HUB_TIME"].get<int64_t>() - realNow() - dst), 3);
  }
}

}  // namespace
