/*
 * Adds up temperature samples into summaries, and packs a day of them into bytes and back. A
 * sample becomes a summary of one and goes through Merge, so samples and stored quarters combine
 * by the same rule. DecodeDay rebuilds sums from the stored means, so that later merges still
 * weigh by sample count; EncodeDay divides them out again.
 */
#include "temps/quarters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace temps {

namespace {

constexpr int kNoTarget = std::numeric_limits<int16_t>::min();

int16_t clamp16(double v) {
  // Stops at -32767, one short of the type's lowest value, which is kNoTarget: a very low target
  // can't read back as none.
  return static_cast<int16_t>(std::clamp(std::lround(v), long{-32767}, long{32767}));
}

void put16(std::string& out, int v) {
  const auto u = static_cast<uint16_t>(v);
  out += static_cast<char>(u & 0xff);
  out += static_cast<char>(u >> 8);
}

int get16(std::string_view in, std::size_t at, bool isSigned) {
  // Through unsigned char, or a byte above 0x7f would sign-extend into the other. Bytes 00 80 give
  // 32768, or -32768 when signed.
  const auto u =
      static_cast<uint16_t>(static_cast<unsigned char>(in[at]) | static_cast<unsigned char>(in[at + 1]) << 8);
  return isSigned ? static_cast<int16_t>(u) : u;
}

}  // namespace

void Summary::Add(const RawRow& r) {
  if (!(r.Flags & FlagOnline) || !r.Temp) return;
  Summary one;
  one.N = 1;
  one.Min = one.Max = *r.Temp;
  one.Sum = *r.Temp;
  if (r.Target) {
    one.TargetN = 1;
    one.TargetSum = *r.Target;
  }
  one.HeatN = (r.Flags & FlagHeating) ? 1 : 0;
  Merge(one);
}

void Summary::Merge(const Summary& o) {
  if (o.N == 0) return;
  // Copied whole, as the zero Min and Max of an empty summary would otherwise count as readings.
  if (N == 0) {
    *this = o;
    return;
  }
  Min = std::min(Min, o.Min);
  Max = std::max(Max, o.Max);
  N += o.N;
  Sum += o.Sum;
  TargetN += o.TargetN;
  TargetSum += o.TargetSum;
  HeatN += o.HeatN;
}

Point Summary::ToPoint(int64_t t) const {
  Point p;
  p.T = t;
  if (N == 0) return p;
  p.Min = Min / 10.0;
  p.Max = Max / 10.0;
  // From tenths to hundredths, then degrees: a mean of 215.5 becomes 2155, then 21.55.
  p.Mean = std::round(Sum / static_cast<double>(N) * 10) / 100;
  if (TargetN) p.Target = std::round(TargetSum / static_cast<double>(TargetN) * 10) / 100;
  p.Heating = static_cast<double>(HeatN) / static_cast<double>(N);
  return p;
}

Day DecodeDay(std::string_view data) {
  Day day{};
  const std::size_t n = std::min<std::size_t>(data.size() / EntryBytes, QuartersPerDay);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = i * EntryBytes;
    Summary& q = day[i];
    q.N = get16(data, at, false);
    if (q.N == 0) continue;
    q.Min = get16(data, at + 2, true);
    q.Max = get16(data, at + 4, true);
    // Mean back to sum: 2155 with 30 samples gives 215.5 * 30 = 6465 tenths.
    q.Sum = get16(data, at + 6, true) / 10.0 * static_cast<double>(q.N);
    const int target = get16(data, at + 8, true);
    if (target != kNoTarget) {
      // The number of samples with a target isn't stored, so the target takes the weight of all N.
      q.TargetN = q.N;
      q.TargetSum = target / 10.0 * static_cast<double>(q.N);
    }
    q.HeatN = std::min<int64_t>(get16(data, at + 10, false), q.N);
  }
  return day;
}

std::string EncodeDay(const Day& day) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < day.size(); ++i)
    if (!day[i].Empty()) used = i + 1;
  std::string out;
  out.reserve(used * EntryBytes);
  for (std::size_t i = 0; i < used; ++i) {
    const Summary& q = day[i];
    if (q.Empty()) {
      // A hole keeps its bytes, since an entry's position tells its quarter; n reads back as 0.
      out.append(EntryBytes, '\0');
      continue;
    }
    // Counts beyond 16 bits (a poll faster than every 14 ms) are scaled down together.
    const double scale = q.N > 65535 ? 65535.0 / static_cast<double>(q.N) : 1.0;
    const auto n = static_cast<double>(q.N);
    put16(out, static_cast<int>(std::lround(n * scale)));
    put16(out, clamp16(q.Min));
    put16(out, clamp16(q.Max));
    put16(out, clamp16(q.Sum / n * 10));
    put16(out, q.TargetN ? clamp16(q.TargetSum / static_cast<double>(q.TargetN) * 10) : kNoTarget);
    put16(out, static_cast<int>(std::lround(static_cast<double>(q.HeatN) * scale)));
  }
  return out;
}

}  // namespace temps
