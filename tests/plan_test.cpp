// The plan of a zone: why it heats to what it does, until when, and what comes
// next, in every schedule format, across midnight and the end of the week, with the
// hub on a wall clock other than this machine's, and in hold, standby, away and
// holiday.

#include "plan/plan.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

using jsonc::Json;
using plan::Format;

// Unix seconds of a wall-clock time in the calendar (no zone applied).
int64_t wall(int y, int m, int d, int hh, int mm) {
  // Counts years from March, so that a leap day falls at the end of its year: January and February
  // belong to the year before.
  y -= m <= 2;
  // Eras are blocks of 400 years. Subtracting 399 first makes the division round down for negative
  // years too.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. For 31 December the month index is 9, and (153 * 9 + 2) /
  // 5 + 31 - 1 = 305.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January 1970. 31
  // December 2026 has era 5 and day of era 9801, which gives day 20818.
  return (era * 146097 + doe - 719468) * 86400 + hh * 3600 + mm * 60;
}

// One day's levels as the hub words them: each name holds a pair of time and temperature, which
// decodeWeek reads.
Json day(const char* wake, double warm, const char* leave, double cool, const char* ret, double warm2,
         const char* sleep, double night) {
  return Json{
      {"wake", {wake, warm}}, {"leave", {leave, cool}}, {"return", {ret, warm2}}, {"sleep", {sleep, night}}};
}

// These two must stay above fiveTwo and fixed24, which copy them while the file's globals are
// initialized from top to bottom.
const Json weekdays = day("06:30", 21, "08:30", 17, "17:00", 21, "22:30", 16);
// A time of 24:00 marks a level as switched off. On a Saturday, Wake at 08:00 therefore runs on to
// Return at 16:00, with no Leave between them.
const Json weekend = day("08:00", 22, "24:00", 18, "16:00", 22, "23:00", 15);

// Seven days, Sunday its own; the days a shorter format holds, as the hub sends them.
Json sevenDay() {
  Json s = Json::object();
  for (const char* d : {"monday", "tuesday", "wednesday", "thursday", "friday"}) s[d] = weekdays;
  s["saturday"] = weekend;
  s["sunday"] = day("09:00", 20, "24:00", 18, "15:30", 19, "23:00", 14);
  return s;
}
// Monday stands for the five weekdays and Sunday for both weekend days, so a Saturday follows the
// weekend levels.
const Json fiveTwo = Json{{"monday", weekdays}, {"sunday", weekend}};
// Monday's levels hold for the whole week: on a Saturday, Leave still comes at 08:30.
const Json fixed24 = Json{{"monday", weekdays}};

// One case: the state of hub and zone going in, and the plan expected to come out. Times are
// written on the hub's wall clock so they can be read against the schedule; the test turns them
// into UTC.
struct Row {
  const char* Name;
  Format Schedule;
  Json Comfort;
  int64_t Local;      // the hub's wall clock now
  int OffsetMinutes;  // the hub's wall clock ahead of UTC
  // Runs before the test fills in Levels, so it can alter anything in the zone but those.
  std::function<void(plan::Hub&, plan::Zone&)> Change;
  const char* Reason;
  double Target;
  // Empty when the state has no known end, as in standby, away without a holiday, or a zone
  // without a schedule.
  std::optional<int64_t> UntilLocal;  // wall clock
  // Set it only together with UntilLocal: the test reads that value for the time of the change.
  std::optional<double> NextTemp;     // at UntilLocal
  const char* Words;
};

void none(plan::Hub&, plan::Zone&) {}

// 2026-12-31 is a Thursday.
const int64_t thu18 = wall(2026, 12, 31, 18, 0);

class PlanTest : public ::testing::TestWithParam<Row> {
 protected:
  // The machine's own zone is far from every hub zone below: it must not matter.
  void SetUp() override {
    // Copied into a string because setenv may invalidate the pointer getenv returned. The optional
    // keeps an unset TZ apart from an empty one.
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "Pacific/Kiritimati", 1);
    // Makes the C library take up the new TZ.
    tzset();
  }
  // Puts TZ back as it was, unset if it was unset, so that later tests in the same process see the
  // machine's own zone.
  void TearDown() override {
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

TEST_P(PlanTest, WorksOutReasonTargetAndNext) {
  const Row& r = GetParam();
  // Positive when the hub is ahead of UTC. At -330 minutes, 22:00 on 31 December is 03:30 UTC on 1
  // January, yet the plan must still follow Thursday's levels.
  const int64_t offset = int64_t{r.OffsetMinutes} * 60;
  plan::Hub hub{.Utc = r.Local - offset, .Local = r.Local, .Schedule = r.Schedule};
  // Unless the row changes it, the zone is heating to 21°, which is why those rows expect "Heating
  // to" rather than "Keeping".
  plan::Zone z{.Name = "Lounge", .SetTemp = 21, .FrostTemp = 12, .HeatOn = true};
  r.Change(hub, z);
  z.Levels = plan::decodeWeek(r.Comfort, r.Schedule);

  const plan::ZonePlan p = plan::workOut(hub, z);
  EXPECT_EQ(p.Zone, "Lounge");
  EXPECT_EQ(p.Reason, r.Reason);
  EXPECT_EQ(p.Target, r.Target);
  EXPECT_EQ(p.Words, r.Words);
  if (r.UntilLocal) {
    ASSERT_TRUE(p.Until);
    // The plan gives UTC in milliseconds, while the row holds seconds on the hub's clock. For a
    // hub 13 hours ahead, 22:30 becomes 09:30 UTC.
    EXPECT_EQ(*p.Until, (*r.UntilLocal - offset) * 1000);
  } else {
    EXPECT_FALSE(p.Until);
  }
  if (r.NextTemp) {
    ASSERT_TRUE(p.Next);
    // The next change comes at the very moment the current state ends.
    EXPECT_EQ(p.Next->At, (*r.UntilLocal - offset) * 1000);
    EXPECT_EQ(p.Next->Temp, *r.NextTemp);
  } else {
    EXPECT_FALSE(p.Next);
  }
}

auto setTemp(double t, bool heating) {
  return [=](plan::Hub&, plan::Zone& z) {
    z.SetTemp = t;
    z.HeatOn = heating;
  };
}
// The last argument is the set temperature beneath the hold. It decides what follows only where
// there is no schedule: a zone set to 19 goes back to 19°, whereas one with a schedule goes to the
// level in force when the hold ends.
auto hold(double t, int minutes, double set = 21) {
  return [=](plan::Hub&, plan::Zone& z) {
    z.Hold = true;
    z.HoldTemp = t;
    z.HoldMinutes = minutes;
    z.SetTemp = set;
  };
}

// Covers the edges of the calendar. Before a day's first level, the last level of the day before
// still holds: at 03:00 on Friday that is Thursday's Sleep at 16°. After Sunday's last level the
// search wraps round to Monday. The words name the weekday only when the change falls on another
// day, so 23:30 gives "until Fri 06:30" but 03:00 gives "until 06:30". A zone without a program
// ignores the levels it is given and reports "manual" with no end.
INSTANTIATE_TEST_SUITE_P(
    Formats, PlanTest,
    ::testing::Values(Row{"SevenDayEvening", Format::SevenDay, sevenDay(), thu18, 0, none, "schedule", 21,
                          wall(2026, 12, 31, 22, 30), 16, "Heating to 21° · Return until 22:30, then 16°"},
                      Row{"SevenDayAcrossMidnight", Format::SevenDay, sevenDay(), wall(2026, 12, 31, 23, 30),
                          0, setTemp(16, false), "schedule", 16, wall(2027, 1, 1, 6, 30), 21,
                          "Keeping 16° · Sleep until Fri 06:30, then 21°"},
                      Row{"SevenDayBeforeFirstLevelKeepsYesterdaysLast", Format::SevenDay, sevenDay(),
                          wall(2027, 1, 1, 3, 0), 0, setTemp(16, false), "schedule", 16,
                          wall(2027, 1, 1, 6, 30), 21, "Keeping 16° · Sleep until 06:30, then 21°"},
                      Row{"SevenDaySundayItsOwn", Format::SevenDay, sevenDay(), wall(2027, 1, 3, 12, 0), 0,
                          setTemp(20, false), "schedule", 20, wall(2027, 1, 3, 15, 30), 19,
                          "Keeping 20° · Wake until 15:30, then 19°"},
                      Row{"SevenDayEndOfWeek", Format::SevenDay, sevenDay(), wall(2027, 1, 3, 23, 30), 0,
                          setTemp(14, false), "schedule", 14, wall(2027, 1, 4, 6, 30), 21,
                          "Keeping 14° · Sleep until Mon 06:30, then 21°"},
                      Row{"FiveTwoFridayNightToWeekend", Format::FiveDayTwoDay, fiveTwo,
                          wall(2027, 1, 1, 23, 30), 0, setTemp(16, false), "schedule", 16,
                          wall(2027, 1, 2, 8, 0), 22, "Keeping 16° · Sleep until Sat 08:00, then 22°"},
                      Row{"FiveTwoEndOfWeek", Format::FiveDayTwoDay, fiveTwo, wall(2027, 1, 3, 23, 30), 0,
                          setTemp(15, false), "schedule", 15, wall(2027, 1, 4, 6, 30), 21,
                          "Keeping 15° · Sleep until Mon 06:30, then 21°"},
                      Row{"FiveTwoLevelSwitchedOff", Format::FiveDayTwoDay, fiveTwo, wall(2027, 1, 2, 10, 0),
                          0, setTemp(22, false), "schedule", 22, wall(2027, 1, 2, 16, 0), 22,
                          "Keeping 22° · Wake until 16:00, then 22°"},
                      Row{"Fixed24HoursSameEveryDay", Format::Fixed24Hours, fixed24, wall(2027, 1, 2, 7, 0),
                          0, setTemp(21, true), "schedule", 21, wall(2027, 1, 2, 8, 30), 17,
                          "Heating to 21° · Wake until 08:30, then 17°"},
                      Row{"NonProgrammableIgnoresLevels", Format::NonProgrammable, sevenDay(), thu18, 0,
                          setTemp(20, false), "manual", 20, std::nullopt, std::nullopt, "Keeping 20°"},
                      Row{"HubAheadOfUtc", Format::SevenDay, sevenDay(), thu18, 13 * 60, none, "schedule", 21,
                          wall(2026, 12, 31, 22, 30), 16, "Heating to 21° · Return until 22:30, then 16°"},
                      Row{"HubBehindUtcInTheNextUtcDay", Format::SevenDay, sevenDay(),
                          wall(2026, 12, 31, 22, 0), -5 * 60 - 30, none, "schedule", 21,
                          wall(2026, 12, 31, 22, 30), 16, "Heating to 21° · Return until 22:30, then 16°"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Covers the states that override the schedule, and which of them wins: standby before away, away
// before hold. After a hold comes the level in force at its end, not at its start: a hold from
// 21:00 to 23:00 passes Sleep at 22:30, so 16° follows.
INSTANTIATE_TEST_SUITE_P(
    States, PlanTest,
    ::testing::Values(Row{"HoldEndsBeforeNextLevel", Format::SevenDay, sevenDay(), thu18, 0, hold(23.5, 90),
                          "hold", 23.5, wall(2026, 12, 31, 19, 30), 21,
                          "Held at 23.5° until 19:30, then 21° (schedule)"},
                      Row{"HoldEndsAfterNextLevel", Format::SevenDay, sevenDay(), wall(2026, 12, 31, 21, 0),
                          0, hold(22, 120), "hold", 22, wall(2026, 12, 31, 23, 0), 16,
                          "Held at 22° until 23:00, then 16° (schedule)"},
                      Row{"HoldAcrossMidnightInHubZone", Format::SevenDay, sevenDay(),
                          wall(2026, 12, 31, 23, 0), 9 * 60, hold(20, 180), "hold", 20,
                          wall(2027, 1, 1, 2, 0), 16, "Held at 20° until Fri 02:00, then 16° (schedule)"},
                      Row{"HoldWithoutSchedule", Format::NonProgrammable, Json(), thu18, 0, hold(23, 90, 19),
                          "hold", 23, wall(2026, 12, 31, 19, 30), 19, "Held at 23° until 19:30, then 19°"},
                      Row{"Standby", Format::SevenDay, sevenDay(), thu18, 0,
                          [](plan::Hub&, plan::Zone& z) { z.Standby = true; }, "standby", 12, std::nullopt,
                          std::nullopt, "Off (frost protection at 12°)"},
                      Row{"StandbyBeforeAwayAndHold", Format::SevenDay, sevenDay(), thu18, 0,
                          [](plan::Hub& h, plan::Zone& z) {
                            // With all three set, standby must win.
                            z.Standby = z.Hold = h.Away = true;
                            // Differs from the default of 12, so the expected 7.5 can only come
                            // from the frost temperature.
                            z.FrostTemp = 7.5;
                          },
                          "standby", 7.5, std::nullopt, std::nullopt, "Off (frost protection at 7.5°)"},
                      Row{"AwayBeforeHold", Format::SevenDay, sevenDay(), thu18, 0,
                          [](plan::Hub& h, plan::Zone& z) {
                            h.Away = true;
                            z.Hold = true;
                            // Would show up as the target if the hold won over away.
                            z.HoldTemp = 25;
                          },
                          "away", 12, std::nullopt, std::nullopt, "Away — keeping 12°"},
                      Row{"HolidayUnderway", Format::SevenDay, sevenDay(), thu18, 60,
                          [](plan::Hub& h, plan::Zone&) {
                            h.Away = true;
                            h.HolidayStart = h.Utc - 3600;
                            // Noon on Sunday by the hub's clock, less its one hour ahead of UTC.
                            // At that time Sunday's Wake level is in force, hence the 20° that
                            // follows.
                            h.HolidayEnd = wall(2027, 1, 3, 12, 0) - 3600;
                          },
                          "holiday", 12, wall(2027, 1, 3, 12, 0), 20,
                          "Holiday until Sun 3 Jan — keeping 12°"},
                      Row{"HolidayStartingTomorrowLeavesScheduleNow", Format::SevenDay, sevenDay(), thu18, 0,
                          [](plan::Hub& h, plan::Zone&) {
                            // A whole day ahead and Away is not set, so the holiday must change
                            // neither the reason nor the target yet.
                            h.HolidayStart = h.Utc + 86400;
                            h.HolidayEnd = h.Utc + 3 * 86400;
                          },
                          "schedule", 21, wall(2026, 12, 31, 22, 30), 16,
                          "Heating to 21° · Return until 22:30, then 16°"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The hub's seconds become milliseconds (1000 to 1000000) and the offset is the difference of its
// two clocks in minutes, 3600 / 60 = 60. Until and the change's time are in milliseconds already
// and pass through as 5000. Missing values are written as null, not left out.
TEST(PlanJson, CarriesHubTimeOffsetAndNulls) {
  const plan::Hub hub{.Utc = 1000, .Local = 1000 + 3600};
  const Json j =
      plan::toJson(hub, {plan::ZonePlan{.Zone = "Hall", .Reason = "away", .Target = 12, .Words = "w"},
                         plan::ZonePlan{.Zone = "Den",
                                        .Reason = "hold",
                                        .Target = 21.5,
                                        .Until = 5000,
                                        .Next = plan::Change{5000, 17},
                                        .Words = "x"}});
  EXPECT_EQ(
      jsonc::Write(j),
      R"({"at":1000000,"utcOffset":60,"holiday":null,"zones":[)"
      R"({"zone":"Hall","reason":"away","target":12,"until":null,"next":null,"words":"w"},)"
      R"({"zone":"Den","reason":"hold","target":21.5,"until":5000,"next":{"at":5000,"target":17},"words":"x"}]})");
}

// A holiday the house is told of before it starts, while it lasts, and not once over.
TEST(PlanJson, HolidayComingUnderWayAndOver) {
  const int64_t now = wall(2026, 12, 31, 18, 0);  // a Thursday on the hub's clock, UTC+1
  // Start and End are on the hub's wall clock, like now; the expected numbers are UTC in
  // milliseconds. For "coming", 1798740000 + 86400 - 3600 gives 1798822800.
  struct Case {
    const char* Name;
    int64_t Start, End;
    const char* Holiday;
  } cases[] = {
      {"coming", now + 86400, now + 3 * 86400,
       R"({"start":1798822800000,"end":1798995600000,"underWay":false,"words":"Holiday from Fri 1 Jan to Sun 3 Jan"})"},
      {"under way", now - 3600, now + 3 * 86400,
       R"({"start":1798732800000,"end":1798995600000,"underWay":true,"words":"Holiday until Sun 3 Jan"})"},
      {"over", now - 3 * 86400, now - 3600, "null"},
      {"none", 0, 0, "null"},
  };
  for (const auto& c : cases) {
    // Each time is moved back by the hub's one hour ahead of UTC. Away is not set here, so
    // underWay follows from the times alone.
    const plan::Hub hub{
        .Utc = now - 3600, .Local = now, .HolidayStart = c.Start - 3600, .HolidayEnd = c.End - 3600};
    EXPECT_EQ(jsonc::Write(plan::holidayJson(hub)), c.Holiday) << c.Name;
  }
}

}  // namespace
