/*
 * Answers a query for a zone's series with the stored samples themselves when they are few enough
 * and none in the range is purged, else with buckets of equal width. The buckets are filled from
 * the stored quarters before the rolledUntil mark and from the samples from it on, so that no time
 * counts twice. The zone is looked up first, by its current or a former name. The marks and the
 * rows come from separate queries that must agree, hence the one transaction around them.
 */
#include "temps/select.hpp"

#include <algorithm>
#include <system_error>

#include "temps/quarters.hpp"

namespace temps {

namespace {

common::Error badRequest(std::string msg) {
  return common::Error(std::move(msg), std::make_error_code(std::errc::invalid_argument));
}

Point rawPoint(const RawRow& r) {
  Point p;
  p.T = r.T;
  p.Online = r.Flags & FlagOnline;
  p.Standby = r.Flags & FlagStandby;
  p.Hold = r.Flags & FlagHold;
  p.Heating = (r.Flags & FlagHeating) ? 1 : 0;
  if (r.Temp) p.Min = p.Mean = p.Max = *r.Temp / 10.0;
  if (r.Target) p.Target = *r.Target / 10.0;
  return p;
}

}  // namespace

common::Result<NameRow> findZone(Tables& db, const std::string& name) {
  auto latest = db.LatestNames();
  if (!latest) return latest.error();
  auto all = db.AllNames();
  if (!all) return all.error();
  // Current names go first: a zone that has the name now wins even over one that got it later and
  // has since been renamed.
  for (const auto* list : {&*latest, &*all}) {
    const NameRow* best = nullptr;
    for (const NameRow& n : *list)
      if (n.Name == name && (!best || n.Since >= best->Since)) best = &n;
    if (!best) continue;
    // Found by a former name: the series carries the zone's latest.
    for (const NameRow& n : *latest)
      if (n.Zone == best->Zone) return n;
  }
  return common::Error("unknown zone", std::make_error_code(std::errc::no_such_file_or_directory));
}

common::Result<int64_t> lastSeen(Tables& db, int64_t zone) {
  auto raw = db.LastRaw(zone);
  if (!raw) return raw.error();
  if (*raw) return **raw;
  auto day = db.LastDay(zone);
  if (!day) return day.error();
  if (!*day) return NoTime;
  auto data = db.LoadDay(zone, **day);
  if (!data) return data.error();
  const Day d = DecodeDay(*data);
  int64_t last = **day * DayMs;
  // A quarter ends at its last millisecond: with i = 3 that is 4 * 900000 - 1 = 3599999 ms into
  // the day.
  for (int i = 0; i < QuartersPerDay; ++i)
    if (!d[i].Empty()) last = **day * DayMs + (i + 1) * QuarterMs - 1;
  return last;
}

int64_t bucketWidth(int64_t from, int64_t to, int points) {
  const int64_t span = to - from + 1;
  // With 48 points for the times 900000 to 87299999, 86400000 / 48 gives 1800000, two quarters,
  // but 49 aligned buckets of that width; the loop widens them to 2700000, which makes 33.
  int64_t step = std::max<int64_t>(1, (span / points + QuarterMs - 1) / QuarterMs) * QuarterMs;
  // Aligning the first bucket may add one more: widen until they fit.
  while (FloorDiv(to, step) - FloorDiv(from, step) + 1 > points) step += QuarterMs;
  return step;
}

common::Result<Series> selectPoints(Tables& db, const NameRow& zone, int64_t from, int64_t to, int points) {
  if (points < 1 || points > MaxPoints)
    return badRequest("points must be from 1 to " + std::to_string(MaxPoints));
  if (from > to) return badRequest("bad range: from is after to");
  if (from < 0 || to > MaxTime) return badRequest("bad range: times must lie from 1970 to 9999");
  Series s;
  s.DeviceID = zone.Device;
  s.Zone = zone.Name;
  s.From = from;
  s.To = to;

  auto purged = db.Meta("purgedUntil");
  if (!purged) return purged.error();
  // Without the mark nothing has been purged; a range that starts before it may lack samples, so
  // it goes to the buckets.
  if (from >= purged->value_or(NoTime)) {
    // Counting one more than `points` is enough to tell that the samples do not fit.
    auto n = db.CountRaw(zone.Zone, from, to + 1, points + 1);
    if (!n) return n.error();
    if (*n <= points) {
      auto e = db.ForRaw(zone.Zone, from, to + 1, [&](const RawRow& r) { s.Points.push_back(rawPoint(r)); });
      if (e) return e;
      return s;
    }
  }

  s.Raw = false;
  s.StepMs = bucketWidth(from, to, points);
  // Can lie before `from`, so the first bucket may take in data from before the range.
  const int64_t start = FloorDiv(from, s.StepMs) * s.StepMs;
  std::vector<Summary> buckets(static_cast<std::size_t>((to - start) / s.StepMs + 1));
  auto rolledOr = db.Meta("rolledUntil");
  if (!rolledOr) return rolledOr.error();
  const int64_t rolled = rolledOr->value_or(NoTime);
  if (rolled > start) {
    const int64_t lastDay = FloorDiv(std::min(to, rolled - 1), DayMs);
    auto e = db.ForDays(zone.Zone, FloorDiv(start, DayMs), lastDay, [&](int64_t day, std::string_view data) {
      const Day d = DecodeDay(data);
      for (int i = 0; i < QuartersPerDay; ++i) {
        const int64_t qt = day * DayMs + i * QuarterMs;
        // Days arrive whole, so quarters outside the buckets are skipped; those from `rolled` on
        // are left to the samples below.
        if (d[i].Empty() || qt < start || qt > to || qt >= rolled) continue;
        buckets[(qt - start) / s.StepMs].Merge(d[i]);
      }
    });
    if (e) return e;
  }
  // What the roll-up has not reached yet comes from the samples.
  auto e = db.ForRaw(zone.Zone, std::max(start, rolled), to + 1,
                     [&](const RawRow& r) { buckets[(r.T - start) / s.StepMs].Add(r); });
  if (e) return e;
  for (std::size_t i = 0; i < buckets.size(); ++i)
    if (!buckets[i].Empty())
      s.Points.push_back(buckets[i].ToPoint(start + static_cast<int64_t>(i) * s.StepMs));
  return s;
}

}  // namespace temps
