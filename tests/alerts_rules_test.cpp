// The alert rules and their tracker: when an alert begins, is reminded and ends,
// from a sequence of observations of one house.

#include <gtest/gtest.h>

#include <functional>

#include "alerts/rules.hpp"

namespace {

using alerts::Kind;
using alerts::Observation;

constexpr int64_t kMin = 60 * 1000;
constexpr int64_t kT0 = 1'800'000'000'000;

// A house of one zone, Den, at 20 °C with a target of 20 °C, idle, the hub's clock right.
Observation house(int64_t at) {
  Observation o;
  o.At = at;
  o.Zones.push_back({"Den", false, false, 20.0, 20.0, false});
  o.HubUtc = static_cast<double>(at) / 1000;
  return o;
}

using Change = std::function<void(Observation&, alerts::Settings&)>;

struct Step {
  int64_t Minute;      // after kT0
  Change Set;          // the house at that moment, from the plain one
  std::string Expect;  // the changes: "begin lowBattery Den", "remind ...", "end ...", space-joined by ";"
};

struct Case {
  const char* Name;
  std::vector<Step> Steps;
  std::vector<alerts::Alert> Restored = {};
};

Change none = [](Observation&, alerts::Settings&) {};
Change battery = [](Observation& o, alerts::Settings&) { o.Zones[0].LowBattery = true; };
Change offline = [](Observation& o, alerts::Settings&) { o.Zones[0].Offline = true; };
Change silent = [](Observation& o, alerts::Settings&) {
  o.HubAnswered = false;
  o.HubError = "time-out";
  o.FailingSince = kT0;
  o.Zones.clear();
  o.HubUtc.reset();
};
Change at(double temp, bool heating = false, double target = 20) {
  return [=](Observation& o, alerts::Settings&) {
    o.Zones[0].Temp = temp;
    o.Zones[0].Heating = heating;
    o.Zones[0].Target = target;
  };
}
Change both(Change a, Change b) {
  return [=](Observation& o, alerts::Settings& s) {
    a(o, s);
    b(o, s);
  };
}
Change rule(Kind k, bool on, double v0 = -1) {
  return [=](Observation&, alerts::Settings& s) {
    auto& r = s.Rules[static_cast<std::size_t>(k)];
    r.On = on;
    if (v0 >= 0) r.Value[0] = v0;
  };
}

const Case kCases[] = {
    {"LowBatteryBeginsOnceAndEnds",
     {{0, battery, "begin lowBattery Den"},
      {1, battery, ""},
      {60, battery, ""},
      {61, none, "end lowBattery Den"}}},
    {"OfflineWaitsItsThirtyMinutes",
     {{0, offline, ""},
      {29, offline, ""},
      {30, offline, "begin zoneOffline Den"},
      {31, none, "end zoneOffline Den"}}},
    {"OfflineSpellShorterThanTheWaitRaisesNothing",
     {{0, offline, ""},
      {20, none, ""},
      {25, offline, ""},
      {50, offline, ""},
      {55, offline, "begin zoneOffline Den"}}},
    {"HubSilentTenMinutesThenBack",
     {{0, silent, ""}, {9, silent, ""}, {10, silent, "begin hubDown"}, {11, none, "end hubDown"}}},
    {"ZoneAlertsStayOpenWhileTheHubIsSilent",
     {{0, battery, "begin lowBattery Den"},
      {5, silent, ""},
      {15, silent, "begin hubDown"},
      {16, none, "end hubDown;end lowBattery Den"}}},
    {"FrostBelowTheLimitOnly",
     {{0, at(7.0), ""}, {1, at(6.9), "begin frost Den"}, {2, at(6.5), ""}, {3, at(7.2), "end frost Den"}}},
    {"FrostLimitIsAdjustable", {{0, both(rule(Kind::Frost, true, 10), at(9.5)), "begin frost Den"}}},
    {"OfflineThermostatIsNotJudgedForFrost", {{0, both(offline, at(3)), ""}}},
    {"CannotKeepUpAfterThreeHoursOfHeating",
     {{0, at(17, true), ""},
      {179, at(17, true), ""},
      {180, at(17.5, true), "begin cannotKeepUp Den"},
      {200, at(18, false), "end cannotKeepUp Den"}}},
    {"CannotKeepUpNeedsMoreThanTwoDegrees", {{0, at(18, true), ""}, {400, at(18, true), ""}}},
    {"CannotKeepUpWaitStartsAgainWhenHeatingPauses",
     {{0, at(17, true), ""},
      {100, at(17, false), ""},
      {101, at(17, true), ""},
      {280, at(17, true), ""},
      {281, at(17, true), "begin cannotKeepUp Den"}}},
    {"RemindedEveryTwelveHours",
     {{0, battery, "begin lowBattery Den"},
      {719, battery, ""},
      {720, battery, "remind lowBattery Den"},
      {1000, battery, ""},
      {1440, battery, "remind lowBattery Den"}}},
    {"NoRemindersWhenTheirPeriodIsZero",
     {{0, both(battery, [](Observation&, alerts::Settings& s) { s.ReminderHours = 0; }),
       "begin lowBattery Den"},
      {5000, both(battery, [](Observation&, alerts::Settings& s) { s.ReminderHours = 0; }), ""}}},
    {"RuleOffRaisesNothing", {{0, both(battery, rule(Kind::LowBattery, false)), ""}}},
    {"RuleTurnedOffEndsItsAlert",
     {{0, battery, "begin lowBattery Den"},
      {1, both(battery, rule(Kind::LowBattery, false)), "end lowBattery Den"}}},
    {"HubClockOffByMoreThanFiveMinutes",
     {{0, [](Observation& o, alerts::Settings&) { *o.HubUtc += 4 * 60; }, ""},
      {1, [](Observation& o, alerts::Settings&) { *o.HubUtc -= 6 * 60; }, "begin hubClock"},
      {2, none, "end hubClock"}}},
    {"StorageFailingAndMended",
     {{0,
       [](Observation& o, alerts::Settings&) {
         o.StorageFaults = {"history.jsonl: No space left on device"};
       },
       "begin storage"},
      {1, none, "end storage"}}},
    {"RestoredAlertIsNotRaisedAgain",
     {{0, battery, ""}, {1, none, "end lowBattery Den"}},
     {alerts::Alert{7, Kind::LowBattery, "Den", kT0 - 60 * kMin, 0, "Den: battery low", false,
                    kT0 - 60 * kMin}}},
};

class RulesTest : public ::testing::TestWithParam<Case> {};

TEST_P(RulesTest, Changes) {
  const Case& c = GetParam();
  alerts::Tracker tracker;
  tracker.Restore(c.Restored);
  for (const Step& st : c.Steps) {
    const int64_t now = kT0 + st.Minute * kMin;
    Observation o = house(now);
    alerts::Settings s;
    st.Set(o, s);
    std::string got;
    for (const auto& ch : tracker.Step(alerts::Judge(o, s), s, now)) {
      const auto& a = ch.push.alert;
      if (!got.empty()) got += ";";
      got += (ch.push.Reminder ? "remind" : ch.push.State) + " " + std::string(alerts::Name(a.kind)) +
             (a.Zone.empty() ? "" : " " + a.Zone);
      if (ch.push.State == "begin" && !ch.push.Reminder) tracker.SetId(ch.key, st.Minute + 1);
    }
    EXPECT_EQ(got, st.Expect) << "at minute " << st.Minute;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RulesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RulesTest, HubDownCountsFromTheFirstFailure) {
  // The hub went silent 12 minutes ago, before the tracker's first look.
  Observation o = house(kT0);
  silent(o, *std::make_unique<alerts::Settings>());
  o.FailingSince = kT0 - 12 * kMin;
  alerts::Tracker t;
  alerts::Settings s;
  auto changes = t.Step(alerts::Judge(o, s), s, kT0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].push.alert.Since, kT0 - 12 * kMin);
}

}  // namespace
