// Time passing in the simulated house: room temperatures follow a simple heat
// balance (radiator power against losses to an outdoor temperature that swings
// over the day), thermostats switch with their differential, holds and holidays
// run out, thermostats drop out and re-join, and readings are sampled.
//
// Thermal time runs faster than the clock: one RECENT_TEMPS sample (a real
// thermostat's 15 minutes) is taken every sampleSecs real seconds, and the heat
// balance advances 15 minutes per sample, so the chart looks like a day's.

#include <algorithm>
#include <cmath>

#include "house.hpp"

namespace sim {

namespace {

constexpr double pi = 3.14159265358979323846;

bool holidayActive(const House& h, double utc) {
  return h.holidayStart != 0 && utc >= static_cast<double>(h.holidayStart) &&
         utc < static_cast<double>(h.holidayEnd);
}

double outdoor(int64_t local) {
  const double hour = static_cast<double>(((local % 86400) + 86400) % 86400) / 3600.0;
  return 7 + 4 * std::sin(2 * pi * (hour - 9) / 24);
}

// What the thermostat regulates to now.
double controlTarget(House& h, Zone& z, int64_t local, double utc) {
  z.preheat = false;
  if (z.standby || h.away || holidayActive(h, utc)) return z.frostTemp;
  if (z.hold) return z.holdTemp;
  const double target = ProgramTarget(h, z, local);
  const LevelNow lv = CurrentLevel(z.comfort, h.format, local);
  if (z.maxPreheat > 0 && lv.minutesToNext > 0 && lv.nextTemp > target && z.temp < lv.nextTemp) {
    const double hoursNeeded = (lv.nextTemp - z.temp) / std::max(z.power - 1, 0.5);
    if (lv.minutesToNext / 60.0 <= std::min(hoursNeeded, z.maxPreheat)) {
      z.preheat = true;
      return lv.nextTemp;
    }
  }
  return target;
}

void stepZone(House& h, Zone& z, int64_t local, double utc, double hours) {
  const double target = controlTarget(h, z, local, utc);
  const double diff = std::max(z.diff, 0.3);
  if (!z.heating && z.temp < target - diff / 2) z.heating = true;
  if (z.heating && z.temp >= target + 0.2) z.heating = false;
  const double loss = (z.temp - outdoor(local)) / z.tauHours * (z.windowOpen ? 3 : 1);
  std::normal_distribution<double> noise(0, 0.01);
  z.temp += ((z.heating ? z.power : 0) - loss) * hours + noise(h.rng);
  z.temp = std::clamp(z.temp, -5.0, 40.0);
}

double reading(const Zone& z) { return std::round(z.temp * 10) / 10; }

}  // namespace

double ProgramTarget(House& h, Zone& z, int64_t local) {
  const LevelNow lv = CurrentLevel(z.comfort, h.format, local);
  if (lv.level == 0) return z.manualTarget;
  if (z.overrideLevel && *z.overrideLevel == lv.key) return z.manualTarget;
  z.overrideLevel.reset();  // a SET_TEMP lasts until the next level begins
  return lv.temp;
}

void Rejoin(Zone& z) { z.recent.assign(RecentSamples, 0.0); }

void Advance(House& h) {
  const auto now = std::chrono::steady_clock::now();
  double dt = std::chrono::duration<double>(now - h.lastAdvance).count();
  h.lastAdvance = now;
  dt = std::clamp(dt, 0.0, 3600.0);
  const double utc = HubUtc(h);
  const int64_t local = HubLocal(h, static_cast<int64_t>(utc));

  // Without its time service the hub's clock slowly runs ahead (about 2 s an hour).
  if (!h.ntp) h.clockOffset += dt * 0.0005;

  if (h.holidayEnd != 0 && utc >= static_cast<double>(h.holidayEnd)) h.holidayStart = h.holidayEnd = 0;

  std::uniform_real_distribution<double> unit(0, 1);
  for (auto& z : h.zones) {
    if (z.hold && utc >= static_cast<double>(z.holdUntil)) z.hold = false;
    if (z.offlineUntil != 0 && !z.forcedOffline && utc >= static_cast<double>(z.offlineUntil)) {
      z.offlineUntil = 0;
      Rejoin(z);
    }
    if (z.offlineUntil == 0 && h.opt.flakyPerHour > 0 && unit(h.rng) < h.opt.flakyPerHour * dt / 3600) {
      std::uniform_int_distribution<int> minutes(2, 10);
      z.offlineUntil = static_cast<int64_t>(utc) + 60 * minutes(h.rng);
    }
  }

  const double thermalHours = dt * (0.25 / h.opt.sampleSecs);
  const int steps = std::max(1, static_cast<int>(std::ceil(thermalHours * 60)));
  for (auto& z : h.zones)
    for (int i = 0; i < steps; ++i) stepZone(h, z, local, utc, thermalHours / steps);

  h.sampleDue -= dt;
  for (int n = 0; h.sampleDue <= 0 && n < static_cast<int>(RecentSamples); ++n) {
    for (auto& z : h.zones) {
      if (z.offlineUntil != 0) continue;  // the hub hears nothing from it
      z.recent.push_back(reading(z));
      while (z.recent.size() > RecentSamples) z.recent.pop_front();
    }
    h.sampleDue += h.opt.sampleSecs;
  }
  if (h.sampleDue <= 0) h.sampleDue = h.opt.sampleSecs;
}

// Plays the last 24 hours so that a new house has a day of readings behind it.
void Prefill(House& h) {
  const double utc = HubUtc(h);
  const int64_t now = HubLocal(h, static_cast<int64_t>(utc));
  for (auto& z : h.zones) {
    z.recent.clear();
    for (std::size_t i = 0; i < RecentSamples; ++i) {
      const int64_t local = now - static_cast<int64_t>(RecentSamples - 1 - i) * 900;
      for (int m = 0; m < 15; ++m) stepZone(h, z, local + m * 60, utc, 1.0 / 60);
      z.recent.push_back(reading(z));
    }
  }
}

}  // namespace sim
