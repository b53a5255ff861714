// The temperature store: recording, roll-up and retention, point selection, CSV.
// The file-safety cases (damage, full disk, kill) are in temps_safety_test.cpp.

#include "temps/temps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temps_store.hpp"
#include "temps/quarters.hpp"
#include "temps/select.hpp"

namespace {

using temps::QuarterMs;
using temps::Sample;
using temps::Series;

// Times in these tests are milliseconds since 1970 UTC, so 15 of these minutes make one quarter.
constexpr int64_t kMin = 60 * 1000;
constexpr int64_t kDay = 86400000;
// 2025-01-06T00:00:00Z: a midnight, so quarters and days start at round offsets.
constexpr int64_t kT0 = 1736121600000;

// Fields not among the parameters keep the defaults of Sample; a test that needs Online, Standby
// or Hold otherwise sets them on the result.
Sample zone(int64_t device, std::string name, double temp, double target = 21, bool heating = false) {
  Sample s;
  s.DeviceID = device;
  s.Zone = std::move(name);
  s.Temperature = temp;
  s.Target = target;
  s.Heating = heating;
  return s;
}

class TempsTest : public testsupport::TempsStoreTest {
 protected:
  // The ASSERT leaves only this helper, not the test that called it, so a failed record is
  // reported and the test runs on.
  void record(int64_t t, const std::vector<Sample>& samples) {
    auto e = store->Record(t, samples);
    ASSERT_FALSE(e) << e.Message();
  }
  // Both ends of the range count: from and to both at kT0 find the sample at kT0. GoogleTest
  // allows ASSERT only in functions returning void, so an error is noted with EXPECT and an empty
  // Series goes back.
  Series query(const std::string& name, int64_t from, int64_t to, int points = 500) {
    auto s = store->Query(name, from, to, points);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? *s : Series{};
  }
};

TEST_F(TempsTest, RecordsEachZoneWithItsState) {
  Sample off = zone(2, "Café", 0);
  off.Online = false;
  // Temperature is optional, and the 0 passed above is dropped here, so that no reading stays
  // distinct from a reading of 0 degrees. The point must then have no Mean.
  off.Temperature.reset();
  Sample standby = zone(3, "Hall", 17.5, 5);
  standby.Standby = true;
  standby.Hold = true;
  record(kT0, {zone(1, "Kitchen & Dining", 20.4, 21.5, true), off, standby});

  const Series k = query("Kitchen & Dining", kT0, kT0);
  ASSERT_EQ(k.Points.size(), 1u);
  EXPECT_TRUE(k.Raw);
  EXPECT_EQ(k.DeviceID, 1);
  EXPECT_EQ(k.Points[0].Mean, 20.4);
  EXPECT_EQ(k.Points[0].Target, 21.5);
  // Heating in a point is a number and not a flag: 0 or 1 for a single sample, a share between
  // them once samples are summarised.
  EXPECT_EQ(k.Points[0].Heating, 1);

  const Series c = query("Café", kT0, kT0);
  ASSERT_EQ(c.Points.size(), 1u);
  EXPECT_FALSE(c.Points[0].Online);
  EXPECT_FALSE(c.Points[0].Mean.has_value());

  const Series h = query("Hall", kT0, kT0);
  ASSERT_EQ(h.Points.size(), 1u);
  EXPECT_TRUE(h.Points[0].Standby);
  EXPECT_TRUE(h.Points[0].Hold);
  EXPECT_EQ(h.Points[0].Heating, 0);
}

TEST_F(TempsTest, RenamedZoneKeepsItsHistoryAndRemovedZoneStaysReadable) {
  record(kT0, {zone(7, "Study", 19), zone(8, "Attic", 15)});
  // Only the device number 7 ties this sample to the one before; the name is new.
  record(kT0 + kMin, {zone(7, "Office", 19.5)});  // renamed; the attic is gone
  record(kT0 + 2 * kMin, {zone(7, "Office", 20)});

  // Both the present and the former name lead to the same device, and the answer carries the
  // present name whichever was asked for.
  for (const char* name : {"Office", "Study"}) {
    const Series s = query(name, kT0, kT0 + 2 * kMin);
    EXPECT_EQ(s.Zone, "Office") << name;
    EXPECT_EQ(s.Points.size(), 3u) << name;
  }
  EXPECT_EQ(query("Attic", kT0, kT0 + 2 * kMin).Points.size(), 1u);

  auto zones = store->Zones();
  ASSERT_TRUE(zones.ok());
  ASSERT_EQ(zones->size(), 2u);
  EXPECT_EQ((*zones)[0].DeviceID, 7);
  EXPECT_EQ((*zones)[0].Name, "Office");
  EXPECT_EQ((*zones)[0].Former, std::vector<std::string>{"Study"});
  EXPECT_EQ((*zones)[0].LastSeen, kT0 + 2 * kMin);
  EXPECT_EQ((*zones)[1].Name, "Attic");
  // Attic was missing from the two later polls, so its LastSeen stays at the first one.
  EXPECT_EQ((*zones)[1].LastSeen, kT0);

  // A new thermostat given a used name takes the name over; the old zone is still
  // reachable by its device.
  record(kT0 + 3 * kMin, {zone(9, "Attic", 14)});
  // Devices 8 and 9 have both been called Attic now; the name must give the one that took it last.
  EXPECT_EQ(query("Attic", kT0, kT0 + 3 * kMin).DeviceID, 9);
  auto old = store->QueryDevice(8, kT0, kT0 + 3 * kMin, 500);
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(old->Points.size(), 1u);
}

TEST_F(TempsTest, SurvivesReopening) {
  record(kT0, {zone(1, "A", 20)});
  open();
  // One sample from each side of the reopening, so a count of 2 shows that the old one was kept
  // and that the store still takes new ones.
  record(kT0 + kMin, {zone(1, "A", 21)});
  EXPECT_EQ(query("A", kT0, kT0 + kMin).Points.size(), 2u);
}

// Two hours of samples a minute apart; the quarters must hold exactly what the
// samples of their 15 minutes say.
TEST_F(TempsTest, RollUpSummarisesWholeQuarters) {
  for (int m = 0; m < 120; ++m) {
    // The remainder is taken before the multiplication, so each quarter climbs from 18.0 to 19.4
    // with mean 18.7 and heats in its first 5 minutes of 15. The target changes at minute 60,
    // after four quarters.
    Sample s = zone(1, "A", 18 + m % 15 * 0.1, m < 60 ? 20 : 22, m % 15 < 5);
    // Minute 7 reads 18.7, the mean itself, so leaving it out moves neither Mean, Min nor Max.
    // Only the heating share tells: 5 of 14 instead of 5 of 15.
    if (m == 7) s.Online = false;  // left out of the summary
    record(kT0 + m * kMin, {s});
  }
  // now: 2 h 10 min; the quarter 1:45-2:00 is complete, but a lag of two minutes
  // keeps the roll-up at 2:00 at most.
  rollUp(kT0 + 130 * kMin);
  // The end is one millisecond short of 2:00, so the range touches exactly 8 quarters. Its 120
  // samples are more than the 8 points allowed, which forces buckets.
  const Series s = query("A", kT0, kT0 + 120 * kMin - 1, 8);
  ASSERT_FALSE(s.Raw);
  EXPECT_EQ(s.StepMs, QuarterMs);
  ASSERT_EQ(s.Points.size(), 8u);
  for (int q = 0; q < 8; ++q) {
    const auto& p = s.Points[q];
    EXPECT_EQ(p.T, kT0 + q * QuarterMs);
    EXPECT_EQ(p.Min, 18.0) << q;
    EXPECT_EQ(p.Max, 19.4) << q;
    EXPECT_NEAR(*p.Mean, 18.7, 0.006) << q;
    EXPECT_EQ(p.Target, q < 4 ? 20 : 22) << q;
    EXPECT_NEAR(p.Heating, q == 0 ? 5.0 / 14 : 5.0 / 15, 1e-9) << q;
  }
}

TEST_F(TempsTest, RollUpLeavesTheQuarterUnderWayAndQueriesFillItFromSamples) {
  // The comparison adds 0 or 1: minutes 0 to 14 read 20 and minutes 15 to 19 read 21, so each
  // quarter has its own mean.
  for (int m = 0; m < 20; ++m) record(kT0 + m * kMin, {zone(1, "A", 20 + (m >= 15))});
  rollUp(kT0 + 16 * kMin);  // 0:15 - 2 min: only the first quarter is due
  // 20 samples do not fit in 2 points, so quarters come back. The second one ends at 0:30, after
  // the roll-up's time, and its mean of 21 has to come from the samples.
  const Series s = query("A", kT0, kT0 + 20 * kMin, 2);
  ASSERT_EQ(s.Points.size(), 2u);
  EXPECT_EQ(s.Points[0].Mean, 20);
  EXPECT_EQ(s.Points[1].Mean, 21);
  EXPECT_EQ(s.Points[1].T, kT0 + QuarterMs);
}

TEST_F(TempsTest, LateSampleJoinsItsRolledQuarter) {
  for (int m = 0; m < 15; ++m) record(kT0 + m * kMin, {zone(1, "A", 20)});
  rollUp(kT0 + 60 * kMin);
  // Half a minute past kT0 lies inside the quarter that was just rolled up, so its stored summary
  // has to change.
  record(kT0 + 30 * 1000, {zone(1, "A", 26)});  // the clock went back
  // Same device and same time as the first sample. Had the 30 been taken, Max below would be 30
  // and not 26.
  record(kT0, {zone(1, "A", 30)});              // a sample already stored is not counted twice
  const Series s = query("A", kT0, kT0 + 59 * kMin, 1);
  ASSERT_EQ(s.Points.size(), 1u);
  EXPECT_EQ(s.Points[0].Max, 26);
  // 15 samples of 20 and one of 26 give 326 / 16 = 20.375. The tolerance admits a mean rounded to
  // hundredths, which is off by 0.005 at most.
  EXPECT_NEAR(*s.Points[0].Mean, (15 * 20 + 26) / 16.0, 0.006);
}

TEST_F(TempsTest, RetentionRemovesSamplesThenQuarters) {
  temps::Options opt;
  opt.RawDays = 2;
  opt.KeepYears = 1;
  open(opt);
  // Each day has one hour of samples, thus four quarters, and its own temperature, 20 + d, which
  // tells the days apart.
  for (int d = 0; d < 4; ++d)
    for (int m = 0; m < 60; ++m) record(kT0 + d * kDay + m * kMin, {zone(1, "A", 20 + d)});

  rollUp(kT0 + 4 * kDay);
  // Days 0 and 1 are past two days: only their quarters are left, so even an hour
  // of them comes as quarters; days 2 and 3 still have their samples.
  const Series old = query("A", kT0, kT0 + 59 * kMin);
  // 60 samples would fit in the default 500 points, so the count alone would have given raw
  // samples; quarters come back because the samples are gone.
  EXPECT_FALSE(old.Raw);
  ASSERT_EQ(old.Points.size(), 4u);
  EXPECT_EQ(old.Points[0].Mean, 20);
  const Series recent = query("A", kT0 + 2 * kDay, kT0 + 2 * kDay + 59 * kMin);
  EXPECT_TRUE(recent.Raw);
  EXPECT_EQ(recent.Points.size(), 60u);

  // A year and a day later the first day's quarters go too, the others stay.
  rollUp(kT0 + 366 * kDay + kDay + kMin);
  // The roll-up's time is a minute into day 367. A year back from there is day 1 or day 2,
  // depending on whether it has 366 or 365 days, so day 0 is out and day 3 is in either way.
  EXPECT_EQ(query("A", kT0, kT0 + kDay - 1).Points.size(), 0u);
  EXPECT_EQ(query("A", kT0 + 3 * kDay, kT0 + 4 * kDay - 1).Points.size(), 4u);
}

TEST_F(TempsTest, RollUpSkipsAGapAndWorksInShortSlices) {
  // Two days, then a month with the program stopped, then two more days: 30 zones.
  auto poll = [&](int64_t t) {
    std::vector<Sample> all;
    for (int z = 0; z < 30; ++z) all.push_back(zone(100 + z, "Z" + std::to_string(z), 20));
    record(t, all);
  };
  // A poll each 5 minutes makes 288 a day, and with 30 zones 8640 samples a day, enough work to
  // outlast one slice.
  for (int64_t t = kT0; t < kT0 + 2 * kDay; t += 5 * kMin) poll(t);
  for (int64_t t = kT0 + 32 * kDay; t < kT0 + 34 * kDay; t += 5 * kMin) poll(t);
  int slices = 0;
  for (;; ++slices) {
    // Each call gets a budget of 500 microseconds and answers whether work is left, so the caller
    // repeats it until the answer is false.
    auto more = store->RollUp(kT0 + 34 * kDay, std::chrono::microseconds(500));
    ASSERT_TRUE(more.ok());
    if (!*more) break;
    // Ends the test if RollUp keeps reporting more work, which would otherwise loop for ever.
    ASSERT_LT(slices, 10000);
  }
  EXPECT_GT(slices, 1);
  // 34 days in 34 points make buckets of one day. Days without samples give no point, so only days
  // 0, 1, 32 and 33 appear.
  const Series s = query("Z29", kT0, kT0 + 34 * kDay - 1, 34);
  EXPECT_EQ(s.StepMs, kDay);
  ASSERT_EQ(s.Points.size(), 4u);
  EXPECT_EQ(s.Points[3].T, kT0 + 33 * kDay);
}

// The poller, the roll-up and readers at once, as the running program has them:
// every poll lands, and every query sees whole polls.
TEST_F(TempsTest, RecordRollUpAndQueriesAtOnce) {
  constexpr int kPolls = 300, kZones = 10;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kPolls; ++i) {
      std::vector<Sample> all;
      for (int z = 0; z < kZones; ++z) all.push_back(zone(z + 1, "Z" + std::to_string(z), 20));
      // EXPECT and not ASSERT: an early return from this thread would skip setting done, and the
      // other threads would run on to their own limits.
      EXPECT_FALSE(store->Record(kT0 + i * kMin, all));
    }
    done = true;
  });
  std::thread roller([&] {
    // The count bounds the loop should done never be set; normally the writer's end stops it.
    for (int i = 0; i < 100000 && !done; ++i) EXPECT_TRUE(store->RollUp(kT0 + kPolls * kMin).ok());
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&, r] {
      for (int i = 0; i < 100000 && !done; ++i) {
        auto s = store->Query("Z" + std::to_string(r), kT0, kT0 + kPolls * kMin, 500);
        if (s.ok()) {
          EXPECT_TRUE(s->Raw);  // at most 300 samples
        } else {
          // A reader can come before the first poll has landed, when no zone has this name yet.
          // That is the one error allowed here.
          EXPECT_TRUE(s.error().Is(std::make_error_code(std::errc::no_such_file_or_directory)));
        }
      }
    });
  writer.join();
  roller.join();
  for (auto& t : readers) t.join();
  // All threads are joined by now, so this roll-up and the counts below see the finished state:
  // 300 points for each zone.
  rollUp(kT0 + kPolls * kMin);
  for (int z = 0; z < kZones; ++z)
    EXPECT_EQ(query("Z" + std::to_string(z), kT0, kT0 + kPolls * kMin).Points.size(), std::size_t{kPolls});
}

TEST(TempsBuckets, WidthFitsThePointsInWholeQuarters) {
  // The width is the smallest whole number of quarters that fits. 365 days are 35040 quarters,
  // over 500 points 70.08, hence 71; a single millisecond more than a quarter already needs 2 for
  // one point.
  struct Case {
    int64_t span;
    int points;
    int64_t width;
  } cases[] = {
      {QuarterMs, 1, QuarterMs}, {QuarterMs + 1, 1, 2 * QuarterMs}, {kDay, 96, QuarterMs},
      {kDay, 95, 2 * QuarterMs}, {365 * kDay, 500, 71 * QuarterMs}, {7 * kDay, 500, 2 * QuarterMs},
  };
  for (const auto& c : cases) {
    const int64_t w = temps::bucketWidth(kT0, kT0 + c.span - 1, c.points);
    EXPECT_EQ(w, c.width) << c.span << " in " << c.points;
    // Buckets are counted from 1970 and not from the start of the range, so the test counts the
    // multiples of w that the range touches.
    EXPECT_LE(common::FloorDiv(kT0 + c.span - 1, w) - common::FloorDiv(kT0, w) + 1, c.points);
  }
  // An unaligned start still fits.
  const int64_t w = temps::bucketWidth(kT0 + 7 * kMin, kT0 + 7 * kMin + 2 * QuarterMs - 1, 2);
  // From 0:07 to just before 0:37, single quarters would touch three buckets, 0:00, 0:15 and 0:30.
  // Half hours touch two.
  EXPECT_EQ(w, 2 * QuarterMs);
}

TEST_F(TempsTest, ChoosesSamplesOrBucketsByCount) {
  for (int m = 0; m < 100; ++m) record(kT0 + m * kMin, {zone(1, "A", 20)});
  // The switch lies exactly at the count: 100 samples in 100 points stay raw, in 99 they become
  // quarters, and 100 minutes touch 7 of those. A range without samples is raw with no points, not
  // an error.
  struct Case {
    int64_t from, to;
    int points;
    bool raw;
    std::size_t count;
  } cases[] = {
      {kT0, kT0 + 99 * kMin, 100, true, 100},
      {kT0, kT0 + 99 * kMin, 99, false, 7},
      {kT0 + 10 * kMin, kT0 + 19 * kMin, 10, true, 10},
      {kT0 - kDay, kT0 - 1, 500, true, 0},
      {kT0, kT0 + 99 * kMin, 1, false, 1},
  };
  for (const auto& c : cases) {
    const Series s = query("A", c.from, c.to, c.points);
    EXPECT_EQ(s.Raw, c.raw) << c.points;
    EXPECT_EQ(s.Points.size(), c.count) << c.points;
    EXPECT_LE(s.Points.size(), static_cast<std::size_t>(c.points));
  }
}

TEST_F(TempsTest, RefusesBadQueries) {
  record(kT0, {zone(1, "A", 20)});
  // A bad range or point count is an invalid argument; an unknown zone is reported as not found.
  // The name "a" fails because zone names match by case.
  struct Case {
    std::string zone;
    int64_t from, to;
    int points;
    std::errc code;
  } cases[] = {
      {"A", kT0, kT0 - 1, 500, std::errc::invalid_argument},
      {"A", kT0, kT0, 0, std::errc::invalid_argument},
      {"A", kT0, kT0, temps::MaxPoints + 1, std::errc::invalid_argument},
      {"A", -1, kT0, 500, std::errc::invalid_argument},
      {"A", 0, INT64_MAX, 500, std::errc::invalid_argument},
      {"B", kT0, kT0, 500, std::errc::no_such_file_or_directory},
      {"a", kT0, kT0, 500, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    // Calls the store directly, since the query helper would count the expected error as a
    // failure.
    auto s = store->Query(c.zone, c.from, c.to, c.points);
    ASSERT_FALSE(s.ok()) << c.zone << " " << c.points;
    EXPECT_TRUE(s.error().Is(std::make_error_code(c.code))) << s.error().Message();
  }
  // The widest range allowed works.
  EXPECT_TRUE(store->Query("A", 0, temps::MaxTime, temps::MaxPoints).ok());
}

TEST(TempsCSV, WritesSamplesAndBuckets) {
  Series raw;
  raw.Zone = "Kitchen, \"big\"";
  temps::Point p;
  p.T = kT0 + 1234;
  // A single sample has one temperature, so all three are equal and the raw layout writes it once.
  p.Min = p.Mean = p.Max = 20.5;
  p.Target = 21;
  p.Heating = 1;
  raw.Points.push_back(p);
  p = {};
  p.T = kT0 + kMin;
  p.Online = false;
  raw.Points.push_back(p);
  // A name with a comma or a quote is put in quotes and its own quotes are doubled. Values that
  // are absent leave an empty field, while flags are written as 0 or 1.
  EXPECT_EQ(temps::ToCSV(raw),
            "time,zone,temperature,target,heating,standby,hold,online\r\n"
            "2025-01-06T00:00:01.234Z,\"Kitchen, \"\"big\"\"\",20.5,21.0,1,0,0,1\r\n"
            "2025-01-06T00:01:00.000Z,\"Kitchen, \"\"big\"\"\",,,0,0,0,0\r\n");

  Series b;
  b.Raw = false;
  b.StepMs = QuarterMs;
  // A spreadsheet would run a field that starts with an equals sign as a formula; the apostrophe
  // expected in front keeps it text.
  b.Zone = "=cmd()";
  p = {};
  p.T = kT0;
  p.Min = 19.5;
  p.Mean = 20.25;
  p.Max = 21;
  p.Target = 21.5;
  // A third checks the rounding of the share to three decimals, 0.333. In this layout the means
  // and the target have two decimals, the extremes one.
  p.Heating = 1.0 / 3;
  b.Points.push_back(p);
  EXPECT_EQ(temps::ToCSV(b),
            "time,zone,min,mean,max,target,heating\r\n"
            "2025-01-06T00:00:00.000Z,\"'=cmd()\",19.5,20.25,21.0,21.50,0.333\r\n");
}

TEST(TempsCSV, ISOTime) {
  EXPECT_EQ(temps::ISOTime(0), "1970-01-01T00:00:00.000Z");
  // The last millisecond with a four-digit year, so all times up to MaxTime have the same length.
  EXPECT_EQ(temps::ISOTime(temps::MaxTime), "9999-12-31T23:59:59.999Z");
  EXPECT_EQ(temps::ISOTime(kT0 + 999), "2025-01-06T00:00:00.999Z");
}

}  // namespace
