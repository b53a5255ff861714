// Heating hours and comfort from the temperature store, over periods cut on the
// hub's wall clock; the store is seeded with known heating patterns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/civil.hpp"
#include "support/temps_store.hpp"
#include "temps/heating_read.hpp"
#include "temps/sql.hpp"
#include "temps/temps.hpp"
#include "temps/wallclock.hpp"

namespace {

using temps::Period;
using temps::WallClock;

constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;
constexpr int64_t kPoll = 15 * 60 * 1000;
// 2025-01-06T00:00:00Z, a Monday.
constexpr int64_t kMonday = 1736121600000;

int64_t utc(int y, int m, int d, int h = 0) { return common::DaysFromCivil(y, m, d) * kDay + h * kHour; }

class HeatingTest : public testsupport::TempsStoreTest {
 protected:
  HeatingTest() : TempsStoreTest("brasolo-heating") {}
  // One poll every kPoll over [from, to); heats(device, t) tells each zone's state.
  void seed(int64_t from, int64_t to, const std::vector<int64_t>& devices,
            const std::function<bool(int64_t, int64_t)>& heats, double temp = 20) {
    for (int64_t t = from; t < to; t += kPoll) {
      std::vector<temps::Sample> polled;
      for (int64_t d : devices) {
        temps::Sample s;
        s.DeviceID = d;
        s.Zone = "zone " + std::to_string(d);
        s.Temperature = temp;
        s.Target = 21;
        s.Heating = heats(d, t);
        polled.push_back(s);
      }
      auto e = store->Record(t, polled);
      ASSERT_FALSE(e) << e.Message();
    }
  }
  // Hours per period of each zone, by device id.
  std::map<int64_t, std::vector<double>> hours(const WallClock& c, Period p, int64_t from, int64_t to) {
    temps::HeatingQuery q;
    q.Bounds = temps::PeriodBounds(c, p, from, to);
    q.PollMs = kPoll;
    auto r = store->Heating(q);
    std::map<int64_t, std::vector<double>> out;
    EXPECT_TRUE(r.ok()) << r.error().Message();
    if (!r.ok()) return out;
    for (const auto& z : *r) {
      auto& h = out[z.DeviceID];
      for (double s : z.Seconds) h.push_back(std::round(s / 36) / 100);
    }
    return out;
  }
};

// Zone 1 heats 06:00-08:00 every day, zone 2 09:00-12:00 on weekdays. The first 28
// days are rolled up and their samples purged after a week; the last week is left
// as samples.
TEST_F(HeatingTest, HoursPerDayWeekAndMonthAcrossQuartersAndSamples) {
  open({.RawDays = 7});
  auto heats = [](int64_t device, int64_t t) {
    const int64_t hour = (t % kDay) / kHour, day = (t - kMonday) / kDay;
    if (device == 1) return hour >= 6 && hour < 8;
    return day % 7 < 5 && hour >= 9 && hour < 12;
  };
  seed(kMonday, kMonday + 28 * kDay, {1, 2}, heats);
  rollUp(kMonday + 28 * kDay);
  seed(kMonday + 28 * kDay, kMonday + 35 * kDay, {1, 2}, heats);

  const WallClock utcClock;
  struct Case {
    const char* name;
    Period by;
    int64_t from, to;
    std::vector<double> zone1, zone2;
  } cases[] = {
      {"days within the quarters", Period::Day, kMonday + 3 * kDay, kMonday + 6 * kDay, {2, 2, 2}, {3, 3, 0}},
      {"days across the roll-up",
       Period::Day,
       kMonday + 26 * kDay,
       kMonday + 30 * kDay,
       {2, 2, 2, 2},
       {0, 0, 3, 3}},
      {"weeks", Period::Week, kMonday, kMonday + 35 * kDay, {14, 14, 14, 14, 14}, {15, 15, 15, 15, 15}},
      // January from the 6th (20 weekdays) and February to the 9th (5 weekdays).
      {"months", Period::Month, kMonday, kMonday + 35 * kDay, {52, 18}, {60, 15}},
      {"a year", Period::Year, kMonday, kMonday + 35 * kDay, {70}, {75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = hours(utcClock, c.by, c.from, c.to);
    EXPECT_EQ(h[1], c.zone1);
    EXPECT_EQ(h[2], c.zone2);
  }
}

// An hour of heating early on Monday in a house ten hours ahead of UTC falls on
// Sunday in UTC: it belongs to the week that starts then on the hub's clock.
TEST_F(HeatingTest, WeekStartsOnMondayOnTheHubsClock) {
  const int64_t sunday = kMonday + 6 * kDay;
  seed(kMonday, kMonday + 14 * kDay, {1},
       [&](int64_t, int64_t t) { return t >= sunday + 15 * kHour && t < sunday + 16 * kHour; });
  struct Case {
    const char* name;
    WallClock clock;
    std::vector<double> weeks;
  } cases[] = {
      {"UTC", {}, {1, 0}},
      {"ten hours ahead", {.OffsetMinutes = 600}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hours(c.clock, Period::Week, kMonday + kDay, kMonday + 8 * kDay)[1], c.weeks);
  }
}

// A zone that heats all the time heats 23 hours on the day the clocks go forward
// and 25 on the day they go back.
TEST_F(HeatingTest, DaylightSavingDaysHeatTwentyThreeAndTwentyFiveHours) {
  struct Case {
    const char* name;
    WallClock clock;
    int64_t day;  // the middle one of three, at local midnight
    std::vector<double> days;
  } cases[] = {
      {"UK spring", {.Dst = "UK"}, utc(2025, 3, 30), {24, 23, 24}},
      {"UK autumn", {.Dst = "UK"}, utc(2025, 10, 26) - kHour, {24, 25, 24}},
      {"NZ spring", {.OffsetMinutes = 720, .Dst = "NZ"}, utc(2025, 9, 28) - 12 * kHour, {24, 23, 24}},
      {"NZ autumn", {.OffsetMinutes = 720, .Dst = "NZ"}, utc(2025, 4, 6) - 13 * kHour, {24, 25, 24}},
      {"no daylight saving", {}, utc(2025, 3, 30), {24, 24, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open({});
    seed(c.day - 2 * kDay, c.day + 3 * kDay, {1}, [](int64_t, int64_t) { return true; });
    EXPECT_EQ(hours(c.clock, Period::Day, c.day - kHour, c.day + 2 * kDay - 2 * kHour)[1], c.days);
    store.reset();
    std::filesystem::remove(dir.File("temps.db"));
  }
}

TEST(WallClock, PeriodsStartAtLocalMidnight) {
  const WallClock uk{.Dst = "UK"}, nz{.OffsetMinutes = 720, .Dst = "NZ"}, india{.OffsetMinutes = 330};
  struct Case {
    const char* name;
    const WallClock& clock;
    Period by;
    int64_t at, start;
  } cases[] = {
      {"UK summer day", uk, Period::Day, utc(2025, 7, 1, 12), utc(2025, 6, 30, 23)},
      {"UK winter day", uk, Period::Day, utc(2025, 1, 1, 12), utc(2025, 1, 1)},
      {"UK month in summer", uk, Period::Month, utc(2025, 7, 15), utc(2025, 6, 30, 23)},
      {"NZ summer year", nz, Period::Year, utc(2025, 2, 1), utc(2024, 12, 31, 11)},
      {"India half hour", india, Period::Day, utc(2025, 1, 1, 20), utc(2025, 1, 1, 18) + 30 * 60000},
      {"week from Monday", uk, Period::Week, utc(2025, 1, 12, 23), utc(2025, 1, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temps::PeriodStart(c.clock, c.by, c.at), c.start);
  }
}

TEST_F(HeatingTest, ZoneWithoutDataInTheRangeHasNoHoursAndNoFigures) {
  seed(kMonday, kMonday + kDay, {1}, [](int64_t, int64_t) { return true; });
  seed(kMonday + 2 * kDay, kMonday + 3 * kDay, {2}, [](int64_t, int64_t) { return false; });
  temps::HeatingQuery q;
  q.Bounds = {kMonday + 2 * kDay, kMonday + 3 * kDay};
  q.PollMs = kPoll;
  auto r = store->Heating(q);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  const temps::ZoneHeating& idle = (*r)[0];
  EXPECT_EQ(idle.DeviceID, 1);
  EXPECT_EQ(idle.Seconds, std::vector<double>{0});
  EXPECT_EQ(idle.Samples, 0);
  EXPECT_FALSE(idle.Mean);
  EXPECT_FALSE(idle.WarmUp);
  EXPECT_FALSE(idle.Comfort);
  EXPECT_EQ((*r)[1].Samples, 96);
}

// Warm-up from the heating stretches only, comfort from the samples with a target.
TEST_F(HeatingTest, WarmUpSpeedComfortAndMean) {
  // An hour of heating from 18° by 0.5° a poll (2°/h), then an hour off at 21.2°.
  for (int i = 0; i < 8; ++i) {
    temps::Sample s;
    s.DeviceID = 1;
    s.Zone = "hall";
    s.Target = 21;
    s.Heating = i < 5;
    s.Temperature = i < 5 ? 18 + 0.5 * i : 21.2;
    ASSERT_FALSE(store->Record(kMonday + i * kPoll, {s}));
  }
  temps::HeatingQuery q;
  q.Bounds = {kMonday, kMonday + kDay};
  q.PollMs = kPoll;
  auto r = store->Heating(q);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  const temps::ZoneHeating& z = r->at(0);
  ASSERT_TRUE(z.WarmUp && z.Comfort && z.Mean);
  EXPECT_NEAR(*z.WarmUp, 2.0, 1e-9);
  EXPECT_NEAR(*z.Comfort, 3.0 / 8, 1e-9);
  EXPECT_NEAR(*z.Mean, (18 + 18.5 + 19 + 19.5 + 20 + 3 * 21.2) / 8, 0.01);
  EXPECT_NEAR(z.Seconds[0], 5 * 900, 1e-9);
}

// Polls more often than the interval count no more than the quarter's share.
TEST_F(HeatingTest, ExtraPollsDoNotAddHeatingTime) {
  for (int64_t t = kMonday; t < kMonday + kHour; t += kPoll / 3) {
    temps::Sample s;
    s.DeviceID = 1;
    s.Zone = "hall";
    s.Temperature = 20;
    s.Heating = true;
    ASSERT_FALSE(store->Record(t, {s}));
  }
  for (bool rolled : {false, true}) {
    SCOPED_TRACE(rolled ? "rolled up" : "samples");
    if (rolled) rollUp(kMonday + 2 * kHour);
    EXPECT_EQ(hours({}, Period::Day, kMonday, kMonday + kDay)[1], std::vector<double>{1});
  }
}

// The store keeps past days' warm-up and comfort sums between requests; whatever
// happens to the file, its answer is the one a pass over every sample gives, to the
// last bit. Heating from 22:00 to 02:00 warms the rooms across midnight.
TEST_F(HeatingTest, KeptDaysAnswerAsAFullPassDoes) {
  open({.RawDays = 4});
  std::string names = "zone ";
  auto poll = [&](int64_t t, double shift = 0) {
    std::vector<temps::Sample> polled;
    for (int64_t d : {1, 2}) {
      const int64_t minute = ((t % kDay) / 60000 + 120) % 1440;  // from 22:00
      temps::Sample s;
      s.DeviceID = d;
      s.Zone = names + std::to_string(d);
      s.Heating = minute < 240;
      // Faster after midnight, so that each stretch counts in the speed.
      const double k = static_cast<double>(minute / 15);
      s.Temperature = (s.Heating ? 18 + 0.1 * k + 0.2 * std::max(0.0, k - 8) : 21 - 0.1 * d) + shift;
      s.Target = 21;
      s.Standby = d == 2 && minute % 120 == 0;
      polled.push_back(s);
    }
    auto e = store->Record(t, polled);
    ASSERT_FALSE(e) << e.Message();
  };
  auto polls = [&](int64_t from, int64_t to, double shift = 0) {
    for (int64_t t = from; t < to; t += kPoll)
      if (t != kMonday + 4 * kDay + kHour) poll(t, shift);  // one poll missed, in a stretch of heating
  };
  const WallClock clock{.OffsetMinutes = 60};  // local days start at 23:00 UTC
  temps::HeatingQuery q;
  q.Bounds = temps::PeriodBounds(clock, Period::Day, kMonday - 2 * kDay, kMonday + 9 * kDay);
  q.PollMs = kPoll;
  auto fullPass = [&]() -> std::vector<temps::ZoneHeating> {
    auto db = temps::Tables::Open(dir.File("temps.db"), false);
    EXPECT_TRUE(db.ok()) << db.error().Message();
    if (!db.ok()) return {};
    EXPECT_FALSE((*db)->BeginRead());
    auto r = temps::readHeating(**db, q, nullptr);
    (*db)->Rollback();
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : std::vector<temps::ZoneHeating>{};
  };

  struct Step {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"samples of three days and a half, rolled up to noon",
       [&] {
         polls(kMonday, kMonday + 3 * kDay + 12 * kHour);
         rollUp(kMonday + 3 * kDay + 12 * kHour);
       }},
      {"a new sample for today", [&] { poll(kMonday + 3 * kDay + 12 * kHour); }},
      {"a poll recorded into a rolled-up day (the clock went back)",
       [&] { poll(kMonday + kDay + 23 * kHour + kPoll / 2, -1.5); }},
      {"a roll-up past the next midnight",
       [&] {
         polls(kMonday + 3 * kDay + 12 * kHour + kPoll, kMonday + 4 * kDay + 6 * kHour);
         rollUp(kMonday + 4 * kDay + 6 * kHour);
       }},
      {"the samples of the first days purged",
       [&] {
         polls(kMonday + 4 * kDay + 6 * kHour, kMonday + 6 * kDay + 12 * kHour);
         rollUp(kMonday + 6 * kDay + 12 * kHour);
       }},
      {"the file damaged, moved aside and filled anew with other heating",
       [&] {
         // Overwritten in place, the log and its index too, under the open connections.
         for (const char* suffix : {"", "-wal", "-shm"}) {
           const std::string f = dir.File("temps.db") + suffix;
           const auto size = std::filesystem::file_size(f);
           std::ofstream(f, std::ios::in | std::ios::out | std::ios::binary) << std::string(size, '\x5a');
         }
         for (int i = 0; i < 10 && log.Count("moved aside") == 0; ++i) (void)store->Heating(q);
         ASSERT_EQ(log.Count("moved aside"), 1);
         polls(kMonday, kMonday + 6 * kDay + 12 * kHour, 0.5);
         rollUp(kMonday + 6 * kDay + 12 * kHour);
       }},
      {"the zones renamed", [&] { names = "room ", poll(kMonday + 6 * kDay + 12 * kHour); }},
      // The missed poll is a gap in the stretch once polls come every 5 minutes.
      {"a shorter poll interval", [&] { q.PollMs = 5 * 60000; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (int ask = 0; ask < 2; ++ask) {  // the first request may fill the cache, the second reads it
      auto kept = store->Heating(q);
      ASSERT_TRUE(kept.ok()) << kept.error().Message();
      const auto full = fullPass();
      ASSERT_EQ(kept->size(), full.size());
      for (std::size_t i = 0; i < full.size(); ++i) {
        const temps::ZoneHeating &k = (*kept)[i], &f = full[i];
        SCOPED_TRACE(f.Zone);
        ASSERT_TRUE(f.WarmUp && f.Comfort);
        EXPECT_EQ(k.Zone, f.Zone);
        EXPECT_EQ(k.Seconds, f.Seconds);
        EXPECT_EQ(k.Samples, f.Samples);
        EXPECT_EQ(k.Mean, f.Mean);
        EXPECT_EQ(k.WarmUp, f.WarmUp);
        EXPECT_EQ(k.Comfort, f.Comfort);
      }
    }
  }
}

TEST_F(HeatingTest, RefusesPeriodsOutOfOrder) {
  for (std::vector<int64_t> bounds :
       {std::vector<int64_t>{}, {kMonday}, {kMonday + kDay, kMonday}, {-1, kMonday}}) {
    temps::HeatingQuery q;
    q.Bounds = bounds;
    auto r = store->Heating(q);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(std::make_error_code(std::errc::invalid_argument)));
  }
}

}  // namespace
