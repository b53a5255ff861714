/*
 * Keeps each zone's daily sums under one lock, with a version that lets Forget void reads under
 * way. Callers take Version first and pass it to Get and Put; after a Forget in between, Get finds
 * nothing and Put stores nothing.
 */
#include "temps/day_cache.hpp"

#include <algorithm>

namespace temps {

uint64_t DayCache::Version() {
  std::lock_guard lk(mu_);
  return version_;
}

std::vector<std::optional<Warmth>> DayCache::Get(uint64_t version, int64_t zone, int64_t gap, int64_t from,
                                                 int64_t to) {
  std::vector<std::optional<Warmth>> out(static_cast<std::size_t>(std::max<int64_t>(0, to - from)));
  std::lock_guard lk(mu_);
  if (version != version_ || gap != gap_) return out;
  auto z = zones_.find(zone);
  if (z == zones_.end()) return out;
  // Days map to slots by their distance from from: with from 100, day 102 fills slot 2.
  for (auto it = z->second.lower_bound(from); it != z->second.end() && it->first < to; ++it)
    out[static_cast<std::size_t>(it->first - from)] = it->second;
  return out;
}

void DayCache::Put(uint64_t version, int64_t zone, int64_t gap, int64_t keepFrom,
                   const std::vector<std::pair<int64_t, Warmth>>& fresh) {
  std::lock_guard lk(mu_);
  if (version != version_) return;
  if (gap != gap_) {
    // Sums made with different gaps must not mix, so every zone is dropped.
    zones_.clear();
    gap_ = gap;
  }
  auto& days = zones_[zone];
  days.erase(days.begin(), days.lower_bound(keepFrom));
  for (const auto& [day, w] : fresh)
    if (day >= keepFrom) days.insert_or_assign(day, w);
}

void DayCache::Forget() {
  std::lock_guard lk(mu_);
  ++version_;
  zones_.clear();
}

}  // namespace temps
