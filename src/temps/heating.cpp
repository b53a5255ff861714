#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>

#include "temps/day_cache.hpp"
#include "temps/heating_read.hpp"
#include "temps/quarters.hpp"
#include "temps/warmth.hpp"

namespace temps {

namespace {

constexpr int64_t kMinWarmUpMs = QuarterMs;  // less heating than this tells no speed

// Seconds of heating in a quarter of n samples, heat of them heating.
double quarterSeconds(int64_t n, int64_t heat, int64_t pollMs) {
  if (n <= 0 || heat <= 0) return 0;
  const double share = static_cast<double>(heat) / static_cast<double>(n) * (QuarterMs / 1000.0);
  if (pollMs <= 0) return share;
  return std::min(share, static_cast<double>(heat) * static_cast<double>(pollMs) / 1000.0);
}

unsigned get16(std::string_view in, std::size_t at) {
  return static_cast<unsigned>(static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1])
                                                                        << 8);
}

// One zone's figures as the rows come in, quarters and samples in time order.
class Tally {
 public:
  Tally(const HeatingQuery& q, ZoneHeating& out) : q_(q), out_(out), gap_(StretchGap(q.PollMs)) {
    out_.Seconds.assign(q.Bounds.size() - 1, 0);
  }

  // A stored quarter: n samples, the mean in tenths, heat of them heating.
  void Quarter(int64_t t, int64_t n, double meanTenths, int64_t heat) {
    if (n == 0) return;
    add(t, quarterSeconds(n, heat, q_.PollMs));
    out_.Samples += n;
    sum_ += meanTenths * static_cast<double>(n);
  }

  // A sample; counted towards the hours unless its quarter is stored.
  void Sample(const RawRow& r, bool rolled) {
    const bool usable = Usable(r);
    const bool heating = r.Flags & FlagHeating;
    if (!rolled && usable) {
      const int64_t qt = FloorDiv(r.T, QuarterMs) * QuarterMs;
      if (qt != openAt_) flush(), openAt_ = qt;
      ++openN_;
      openHeat_ += heating;
      out_.Samples += 1;
      sum_ += *r.Temp;
    }
    if (q_.Detail && usable) warmth_.Add(r, gap_);
  }

  // The warm-up and comfort sums of a day after the samples so far, every sample of
  // it rolled up.
  void Days(const Warmth& w) { warmth_.Append(w, gap_); }

  void Finish() {
    flush();
    if (out_.Samples) out_.Mean = std::round(sum_ / static_cast<double>(out_.Samples) * 10) / 100;
    const Warmth& w = warmth_;
    if (w.TargetN) out_.Comfort = static_cast<double>(w.Kept) / static_cast<double>(w.TargetN);
    if (w.WarmMs >= kMinWarmUpMs) out_.WarmUp = (w.Rise / 10.0) / (static_cast<double>(w.WarmMs) / 3600000.0);
  }

 private:
  void add(int64_t t, double seconds) {
    while (period_ + 2 < q_.Bounds.size() && q_.Bounds[period_ + 1] <= t) ++period_;
    out_.Seconds[period_] += seconds;
  }
  void flush() {
    if (openN_) add(openAt_, quarterSeconds(openN_, openHeat_, q_.PollMs));
    openN_ = openHeat_ = 0;
  }

  const HeatingQuery& q_;
  ZoneHeating& out_;
  std::size_t period_ = 0;  // the period of the latest row: rows come in time order
  double sum_ = 0;          // of the temperatures, in tenths
  int64_t openAt_ = NoTime, openN_ = 0, openHeat_ = 0;  // the quarter of samples being added up
  const int64_t gap_;
  Warmth warmth_;
};

int64_t ceilDiv(int64_t a, int64_t b) { return FloorDiv(a + b - 1, b); }

// The whole UTC days of a query whose warm-up and comfort may come from the cache:
// rolled up and not purged, as this read sees the file.
struct KeptDays {
  DayCache* Cache = nullptr;
  uint64_t Version = 0;
  int64_t Gap = 0;
  int64_t First = 0, End = 0;  // days [First, End)
  int64_t KeepFrom = 0;        // the first day not purged
};

// The samples of [from, to) into the tally, the kept days' from the cache, or read
// and kept there.
common::Error readSamples(Tables& db, int64_t zone, int64_t from, int64_t to, const KeptDays& k, Tally& tally,
                          const std::function<void(const RawRow&)>& sample) {
  if (!k.Cache || k.First >= k.End) return db.ForRaw(zone, from, to, sample);
  if (auto e = db.ForRaw(zone, from, k.First * DayMs, sample)) return e;
  const auto kept = k.Cache->Get(k.Version, zone, k.Gap, k.First, k.End);
  std::vector<std::pair<int64_t, Warmth>> fresh;
  for (int64_t day = k.First; day < k.End; ++day) {
    if (const auto& w = kept[static_cast<std::size_t>(day - k.First)]) {
      tally.Days(*w);
      continue;
    }
    Warmth w;
    auto e = db.ForRaw(zone, day * DayMs, (day + 1) * DayMs, [&](const RawRow& r) {
      if (Usable(r)) w.Add(r, k.Gap);
    });
    if (e) return e;
    tally.Days(w);
    fresh.emplace_back(day, std::move(w));
  }
  if (!fresh.empty()) k.Cache->Put(k.Version, zone, k.Gap, k.KeepFrom, fresh);
  return db.ForRaw(zone, k.End * DayMs, to, sample);
}

}  // namespace

common::Result<std::vector<ZoneHeating>> readHeating(Tables& db, const HeatingQuery& q, DayCache* cache) {
  const auto& b = q.Bounds;
  if (b.size() < 2 || !std::is_sorted(b.begin(), b.end()) || b.front() < 0 || b.back() > MaxTime + 1)
    return common::Error("bad periods", std::make_error_code(std::errc::invalid_argument));
  KeptDays kept;
  kept.Cache = cache;
  // Before the read's first query: a Forget after this keeps what is read from the cache.
  if (cache) kept.Version = cache->Version();
  const int64_t from = b.front(), to = b.back();
  auto zones = db.LatestNames();
  if (!zones) return zones.error();
  auto rolledOr = db.Meta("rolledUntil");
  if (!rolledOr) return rolledOr.error();
  const int64_t rolled = std::clamp(rolledOr->value_or(from), from, to);
  auto purgedOr = db.Meta("purgedUntil");
  if (!purgedOr) return purgedOr.error();
  const int64_t purged = std::clamp<int64_t>(purgedOr->value_or(0), 0, MaxTime + 1);
  kept.Gap = StretchGap(q.PollMs);
  kept.KeepFrom = ceilDiv(purged, DayMs);
  kept.First = std::max(ceilDiv(from, DayMs), kept.KeepFrom);
  kept.End = FloorDiv(rolled, DayMs);  // rolled <= to
  std::vector<ZoneHeating> out;
  for (const NameRow& z : *zones) {
    ZoneHeating& zh = out.emplace_back();
    zh.DeviceID = z.Device;
    zh.Zone = z.Name;
    Tally tally(q, zh);
    // Quarters: only the three figures the hours and the mean need.
    if (rolled > from) {
      auto e = db.ForDays(z.Zone, FloorDiv(from, DayMs), FloorDiv(rolled - 1, DayMs),
                          [&](int64_t day, std::string_view data) {
                            const std::size_t n =
                                std::min<std::size_t>(data.size() / EntryBytes, QuartersPerDay);
                            for (std::size_t i = 0; i < n; ++i) {
                              const int64_t qt = day * DayMs + static_cast<int64_t>(i) * QuarterMs;
                              const std::size_t at = i * EntryBytes;
                              const unsigned count = get16(data, at);
                              if (count == 0 || qt < from || qt >= rolled) continue;
                              const double mean = static_cast<int16_t>(get16(data, at + 6)) / 10.0;
                              tally.Quarter(qt, count, mean, std::min(get16(data, at + 10), count));
                            }
                          });
      if (e) return e;
    }
    auto sample = [&](const RawRow& r) { tally.Sample(r, r.T < rolled); };
    auto e = q.Detail ? readSamples(db, z.Zone, from, to, kept, tally, sample)
                      : db.ForRaw(z.Zone, rolled, to, sample);
    if (e) return e;
    tally.Finish();
  }
  return out;
}

}  // namespace temps
