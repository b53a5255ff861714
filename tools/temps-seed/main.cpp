// temps-seed: fills a data folder's temps.db with days of made-up but plausible
// zone temperatures, for demos, screenshots and the browser tests of the long
// chart ranges (the dashboard itself adds only one sample a minute).
//
//   temps-seed --db DIR/temps.db --zone NAME=DEVICE_ID [--zone ...]
//              [--days N] [--step MINUTES] [--end UNIX_MS] [--seed N]
//
// Every zone gets one sample per step from `end` minus N days up to `end` (default
// now), then the store's roll-up runs to the end so the quarters are ready at once.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "temps/temps.hpp"

namespace {

struct Zone {
  std::string Name;
  int64_t Device = 0;
  double Temp = 18;
  bool Heating = false;
};

struct Args {
  std::string DB;
  std::vector<Zone> Zones;
  int Days = 30;
  int StepMin = 15;
  int64_t End = 0;
  unsigned Seed = 1;
};

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kDayMs = 86400000;

bool number(std::string_view s, int64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

int usage(const char* why) {
  std::fprintf(stderr,
               "temps-seed: %s\nusage: temps-seed --db PATH --zone NAME=ID [--zone ...] [--days N] "
               "[--step MINUTES] [--end UNIX_MS] [--seed N]\n",
               why);
  return 2;
}

// The comfort target of a zone at a local-looking hour: warm mornings and evenings.
double targetAt(int64_t t, std::size_t zone) {
  const int64_t minute = (t % kDayMs) / kMinuteMs;
  const bool comfort =
      (minute >= 6 * 60 + 30 && minute < 9 * 60) || (minute >= 17 * 60 && minute < 22 * 60 + 30);
  return comfort ? 20.5 + 0.5 * static_cast<double>(zone % 3) : 16.0;
}

// The weather: colder in winter and at night.
double outsideAt(int64_t t) {
  const double year = 2 * std::numbers::pi * static_cast<double>(t % (365 * kDayMs)) / (365.0 * kDayMs);
  const double day = 2 * std::numbers::pi * static_cast<double>(t % kDayMs) / kDayMs;
  return 9 + 7 * std::cos(year - 3.5) - 3 * std::cos(day - 0.6);
}

}  // namespace

int main(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; i++) {
    std::string_view k = argv[i];
    if (i + 1 >= argc) return usage("a value is missing");
    std::string_view v = argv[++i];
    int64_t n = 0;
    if (k == "--db") {
      a.DB = v;
    } else if (k == "--zone") {
      auto eq = v.rfind('=');
      if (eq == std::string_view::npos || eq == 0 || !number(v.substr(eq + 1), n)) return usage("bad --zone");
      a.Zones.push_back({std::string(v.substr(0, eq)), n});
    } else if (k == "--days" && number(v, n) && n > 0 && n <= 3660) {
      a.Days = static_cast<int>(n);
    } else if (k == "--step" && number(v, n) && n > 0 && n <= 1440) {
      a.StepMin = static_cast<int>(n);
    } else if (k == "--end" && number(v, n) && n > 0) {
      a.End = n;
    } else if (k == "--seed" && number(v, n)) {
      a.Seed = static_cast<unsigned>(n);
    } else {
      return usage("bad argument");
    }
  }
  if (a.DB.empty() || a.Zones.empty()) return usage("--db and at least one --zone are needed");
  const int64_t end = a.End ? a.End : common::UnixMillisNow();
  const int64_t step = a.StepMin * kMinuteMs;

  temps::Options opt;
  opt.KeepYears = a.Days / 365 + 2;
  auto store = temps::Store::Open(a.DB, opt);
  if (!store) {
    std::fprintf(stderr, "temps-seed: %s\n", store.error().Message().c_str());
    return 1;
  }
  std::mt19937 rng(a.Seed);
  std::normal_distribution<double> noise(0, 0.05);
  for (std::size_t z = 0; z < a.Zones.size(); z++) a.Zones[z].Temp = 17 + static_cast<double>(z % 4);

  std::vector<temps::Sample> samples(a.Zones.size());
  int64_t count = 0;
  for (int64_t t = (end - a.Days * kDayMs) / step * step; t <= end; t += step) {
    const double outside = outsideAt(t);
    for (std::size_t z = 0; z < a.Zones.size(); z++) {
      Zone& zone = a.Zones[z];
      const double target = targetAt(t, z);
      // A thermostat with a switching differential of 0.3°, a house that loses heat
      // to the weather and a boiler that gains about 1.5° an hour.
      if (zone.Temp < target - 0.3) zone.Heating = true;
      if (zone.Temp > target + 0.3) zone.Heating = false;
      const double hours = static_cast<double>(step) / 3600000.0;
      zone.Temp += hours * ((zone.Heating ? 1.5 : 0) - 0.08 * (zone.Temp - outside)) + noise(rng);
      samples[z] = temps::Sample{.DeviceID = zone.Device,
                                 .Zone = zone.Name,
                                 .Temperature = std::round(zone.Temp * 10) / 10,
                                 .Target = target,
                                 .Heating = zone.Heating};
    }
    if (auto e = (*store)->Record(t, samples)) {
      std::fprintf(stderr, "temps-seed: %s\n", e.Message().c_str());
      return 1;
    }
    count++;
  }
  for (;;) {
    auto more = (*store)->RollUp(end + step, std::chrono::seconds(5));
    if (!more) {
      std::fprintf(stderr, "temps-seed: %s\n", more.error().Message().c_str());
      return 1;
    }
    if (!*more) break;
  }
  std::printf("temps-seed: %lld polls of %zu zones over %d days\n", static_cast<long long>(count),
              a.Zones.size(), a.Days);
  return 0;
}
