/*
 * Keeps counts and durations in atomics and writes them out at a scrape. Family::With finds or
 * makes a series under the family's lock and returns a reference to its metric, which the caller
 * then updates without that lock. A scrape enters at Registry::Write, which has the families write
 * themselves in turn while updates go on.
 */
#include "metrics/metrics.hpp"

#include <algorithm>

namespace metrics {

void Histogram::Observe(std::chrono::nanoseconds d) noexcept {
  const double seconds = std::chrono::duration<double>(d).count();
  // Bounds are inclusive: 0.005 s lands in bucket 0, 0.03 s in bucket 3 (up to 0.05), and 20 s
  // passes all twelve into the extra last one.
  std::size_t i = 0;
  while (i < LatencyBuckets.size() && seconds > LatencyBuckets[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds nothing; cast to unsigned it would wrap to a huge sum.
  sumNanos_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0)),
                      std::memory_order_relaxed);
}

Histogram::Counts Histogram::Read() const noexcept {
  Counts c;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    total += buckets_[i].load(std::memory_order_relaxed);
    c.Cumulative[i] = total;
  }
  c.SumSeconds = static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9;
  return c;
}

void Registry::Add(const Collector* c) {
  std::lock_guard lk(mu_);
  families_.push_back(c);
}

void Registry::Write(Writer& w) const {
  std::vector<const Collector*> families;
  {
    // Only the pointers are copied under the lock, so Add need not wait for the output.
    std::lock_guard lk(mu_);
    families = families_;
  }
  std::sort(families.begin(), families.end(),
            [](const Collector* a, const Collector* b) { return a->Name() < b->Name(); });
  for (const Collector* f : families) f->Write(w);
}

Registry& Default() {
  static Registry r;  // made on first use: families register during static initialisation
  return r;
}

template <class T>
template <class Values>
std::string Family<T>::keyOf(const Values& values) {
  // Each value with its length first, so that no two lists share a key.
  std::string key;
  // "a", "bc" gives "1:a2:bc" and "ab", "c" gives "2:ab1:c"; simply joined, both would be "abc".
  for (std::string_view v : values) {
    key += std::to_string(v.size());
    key += ':';
    key += v;
  }
  return key;
}

template <class T>
T& Family<T>::With(std::initializer_list<std::string_view> values) {
  std::string key = keyOf(values);
  {
    std::shared_lock lk(mu_);
    if (auto it = series_.find(key); it != series_.end()) return it->second->Metric;
  }
  std::unique_lock lk(mu_);
  std::vector<std::string> named(values.begin(), values.end());
  // Checked again because another thread may have added the series between the two locks. The
  // "other" series comes on top of the cap: 64 allows 65.
  if (!series_.contains(key) && series_.size() >= max_) {
    std::fill(named.begin(), named.end(), "other");
    key = keyOf(named);
  }
  auto& s = series_[key];
  if (!s) {
    s = std::make_unique<Series>();
    s->Values = std::move(named);
    // Write reads one value per label, so a short list is padded with empty texts.
    s->Values.resize(labels_.size());
  }
  return s->Metric;
}

template <class T>
void Family<T>::Write(Writer& w) const {
  std::shared_lock lk(mu_);
  std::vector<Label> labels;
  if constexpr (std::is_same_v<T, Counter>) {
    w.Head(name_, "counter", help_);
    for (const auto& [key, s] : series_) {
      labels.clear();
      for (std::size_t i = 0; i < labels_.size(); ++i) labels.emplace_back(labels_[i], s->Values[i]);
      // With a divisor of 1000, a count of 1500 shows as 1.5.
      w.Sample(name_, labels, static_cast<double>(s->Metric.Value()) / divisor_);
    }
  } else {
    w.Head(name_, "histogram", help_);
    const std::string bucket = name_ + "_bucket", sum = name_ + "_sum", count = name_ + "_count";
    for (const auto& [key, s] : series_) {
      const Histogram::Counts c = s->Metric.Read();
      labels.clear();
      for (std::size_t i = 0; i < labels_.size(); ++i) labels.emplace_back(labels_[i], s->Values[i]);
      for (std::size_t i = 0; i <= LatencyBuckets.size(); ++i) {
        const std::string le = i < LatencyBuckets.size() ? FormatValue(LatencyBuckets[i]) : "+Inf";
        labels.emplace_back("le", le);
        w.Sample(bucket, labels, static_cast<double>(c.Cumulative[i]));
        // The sum and count samples below carry no "le" label.
        labels.pop_back();
      }
      w.Sample(sum, labels, c.SumSeconds);
      w.Sample(count, labels, static_cast<double>(c.Cumulative.back()));
    }
  }
}

template class Family<Counter>;
template class Family<Histogram>;

}  // namespace metrics
