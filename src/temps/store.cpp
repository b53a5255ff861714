// The store: its connections, recording, the move aside of a damaged file, and the
// readers' side (the point selection itself is in select.cpp).

#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/clock.hpp"
#include "temps/day_cache.hpp"
#include "temps/heating_read.hpp"
#include "temps/quarters.hpp"
#include "temps/select.hpp"
#include "temps/sql.hpp"
#include "temps/temps.hpp"

namespace temps {

namespace fs = std::filesystem;

namespace {

// A temperature in tenths; none for what no thermostat can report.
std::optional<int> tenths(const std::optional<double>& v) {
  // The finite check comes first because lround has no defined result for NaN or infinity; the
  // bound of 3000 keeps the product within 30000, well inside an int.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 3000) return std::nullopt;
  // Rounds to the nearest tenth instead of cutting off: 21.47 becomes 215, not 214.
  return static_cast<int>(std::lround(*v * 10));
}

RawRow toRow(int64_t t, const Sample& s) {
  RawRow r;
  r.T = t;
  r.Temp = tenths(s.Temperature);
  r.Target = tenths(s.Target);
  r.Flags = (s.Heating ? FlagHeating : 0) | (s.Standby ? FlagStandby : 0) | (s.Hold ? FlagHold : 0) |
            (s.Online ? FlagOnline : 0);
  return r;
}

// "20250301T120000Z": the time of a move aside, for the file name.
std::string stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace

// Only stores the settings and opens no file. make_shared needs a public constructor; the private
// Token keeps outside code from calling it, so Open is the way in.
Store::Store(Token, std::string path, Options opt)
    : path_(std::move(path)), opt_(std::move(opt)), days_(std::make_unique<DayCache>()) {}

Store::~Store() = default;

common::Result<std::shared_ptr<Store>> Store::Open(const std::string& path, Options opt) {
  auto s = std::make_shared<Store>(Token{}, path, std::move(opt));
  // openWriter expects writeMu_ to be held, even though no other thread can know this store yet.
  std::lock_guard lk(s->writeMu_);
  if (auto e = s->openWriter(false)) return e;
  return s;
}

common::Result<std::string> Store::moveAside() {
  std::string aside = path_ + ".corrupt-" + stamp();
  std::error_code ec;
  // The stamp counts whole seconds, so a second move within the same second finds the name taken
  // and gets "-2", then "-3". A failing exists also ends the loop, with ec set, and the rename is
  // then skipped.
  for (int i = 2; fs::exists(aside, ec); ++i) aside = path_ + ".corrupt-" + stamp() + "-" + std::to_string(i);
  if (!ec) fs::rename(path_, aside, ec);
  if (ec) return common::Error::FromErrno("move " + path_ + " aside", ec.value());
  // The journal goes with the file it belongs to; it must not meet the new one.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ignored;
    if (fs::exists(path_ + suffix, ignored)) fs::rename(path_ + suffix, aside + suffix, ignored);
  }
  return aside;
}

common::Error Store::openWriter(bool damaged) {
  // Dropped before anything can fail: an error return leaves writer_ null, which recordOnce takes
  // as the cue to open again at the next poll.
  writer_.reset();
  known_.clear();
  days_->Forget();  // the file may be a new one, its zones numbered anew
  common::Error why;
  if (!damaged) {
    auto t = Tables::Open(path_, true);
    if (t) {
      writer_ = std::move(*t);
      return {};
    }
    std::error_code ec;
    // Only a file that is there and damaged gets moved. Other failures, such as a newer schema, go
    // back to the caller with the file left in place.
    if (!isDamage(t.error()) || !fs::exists(path_, ec)) return t.error();
    why = t.error();
  } else {
    why = common::Error("SQLite found it damaged");
  }
  auto aside = moveAside();
  if (!aside) return aside.error();
  opt_.Logger.Print("temps: " + path_ + " cannot be read (" + why.Message() + "); moved aside to " + *aside +
                    ", starting a new one");
  auto t = Tables::Open(path_, true);
  if (!t) return t.error();
  writer_ = std::move(*t);
  return {};
}

// Must run before the caller takes its shared hold on resetMu_: the exclusive lock below would
// otherwise wait on the caller's own hold forever.
void Store::healIfNeeded() {
  if (!damaged_.load()) return;
  // Waits until running records and queries have let go of the file, and keeps new ones out while
  // it is replaced.
  std::unique_lock reset(resetMu_);
  // Several threads can pass the first check together. The one that gets the lock first clears the
  // flag; the rest return here, so the fresh file is not moved aside as well.
  if (!damaged_.exchange(false)) return;
  std::scoped_lock lk(writeMu_, poolMu_);
  // Idle readers still have the old file open, so later queries must open connections of their
  // own.
  pool_.clear();
  if (auto e = openWriter(true)) opt_.Logger.Print("temps: " + e.Message());
}

// Damage is only flagged here, since the caller holds resetMu_ shared; the next Record or read
// does the move. Only the last message is compared, so a different error is logged at once.
common::Error Store::fault(common::Error err, const char* what) {
  if (isDamage(err)) damaged_ = true;
  if (err.Message() != lastLogged_) {
    opt_.Logger.Print(std::string("temps: ") + what + ": " + err.Message());
    lastLogged_ = err.Message();
  }
  return err;
}

WriteState Store::Writing() {
  std::lock_guard lk(writeMu_);
  return writing_;
}

common::Error Store::Record(int64_t t, const std::vector<Sample>& samples) {
  healIfNeeded();
  std::shared_lock reset(resetMu_);
  std::lock_guard lk(writeMu_);
  common::Error e = recordOnce(t, samples);
  if (e) {
    writing_.Error = e.Message();
    // Set by the first failure only, so it marks the start of the spell. Polls refused during a
    // disk-full pause count as failures too and leave it as it is.
    if (writing_.Since == 0) writing_.Since = common::UnixMillisNow();
  } else {
    writing_ = {};
  }
  return e;
}

common::Error Store::recordOnce(int64_t t, const std::vector<Sample>& samples) {
  // Measured in sample time: a full disk at t = 1000000 with a FullPause of 60000 refuses polls up
  // to 1059999 and tries again at 1060000.
  if (pausedUntil_ && t < *pausedUntil_) return common::Error("recording paused: disk full");
  // A file that could not be started anew after damage is tried again at each poll.
  if (!writer_)
    if (auto e = openWriter(false)) return fault(e, "opening");
  if (auto e = recordLocked(t, samples)) {
    writer_->Rollback();
    // The rollback may have undone a SetName, so a zone number cached from it could be void. An
    // empty map makes the next poll reload from the file.
    known_.clear();
    if (e.Is(sqlCode(SQLITE_FULL))) {
      // pausedUntil_ stays set after the pause has run out, until a poll succeeds, so a retry that
      // finds the disk still full extends the pause without another log line.
      if (!pausedUntil_) opt_.Logger.Print("temps: disk full; recording paused");
      pausedUntil_ = t + opt_.FullPause.count();
      return e;
    }
    return fault(e, "recording");
  }
  if (pausedUntil_) opt_.Logger.Print("temps: recording resumed");
  pausedUntil_.reset();
  lastLogged_.clear();
  return {};
}

common::Error Store::recordLocked(int64_t t, const std::vector<Sample>& samples) {
  Tables& db = *writer_;
  if (auto e = db.Begin()) return e;
  if (known_.empty()) {
    auto names = db.LatestNames();
    if (!names) return names.error();
    for (auto& n : *names) known_[n.Device] = {n.Zone, n.Name};
  }
  auto rolled = db.Meta("rolledUntil");
  if (!rolled) return rolled.error();
  bool past = false;  // a sample went into a day already rolled up
  for (const Sample& s : samples) {
    auto it = known_.find(s.DeviceID);
    // A new device or a changed name is written once, dated from this poll; later polls with the
    // same name skip the write.
    if (it == known_.end() || it->second.Name != s.Zone) {
      auto zone = db.SetName(s.DeviceID, t, s.Zone);
      if (!zone) return zone.error();
      it = known_.insert_or_assign(s.DeviceID, Known{*zone, s.Zone}).first;
    }
    const RawRow row = toRow(t, s);
    auto inserted = db.InsertRaw(it->second.Zone, row);
    if (!inserted) return inserted.error();
    // A duplicate sample was not inserted and must not be counted in its quarter twice. Without a
    // rolledUntil entry nothing has been rolled up yet.
    if (*inserted && *rolled && t < **rolled) {
      // A sample older than the roll-up (the clock went back): its quarter takes it now.
      past = true;
      const int64_t day = FloorDiv(t, DayMs);
      auto data = db.LoadDay(it->second.Zone, day);
      if (!data) return data.error();
      Day d = DecodeDay(*data);
      // The index is the quarter within the UTC day: 01:30 is 5400000 ms past midnight, and
      // divided by 900000 that gives quarter 6.
      d[(t - day * DayMs) / QuarterMs].Add(row);
      if (auto e = db.SaveDay(it->second.Zone, day, EncodeDay(d))) return e;
    }
  }
  if (auto e = db.Commit()) return e;
  // After the commit: a reader that began before it cannot keep its older sums.
  if (past) days_->Forget();
  return {};
}

// Takes a connection out of the pool for the whole call, so poolMu_ is held only for the pop and
// the push and queries run side by side. The pool grows to the largest number of readers that were
// active at once.
template <class T, class F>
common::Result<T> Store::withReader(F&& fn) {
  healIfNeeded();
  std::shared_lock reset(resetMu_);
  std::unique_ptr<Tables> db;
  {
    std::lock_guard lk(poolMu_);
    if (!pool_.empty()) {
      db = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  if (!db) {
    auto opened = Tables::Open(path_, false);
    if (!opened) {
      if (isDamage(opened.error())) damaged_ = true;
      return opened.error();
    }
    db = std::move(*opened);
  }
  // One read transaction: the parts of a query see the same moment.
  if (auto e = db->BeginRead()) return e;
  common::Result<T> r = fn(*db);
  // Nothing was written; this ends the read transaction, so that an idle connection does not hold
  // on to an old view of the file.
  db->Rollback();
  // A connection that met damage is dropped, not pooled. Other errors, such as an unknown zone,
  // leave it fit for reuse.
  if (!r && isDamage(r.error())) {
    damaged_ = true;
    return r;
  }
  std::lock_guard lk(poolMu_);
  pool_.push_back(std::move(db));
  return r;
}

common::Result<std::vector<ZoneInfo>> Store::Zones() {
  return withReader<std::vector<ZoneInfo>>([](Tables& db) -> common::Result<std::vector<ZoneInfo>> {
    auto all = db.AllNames();
    if (!all) return all.error();
    std::vector<ZoneInfo> out;
    for (const NameRow& n : *all) {
      // Rows come grouped by zone, oldest name first, so a change of device starts a new entry and
      // its first row gives FirstSeen.
      if (out.empty() || out.back().DeviceID != n.Device) {
        if (!out.empty()) out.back().Former.pop_back();  // the latest is Name
        out.push_back({n.Device, {}, {}, n.Since, n.Since});
        auto last = lastSeen(db, n.Zone);
        if (!last) return last.error();
        out.back().LastSeen = std::max(n.Since, *last);
      }
      out.back().Name = n.Name;
      // Every name is added, the current one included, and the last is popped once the zone's rows
      // end: A, B, C leaves Name C and Former A, B.
      out.back().Former.push_back(n.Name);
    }
    // The final zone has no following row to trigger the pop.
    if (!out.empty()) out.back().Former.pop_back();
    return out;
  });
}

common::Result<Series> Store::Query(const std::string& zone, int64_t from, int64_t to, int points) {
  return withReader<Series>([&](Tables& db) -> common::Result<Series> {
    // The name lookup and the point selection share one transaction, so a rename in between cannot
    // split them.
    auto found = findZone(db, zone);
    if (!found) return found.error();
    return selectPoints(db, *found, from, to, points);
  });
}

common::Result<Series> Store::QueryDevice(int64_t device, int64_t from, int64_t to, int points) {
  return withReader<Series>([&](Tables& db) -> common::Result<Series> {
    auto names = db.LatestNames();
    if (!names) return names.error();
    for (const NameRow& n : *names)
      if (n.Device == device) return selectPoints(db, n, from, to, points);
    return common::Error("unknown zone", std::make_error_code(std::errc::no_such_file_or_directory));
  });
}

common::Result<std::vector<ZoneHeating>> Store::Heating(const HeatingQuery& q) {
  return withReader<std::vector<ZoneHeating>>([&](Tables& db) { return readHeating(db, q, days_.get()); });
}

}  // namespace temps
