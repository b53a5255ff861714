// The house the simulator starts with: named zones (a space, an ampersand, an
// apostrophe and a non-ASCII letter among the names, as real houses have), each
// with its own schedule, engineer settings and serial; two stored profiles, one
// in each schedule shape; a day of readings already recorded.

#include "house.hpp"

#include <cmath>
#include <cstdio>

namespace sim {

namespace {

const char* const zoneNames[] = {"Living Room",  "Kitchen & Dining", "Café",    "Main Bedroom", "Bathroom",
                                 "Study",        "Mia's Room",       "Hallway", "Guest Room",   "Utility",
                                 "Conservatory", "Landing"};

std::string serial(std::mt19937& rng) {
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::string s = "0017880";
  char buf[4];
  for (int i = 0; i < 5; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", byte(rng));
    s += buf;
  }
  return s;
}

}  // namespace

House MakeHouse(const Options& opt) {
  House h;
  h.opt = opt;
  h.rng.seed(opt.seed);
  h.lastAdvance = std::chrono::steady_clock::now();
  h.sampleDue = opt.sampleSecs;
  if (opt.startSecond >= 0) h.wallShift = ShiftToWallClock(h, opt.startWeekday, opt.startSecond);
  const int64_t now = static_cast<int64_t>(HubUtc(h));
  h.stampDevices = now - 86400 * 3;
  h.stampEngineers = now - 86400 * 2;
  h.stampProfiles = now - 3600 * 5;
  h.stampSystem = now - 3600 * 26;
  h.stampTimers = now - 86400 * 4;

  h.profiles.push_back({1, "Winter 7 day", DefaultComfort(SevenDay, 1)});
  h.profiles.push_back({2, "Working week", DefaultComfort(FiveDayTwoDay, 0)});

  std::uniform_real_distribution<double> start(16.5, 20), power(2.5, 4), tau(9, 16), roc(12, 35);
  const int n = opt.zones;
  for (int i = 0; i < n; ++i) {
    Zone z;
    z.id = i + 1;
    z.name = i < static_cast<int>(std::size(zoneNames)) ? zoneNames[i] : "Zone " + std::to_string(i + 1);
    z.serial = serial(h.rng);
    z.temp = start(h.rng);
    z.power = power(h.rng);
    z.tauHours = tau(h.rng);
    z.rocMinutes = std::round(roc(h.rng));
    z.comfort = DefaultComfort(h.format, i);
    z.timer = DefaultTimer(h.format);
    z.engineersStamp = h.stampEngineers;
    if (i == 1) {  // one zone follows a stored profile
      z.activeProfile = 2;
      z.comfort = ConvertSchedule(h.profiles[1].info, h.format);
    }
    if (i == 2) z.floorLimit = 27;  // an underfloor zone
    if (i == 4) {
      z.locked = true;
      z.pin = "2580";
    }
    if (i == 5) z.standby = true;
    if (i == n - 1 && n >= 3) z.lowBattery = true;
    h.zones.push_back(std::move(z));
  }
  Prefill(h);
  return h;
}

}  // namespace sim
