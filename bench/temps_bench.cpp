// The temperature store at full size: 32 zones, 10 years at one poll a minute (31
// days as samples, the rest as quarters), each figure beside a plain SQLite peer
// doing the same work the obvious way (one row per sample or quarter) in the same
// run. Prints one table; see bench/README.md.
//   build/bench/temps_bench [folder]   (default: a new folder under /tmp, removed after)

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "temps/heating_read.hpp"
#include "temps/quarters.hpp"
#include "temps/select.hpp"
#include "temps/sql.hpp"
#include "temps/temps.hpp"
#include "temps/wallclock.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kZones = 32;
constexpr int64_t kMin = 60 * 1000;
constexpr int64_t kDay = temps::DayMs;
constexpr int kRawDays = 31;
constexpr int kDays = 3653;  // ten years
// The newest day of the database: 2026-01-01.
constexpr int64_t kEnd = 1767225600000;
// kEnd itself is left out: the last generated minute starts one minute before it. Both bounds fall
// on whole UTC days, so kStart / kDay in generate divides without a remainder.
constexpr int64_t kStart = kEnd - kDays * kDay;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy so that sorting leaves the caller's times in order. An even count gives the
// upper of the two middle values, and no values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Calls fn again and again on the same state, so a callback that must not repeat a key, like the
// recording ones in main, has to move its own time forward. The median keeps a slow first round
// from setting the figure.
double timed(int rounds, const std::function<void()>& fn) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    fn();
    t.push_back(ms(Clock::now() - t0));
  }
  return median(t);
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "temps_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

// A plausible room: a daily swing around the target, heating in the cold hours.
double roomTemp(int zone, int64_t t) {
  const double h = static_cast<double>(t % kDay) / 3600000.0;
  // Nothing here is random, so both databases get the same readings for the same zone and time.
  // Zone 3 at minute 720 of the epoch's first day: 19 + 1.5 + 1.5 for daytime + 0.1 * (723 % 7 =
  // 2) = 22.2. Values stay between 19.0 and 22.6.
  return 19 + zone % 4 * 0.5 + 1.5 * ((h > 6 && h < 22) ? 1 : 0) +
         0.1 * static_cast<double>((t / kMin + zone) % 7);
}

// Uses the same device ids and zone names as generate, so polls recorded after kEnd carry on the
// zones already in the ten-year database.
std::vector<temps::Sample> poll(int64_t t) {
  std::vector<temps::Sample> out;
  for (int z = 0; z < kZones; ++z) {
    temps::Sample s;
    s.DeviceID = 1000 + z;
    s.Zone = "Zone " + std::to_string(z);
    s.Temperature = std::round(roomTemp(z, t) * 10) / 10;
    s.Target = 20.5;
    // The dereference relies on Temperature having been set just above. The rounded value decides:
    // 20.4 heats, 20.5 does not.
    s.Heating = *s.Temperature < 20.5;
    out.push_back(s);
  }
  return out;
}

temps::RawRow rawRow(int z, int64_t t) {
  temps::RawRow r;
  r.T = t;
  // Whole tenths of a degree: 22.2 becomes 222, against a target of 205 for 20.5. Rounding
  // matters, since a product a hair under 222 would be cut to 221 by a plain cast.
  r.Temp = static_cast<int>(std::lround(roomTemp(z, t) * 10));
  r.Target = 205;
  r.Flags = temps::FlagOnline | (*r.Temp < 205 ? temps::FlagHeating : 0);
  return r;
}

// The ten-year database, written straight through the package's tables in time
// order, as years of polls and roll-ups would leave it.
void generate(const std::string& path) {
  auto db = temps::Tables::Open(path, true);
  must(db.ok(), "open " + path);
  // A reference into what db holds, so db has to stay in scope until the last commit.
  temps::Tables& t = **db;
  must(!t.Begin(), "begin");
  std::vector<int64_t> zone(kZones);
  // SetName returns the key under which the days and samples of that zone are stored below; it is
  // not the device id.
  for (int z = 0; z < kZones; ++z) zone[z] = *t.SetName(1000 + z, kStart, "Zone " + std::to_string(z));
  for (int d = 0; d < kDays; ++d) {
    // Days are numbered from the epoch, so day * kDay is the first millisecond of the day.
    const int64_t day = kStart / kDay + d;
    for (int z = 0; z < kZones; ++z) {
      // A fresh value for each zone and day; each of its quarters then takes 15 one-minute
      // samples.
      temps::Day q{};
      for (int i = 0; i < temps::QuartersPerDay; ++i)
        for (int m = 0; m < 15; ++m) q[i].Add(rawRow(z, day * kDay + i * temps::QuarterMs + m * kMin));
      must(!t.SaveDay(zone[z], day, temps::EncodeDay(q)), "save day");
    }
    // The last 31 days are stored twice, as quarters above and as samples here. Minutes are the
    // outer loop so that rows go in by time across all zones: 31 * 1440 * 30 = 1,339,200 rows.
    if (d >= kDays - kRawDays)
      for (int64_t m = 0; m < 1440; ++m)
        for (int z = 0; z < kZones; ++z)
          must(t.InsertRaw(zone[z], rawRow(z, day * kDay + m * kMin)).ok(), "raw");
    // Keeps a single transaction from growing over ten years. The last commit here comes at d =
    // 3599; the remaining 53 days go in with the commit after the loop. Begin runs only if Commit
    // succeeded.
    if (d % 100 == 99) {
      must(!t.Commit() && !t.Begin(), "commit");
    }
  }
  // Makes the bookkeeping agree with the rows just written: every day has its quarters, and
  // samples exist only for the last 31 days.
  must(!t.SetMeta("rolledUntil", kEnd) && !t.SetMeta("purgedUntil", kEnd - kRawDays * kDay), "meta");
  must(!t.Commit(), "commit");
}

// The peer: plain SQLite, one row per quarter and per sample, no packing.
struct Plain {
  sqlite3* db = nullptr;
  explicit Plain(const std::string& path) {
    must(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "open peer");
    // WITHOUT ROWID keeps the rows in primary key order, so one zone's time range lies together.
    // IF NOT EXISTS lets main open the filled peer file a second time through this same
    // constructor.
    exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS q(zone INTEGER, t INTEGER, min REAL, mean REAL, max REAL, target REAL,"
        " heating REAL, PRIMARY KEY(zone, t)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS raw(zone INTEGER, t INTEGER, temp REAL, target REAL, heating INTEGER,"
        " PRIMARY KEY(zone, t)) WITHOUT ROWID;");
  }
  // sqlite3_close refuses while a prepared statement is left, so whoever calls prepare must
  // finalize the statement before the Plain goes.
  ~Plain() { sqlite3_close(db); }
  void exec(const char* sql) const {
    must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
  }
  // The caller owns the statement returned.
  sqlite3_stmt* prepare(const char* sql) const {
    sqlite3_stmt* s = nullptr;
    must(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    return s;
  }
};

// One year of quarters of every zone in the peer's layout.
void generatePlainYear(const Plain& p) {
  sqlite3_stmt* ins = p.prepare("INSERT INTO q VALUES(?,?,?,?,?,?,?)");
  // One transaction for the whole year; otherwise each insert would commit by itself.
  p.exec("BEGIN");
  for (int64_t t = kEnd - 365 * kDay; t < kEnd; t += temps::QuarterMs)
    for (int z = 0; z < kZones; ++z) {
      // One reading stands for the whole quarter, with a fixed spread and heating share: the peer
      // needs rows of the right shape and number, not true averages. That makes 365 * 96 * 30 =
      // 1,051,200 rows.
      const double v = roomTemp(z, t);
      sqlite3_bind_int(ins, 1, z);
      sqlite3_bind_int64(ins, 2, t);
      sqlite3_bind_double(ins, 3, v - 0.3);
      sqlite3_bind_double(ins, 4, v);
      sqlite3_bind_double(ins, 5, v + 0.3);
      sqlite3_bind_double(ins, 6, 20.5);
      sqlite3_bind_double(ins, 7, 0.4);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
  p.exec("COMMIT");
  sqlite3_finalize(ins);
}

// One sample in the peer's layout through its prepared insert.
void insertPlain(sqlite3_stmt* ins, int z, int64_t t) {
  sqlite3_bind_int(ins, 1, z);
  sqlite3_bind_int64(ins, 2, t);
  sqlite3_bind_double(ins, 3, std::round(roomTemp(z, t) * 10) / 10);
  sqlite3_bind_double(ins, 4, 20.5);
  sqlite3_bind_int(ins, 5, 1);
  sqlite3_step(ins);
  // Makes the statement ready for the next binding. The transaction is the caller's: one around
  // all 31 days when filling, one per poll when timing.
  sqlite3_reset(ins);
}

// Runs a statement with bound zone, from, to, width and steps through its rows.
int steps(sqlite3_stmt* s, int64_t from, int64_t to, int64_t width) {
  // Zone 3 is the one the store is asked for by name in main, so both sides read the same
  // readings.
  sqlite3_bind_int(s, 1, 3);
  sqlite3_bind_int64(s, 2, from);
  sqlite3_bind_int64(s, 3, to);
  sqlite3_bind_int64(s, 4, width);
  int n = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++n;
  // Without the reset the next round could not bind its values, and the finished read would not be
  // let go.
  sqlite3_reset(s);
  return n;
}

// The verdict compares only the store's own figure with the limit, in the row's unit; the peer
// serves for the ratio alone. A peer of 0 means there is none, and prints a ratio of 0 instead of
// dividing by it.
void row(const char* what, double mine, const char* unit, double peer, double limit) {
  std::printf("%-52s %10.2f %-3s %10.2f %8.2f x   %s (<= %g)\n", what, mine, unit, peer,
              peer > 0 ? mine / peer : 0, mine <= limit ? "met" : "NOT MET", limit);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool own = argc < 2;
  if (own) {
    char tmpl[] = "/tmp/brasolo-temps-bench-XXXXXX";
    must(mkdtemp(tmpl) != nullptr, "mkdtemp");
    dir = tmpl;
  } else {
    dir = argv[1];
    fs::create_directories(dir);
  }
  const std::string path = dir + "/temps.db";
  fs::remove(path);
  std::printf("== temps.db: %d zones, %d days (%d as samples, one a minute), in %s\n", kZones, kDays,
              kRawDays, dir.c_str());
  auto t0 = Clock::now();
  generate(path);
  std::printf("generated in %.1f s\n", ms(Clock::now() - t0) / 1000);
  const double mb = static_cast<double>(fs::file_size(path) +
                                        (fs::exists(path + "-wal") ? fs::file_size(path + "-wal") : 0)) /
                    1e6;

  // The peer's size: one year of quarters (scaled to ten) and the same 31 days of samples.
  const std::string peerPath = dir + "/plain.db";
  fs::remove(peerPath);
  double peerMb = 0;
  {
    Plain p(peerPath);
    generatePlainYear(p);
    sqlite3_stmt* ins = p.prepare("INSERT INTO raw VALUES(?,?,?,?,?)");
    p.exec("BEGIN");
    for (int64_t t = kEnd - kRawDays * kDay; t < kEnd; t += kMin)
      for (int z = 0; z < kZones; ++z) insertPlain(ins, z, t);
    p.exec("COMMIT");
    sqlite3_finalize(ins);
    p.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_stmt* sz = p.prepare(
        "SELECT (SELECT sum(pgsize) FROM dbstat WHERE name IN ('q')),"
        " (SELECT sum(pgsize) FROM dbstat WHERE name IN ('raw'))");
    if (sqlite3_step(sz) == SQLITE_ROW)
      peerMb = (static_cast<double>(sqlite3_column_int64(sz, 0)) * kDays / 365 +
                static_cast<double>(sqlite3_column_int64(sz, 1))) /
               1e6;
    sqlite3_finalize(sz);
  }

  std::printf("\n%-52s %14s %10s %10s\n", "what", "temps", "plain", "ratio");
  row("storage, 32 zones x 10 years (MB)", mb, "MB", peerMb, 300);

  // Opening the ten-year database (warm cache): the store's checks and schema.
  const double open = timed(21, [&] { must(temps::Store::Open(path, {}).ok(), "open"); });
  const double peerOpen = timed(21, [&] {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
  row("open the 10-year database (ms)", open, "ms", peerOpen, 50);

  auto store = *temps::Store::Open(path, {});
  Plain peer(peerPath);
  sqlite3_stmt* peerBuckets = peer.prepare(
      "SELECT t / ?4, min(min), avg(mean), max(max), avg(target), avg(heating) FROM q"
      " WHERE zone = ?1 AND t >= ?2 AND t <= ?3 GROUP BY t / ?4");
  sqlite3_stmt* peerRaw = peer.prepare(
      "SELECT t / ?4, min(temp), avg(temp), max(temp), avg(target), avg(heating) FROM raw"
      " WHERE zone = ?1 AND t >= ?2 AND t <= ?3 GROUP BY t / ?4");
  for (auto [label, span, limit] : {std::tuple{"query one zone, 1 year, 500 points (ms)", 365 * kDay, 20.0},
                                    std::tuple{"query one zone, 7 days, 500 points (ms)", 7 * kDay, 5.0}}) {
    const int64_t from = kEnd - span, to = kEnd - 1;
    std::size_t points = 0;
    const double mine = timed(51, [&] {
      auto s = store->Query("Zone 3", from, to, 500);
      must(s.ok(), "query");
      points = s->Points.size();
    });
    const int64_t width = temps::bucketWidth(from, to, 500);
    const double plain =
        timed(51, [&] { steps(span > kRawDays * kDay ? peerBuckets : peerRaw, from, to, width); });
    char what[96];
    std::snprintf(what, sizeof what, "%s [%zu pts]", label, points);
    row(what, mine, "ms", plain, limit);
  }
  sqlite3_finalize(peerBuckets);
  sqlite3_finalize(peerRaw);

  // A repeated request with warm-up and comfort, beside the same reading without the
  // kept days (every sample of the range read) on a connection of its own.
  auto reader = temps::Tables::Open(path, false);
  must(reader.ok(), "open reader");
  auto repeated = [&](const char* what, const temps::HeatingQuery& q) {
    std::vector<temps::ZoneHeating> mine, full;
    const double again = timed(51, [&] {
      auto r = store->Heating(q);
      must(r.ok(), "heating");
      mine = std::move(*r);
    });
    const double uncached = timed(21, [&] {
      must(!(*reader)->BeginRead(), "begin");
      auto r = temps::readHeating(**reader, q, nullptr);
      (*reader)->Rollback();
      must(r.ok(), "heating");
      full = std::move(*r);
    });
    for (std::size_t i = 0; i < full.size(); ++i)
      must(i < mine.size() && mine[i].Seconds == full[i].Seconds && mine[i].WarmUp == full[i].WarmUp &&
               mine[i].Comfort == full[i].Comfort && mine[i].Mean == full[i].Mean,
           "kept days answer otherwise");
    std::printf("%-52s %10.2f ms  %10.2f %8.2f x   (peer: every sample read)\n", what, again, uncached,
                again / uncached);
  };

  // A year of daily heating hours of every zone, days cut on a clock with daylight
  // saving; the peer groups its quarters by zone and UTC day.
  {
    temps::HeatingQuery q;
    q.Bounds = temps::PeriodBounds({.Dst = "EU"}, temps::Period::Day, kEnd - 365 * kDay, kEnd - 1);
    q.PollMs = kMin;
    double hours = 0;
    auto count = [&](const common::Result<std::vector<temps::ZoneHeating>>& r) {
      must(r.ok() && r->size() == kZones, "heating");
      hours = 0;
      for (const auto& z : *r)
        for (double sec : z.Seconds) hours += sec / 3600;
    };
    sqlite3_stmt* peerHours = peer.prepare(
        "SELECT zone, t / 86400000, sum(heating) * 0.25 FROM q WHERE t >= ?2 AND t < ?3"
        " GROUP BY zone, t / 86400000");
    const double plain = timed(21, [&] { steps(peerHours, kEnd - 365 * kDay, kEnd, 0); });
    sqlite3_finalize(peerHours);
    char what[96];
    q.Detail = false;
    const double bare = timed(21, [&] { count(store->Heating(q)); });
    std::snprintf(what, sizeof what, "daily heating hours, %d zones, 1 year (ms)", kZones);
    row(what, bare, "ms", plain, 20);

    // With warm-up and comfort: the first request of a store (it reads every sample of
    // the year and keeps the past days' sums), then the same asked again.
    q.Detail = true;
    std::vector<double> firsts;
    for (int i = 0; i < 21; ++i) {
      auto fresh = *temps::Store::Open(path, {});
      const auto t0 = Clock::now();
      count(fresh->Heating(q));
      firsts.push_back(ms(Clock::now() - t0));
    }
    std::snprintf(what, sizeof what, "  + warm-up, comfort: first request (ms)");
    std::printf("%-52s %10.2f ms  %10.2f %8.2f x   (no limit)\n", what, median(firsts), plain,
                median(firsts) / plain);
    repeated("  + warm-up, comfort: asked again (ms)", q);
    std::printf("  (%.0f heating hours in the year)\n", hours);
  }

  // Recording one poll of 32 zones, after the newest day.
  int64_t t = kEnd;
  const double rec = timed(501, [&] {
    must(!store->Record(t, poll(t)), "record");
    t += kMin;
  });
  sqlite3_stmt* ins = peer.prepare("INSERT INTO raw VALUES(?,?,?,?,?)");
  int64_t pt = kEnd;
  const double peerRec = timed(501, [&] {
    peer.exec("BEGIN");
    for (int z = 0; z < kZones; ++z) insertPlain(ins, z, pt);
    peer.exec("COMMIT");
    pt += kMin;
  });
  sqlite3_finalize(ins);
  row("record one poll of 32 zones (ms)", rec, "ms", peerRec, 1);
  {
    // The year to the end of today, whose first eight hours the polls above recorded:
    // the insights' year as the page asks for it, today read from the samples.
    temps::HeatingQuery q;
    q.Bounds = temps::PeriodBounds({.Dst = "EU"}, temps::Period::Month, kEnd - 364 * kDay, kEnd + kDay - 1);
    q.PollMs = kMin;
    must(store->Heating(q).ok(), "heating");
    repeated("year by month to now, + warm-up, comfort, again (ms)", q);
  }
  store.reset();

  // The roll-up of one day of samples (43,200) in a fresh database, slice by slice.
  const std::string dayPath = dir + "/day.db";
  fs::remove(dayPath);
  auto dayStore = *temps::Store::Open(dayPath, {});
  for (int64_t m = 0; m < 1440; ++m)
    must(!dayStore->Record(kEnd + m * kMin, poll(kEnd + m * kMin)), "record day");
  double total = 0, longest = 0;
  int slices = 0;
  for (bool more = true; more; ++slices) {
    const auto s0 = Clock::now();
    auto r = dayStore->RollUp(kEnd + kDay + 10 * kMin);
    const double d = ms(Clock::now() - s0);
    must(r.ok(), "roll-up");
    more = *r;
    total += d;
    longest = std::max(longest, d);
  }
  Plain dayPeer(dir + "/day-plain.db");
  dayPeer.exec("CREATE TABLE q2(zone, t, min, mean, max, target, heating)");
  dayPeer.exec(("ATTACH '" + dayPath + "' AS d").c_str());
  const auto p0 = Clock::now();
  dayPeer.exec(
      "INSERT INTO q2 SELECT zone, t / 900000, min(temp), avg(temp), max(temp), avg(target),"
      " avg(flags & 1) FROM d.raw GROUP BY zone, t / 900000");
  const double peerRoll = ms(Clock::now() - p0);
  char what[96];
  std::snprintf(what, sizeof what, "roll up a day of 32 zones, total (ms) [%d slices]", slices);
  row(what, total, "ms", peerRoll, 200);
  row("  longest slice (ms)", longest, "ms", 0, 10);

  if (own) fs::remove_all(dir);
  return 0;
}
