#pragma once
// The program's counters and latency histograms, kept in memory for GET /metrics.
// A package that observes something defines its family once (a namespace-scope
// object, which registers itself) and counts with one line where it happens;
// counting is an atomic add, plus a shared-lock lookup when the series is named by
// labels. Series are made on first use and never removed, so label values must come
// from a bounded set; a family caps them anyway (see Family).

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/text.hpp"

namespace metrics {

// A count that only goes up.
class Counter {
 public:
  void Add(std::uint64_t n = 1) noexcept { v_.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t Value() const noexcept { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> v_{0};
};

// Upper bounds, in seconds, of the latency buckets: a hub exchange on the LAN takes
// some milliseconds, one that times out 15 seconds.
inline constexpr std::array<double, 12> LatencyBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                          0.5,   1,    2.5,   5,    10,  15};

// Durations sorted into LatencyBuckets, with their sum.
class Histogram {
 public:
  void Observe(std::chrono::nanoseconds d) noexcept;

  struct Counts {
    std::array<std::uint64_t, LatencyBuckets.size() + 1> Cumulative{};  // the last one is +Inf: the count
    double SumSeconds = 0;
  };
  // Read bucket by bucket while others observe: the buckets stay consistent among
  // themselves (each cumulative count at least the one before), the sum may be a
  // moment ahead or behind.
  Counts Read() const noexcept;

 private:
  std::array<std::atomic<std::uint64_t>, LatencyBuckets.size() + 1> buckets_{};  // not cumulative
  std::atomic<std::uint64_t> sumNanos_{0};
};

// Everything a family can be asked at scrape time.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual const std::string& Name() const = 0;
  virtual void Write(Writer& w) const = 0;
};

// The families to scrape. Families register themselves when made and must live as
// long as the process (namespace-scope objects do).
class Registry {
 public:
  void Add(const Collector* c);
  // Every family, in the order of their names.
  void Write(Writer& w) const;

 private:
  mutable std::mutex mu_;  // guards families_
  std::vector<const Collector*> families_;
};

// The registry of the program's own families.
Registry& Default();

// A family of counters or histograms told apart by label values (T is Counter or
// Histogram). With more than maxSeries label sets, any new one is counted in the
// series whose every label is "other", so that a stream of odd values (commands of
// the raw action) cannot grow the output without bound.
template <class T>
class Family : public Collector {
 public:
  Family(std::string name, std::string help, std::vector<std::string> labels, std::size_t maxSeries = 64,
         Registry& r = Default())
      : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), max_(maxSeries) {
    if (labels_.empty()) only_ = &With({});  // shown from the start
    r.Add(this);
  }
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  // The series of these label values (one per label, in order); made on first use.
  T& With(std::initializer_list<std::string_view> values);
  // The one series of a family without labels, without a lookup.
  T& Only() { return *only_; }
  // Counters shown divided by this: counted in whole milliseconds, shown in
  // seconds. Set before the first scrape.
  void ShowDividedBy(double divisor) { divisor_ = divisor; }

  const std::string& Name() const override { return name_; }
  void Write(Writer& w) const override;

 private:
  struct Series {
    std::vector<std::string> Values;
    T Metric;
  };
  template <class Values>
  static std::string keyOf(const Values& values);

  std::string name_, help_;
  std::vector<std::string> labels_;
  std::size_t max_;
  double divisor_ = 1;
  T* only_ = nullptr;
  // Guards series_: shared to find a series, exclusive to add one.
  mutable std::shared_mutex mu_;
  std::map<std::string, std::unique_ptr<Series>, std::less<>> series_;  // by keyOf, so sorted by values
};

using CounterFamily = Family<Counter>;
using HistogramFamily = Family<Histogram>;

extern template class Family<Counter>;
extern template class Family<Histogram>;

// The conventional process_* families read from procRoot ("/proc" but in tests):
// CPU time, start time, resident memory and open descriptors of this process. A figure that
// cannot be read is left out.
void WriteProcess(Writer& w, const std::string& procRoot = "/proc");

}  // namespace metrics
