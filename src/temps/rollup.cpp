// The background work: quarters summarised from the samples, and the removal of
// what is past its keeping time; in slices of a few milliseconds, each its own
// transaction, so that recording and queries never wait long.

#include <algorithm>
#include <limits>
#include <map>

#include "common/boundary.hpp"
#include "common/clock.hpp"
#include "common/ticker.hpp"
#include "temps/quarters.hpp"
#include "temps/sql.hpp"
#include "temps/temps.hpp"

namespace temps {

namespace {

using Steady = std::chrono::steady_clock;

// A poll stamped this long before `now` may still be recording: its quarter waits.
constexpr int64_t kLag = 2 * 60 * 1000;
// Samples summarised per step, per zone; a slice makes as many steps as fit.
constexpr int64_t kStep = 60 * 60 * 1000;
// Samples removed per step.
constexpr int64_t kPurgeStep = 6 * 60 * 60 * 1000;
constexpr int64_t kPurgeDays = 31;  // days of quarters removed per step and zone

// The earliest sample at or after t of any zone.
common::Result<int64_t> nextSample(Tables& db, const std::vector<NameRow>& zones, int64_t t) {
  int64_t best = NoTime;
  for (const NameRow& z : zones) {
    auto n = db.NextRaw(z.Zone, t);
    if (!n) return n.error();
    if (*n && (best == NoTime || **n < best)) best = **n;
  }
  return best;
}

// Summarises [from, to) of every zone into its quarters; whether there were samples.
common::Result<bool> summarise(Tables& db, const std::vector<NameRow>& zones, int64_t from, int64_t to) {
  bool any = false;
  for (const NameRow& z : zones) {
    std::map<int64_t, Day> days;
    auto e = db.ForRaw(z.Zone, from, to, [&](const RawRow& r) {
      const int64_t day = FloorDiv(r.T, DayMs);
      auto it = days.find(day);
      if (it == days.end()) it = days.emplace(day, Day{}).first;
      it->second[(r.T - day * DayMs) / QuarterMs].Add(r);
      any = true;
    });
    if (e) return e;
    for (auto& [day, fresh] : days) {
      auto data = db.LoadDay(z.Zone, day);
      if (!data) return data.error();
      Day d = DecodeDay(*data);
      for (int i = 0; i < QuartersPerDay; ++i) d[i].Merge(fresh[i]);
      if (auto e2 = db.SaveDay(z.Zone, day, EncodeDay(d))) return e2;
    }
  }
  return any;
}

}  // namespace

common::Result<bool> Store::RollUp(int64_t now, std::chrono::microseconds budget) {
  healIfNeeded();
  std::shared_lock reset(resetMu_);
  std::lock_guard lk(writeMu_);
  if (!writer_) return common::Error("temps.db is not open");
  auto more = rollUpLocked(now, Steady::now() + budget);
  if (!more) {
    writer_->Rollback();
    return fault(more.error(), "roll-up");
  }
  return more;
}

common::Result<bool> Store::rollUpLocked(int64_t now, Steady::time_point until) {
  Tables& db = *writer_;
  if (auto e = db.Begin()) return e;
  auto zones = db.LatestNames();
  if (!zones) return zones.error();
  Steady::duration longest{};  // the longest step so far: one more must fit in the slice
  auto timeLeft = [&](Steady::time_point stepStart) {
    longest = std::max(longest, Steady::now() - stepStart);
    return Steady::now() + longest < until;
  };

  // Quarters, up to the last one complete.
  const int64_t target = FloorDiv(now - kLag, QuarterMs) * QuarterMs;
  auto rolledOr = db.Meta("rolledUntil");
  if (!rolledOr) return rolledOr.error();
  int64_t rolled;
  if (*rolledOr) {
    rolled = **rolledOr;
  } else {
    auto first = nextSample(db, *zones, NoTime);
    if (!first) return first.error();
    rolled = *first == NoTime ? target : std::min(target, FloorDiv(*first, QuarterMs) * QuarterMs);
  }
  bool full = true;  // the slice had time for everything
  while (rolled < target) {
    const auto stepStart = Steady::now();
    const int64_t end = std::min((FloorDiv(rolled, kStep) + 1) * kStep, target);
    auto any = summarise(db, *zones, rolled, end);
    if (!any) return any.error();
    rolled = end;
    if (!*any) {
      // A gap (the program was stopped): on to the next sample.
      auto next = nextSample(db, *zones, end);
      if (!next) return next.error();
      rolled = *next == NoTime ? target : std::clamp(FloorDiv(*next, QuarterMs) * QuarterMs, end, target);
    }
    if (!timeLeft(stepStart)) {
      full = false;
      break;
    }
  }
  if (auto e = db.SetMeta("rolledUntil", rolled)) return e;

  // Samples past RawDays, once summarised.
  const int64_t rawCut = std::min(rolled, now - opt_.RawDays * DayMs);
  auto purgedOr = db.Meta("purgedUntil");
  if (!purgedOr) return purgedOr.error();
  int64_t purged = purgedOr->value_or(NoTime);
  while (full && purged < rawCut) {
    const auto stepStart = Steady::now();
    auto next = nextSample(db, *zones, purged);
    if (!next) return next.error();
    const int64_t bound = *next == NoTime || *next >= rawCut ? rawCut : std::min(*next + kPurgeStep, rawCut);
    for (const NameRow& z : *zones)
      if (auto e = db.DeleteRawBefore(z.Zone, bound)) return e;
    purged = bound;
    full = timeLeft(stepStart);
  }
  if (purged != NoTime)
    if (auto e = db.SetMeta("purgedUntil", purged)) return e;

  // Quarters past KeepYears.
  const int64_t keepCut = FloorDiv(now - static_cast<int64_t>(opt_.KeepYears * 365.25 * DayMs), DayMs);
  for (const NameRow& z : *zones) {
    if (!full) break;
    const auto stepStart = Steady::now();
    auto first = db.FirstDay(z.Zone);
    if (!first) return first.error();
    while (*first && **first < keepCut && full) {
      const int64_t bound = std::min(**first + kPurgeDays, keepCut);
      if (auto e = db.DeleteDaysBefore(z.Zone, bound)) return e;
      first = db.FirstDay(z.Zone);
      if (!first) return first.error();
      full = timeLeft(stepStart);
    }
  }
  if (auto e = db.Commit()) return e;
  return !full;
}

void RunRollUps(Store& store, const cancel::Context& ctx, std::chrono::milliseconds period) {
  common::Boundary boundary("temps: roll-up", store.Log());
  cancel::Ticker tick(period);
  do {
    // As many slices as there is work, each followed by a pause as long as itself
    // at least, so that the roll-up takes at most about half of the writer's time.
    for (;;) {
      const auto t0 = Steady::now();
      bool more = false;
      boundary.Run([&] {
        auto slice = store.RollUp(common::UnixMillisNow());
        more = slice && *slice;
      });
      if (!more) break;
      if (ctx.WaitFor(std::max<Steady::duration>(Steady::now() - t0, std::chrono::milliseconds(2)))) return;
    }
  } while (tick.Wait(ctx));
}

}  // namespace temps
