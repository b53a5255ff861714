#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "temps/heating_read.hpp"
#include "temps/quarters.hpp"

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
  Tally(const HeatingQuery& q, ZoneHeating& out) : q_(q), out_(out) {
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
    const bool usable = (r.Flags & FlagOnline) && r.Temp;
    const bool heating = r.Flags & FlagHeating;
    if (!rolled && usable) {
      const int64_t qt = FloorDiv(r.T, QuarterMs) * QuarterMs;
      if (qt != openAt_) flush(), openAt_ = qt;
      ++openN_;
      openHeat_ += heating;
      out_.Samples += 1;
      sum_ += *r.Temp;
    }
    if (!q_.Detail || !usable) return;
    if (r.Target && !(r.Flags & FlagStandby)) {
      ++targetN_;
      kept_ += std::abs(*r.Temp - *r.Target) <= 5;
    }
    // Two samples further apart than this were not one stretch of heating.
    const int64_t maxGap = std::max(3 * q_.PollMs, QuarterMs);
    if (prevT_ && prevHeating_ && heating && r.T - *prevT_ <= maxGap) {
      rise_ += *r.Temp - prevTemp_;
      warmMs_ += r.T - *prevT_;
    }
    prevT_ = r.T;
    prevTemp_ = *r.Temp;
    prevHeating_ = heating;
  }

  void Finish() {
    flush();
    if (out_.Samples) out_.Mean = std::round(sum_ / static_cast<double>(out_.Samples) * 10) / 100;
    if (targetN_) out_.Comfort = static_cast<double>(kept_) / static_cast<double>(targetN_);
    if (warmMs_ >= kMinWarmUpMs) out_.WarmUp = (rise_ / 10.0) / (static_cast<double>(warmMs_) / 3600000.0);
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
  int64_t targetN_ = 0, kept_ = 0;
  std::optional<int64_t> prevT_;
  int prevTemp_ = 0;
  bool prevHeating_ = false;
  double rise_ = 0;  // tenths
  int64_t warmMs_ = 0;
};

}  // namespace

common::Result<std::vector<ZoneHeating>> readHeating(Tables& db, const HeatingQuery& q) {
  const auto& b = q.Bounds;
  if (b.size() < 2 || !std::is_sorted(b.begin(), b.end()) || b.front() < 0 || b.back() > MaxTime + 1)
    return common::Error("bad periods", std::make_error_code(std::errc::invalid_argument));
  const int64_t from = b.front(), to = b.back();
  auto zones = db.LatestNames();
  if (!zones) return zones.error();
  auto rolledOr = db.Meta("rolledUntil");
  if (!rolledOr) return rolledOr.error();
  const int64_t rolled = std::clamp(rolledOr->value_or(from), from, to);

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
    const int64_t rawFrom = q.Detail ? from : rolled;
    auto e = db.ForRaw(z.Zone, rawFrom, to, [&](const RawRow& r) { tally.Sample(r, r.T < rolled); });
    if (e) return e;
    tally.Finish();
  }
  return out;
}

}  // namespace temps
