#pragma once
// The simulated house behind quilmo-sim: the hub's settings, its zones with their
// thermostats, schedules and stored profiles, and the clock. One House lives on
// the simulator's single I/O thread, so it needs no lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace sim {

using Json = jsonc::Json;

inline constexpr const char* Levels[4] = {"wake", "leave", "return", "sleep"};
inline constexpr const char* Days[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                        "friday", "saturday", "sunday"};
inline constexpr std::size_t RecentSamples = 96;

// Schedule format codes as the hub reports them in FORMAT.
enum Format { NonProgrammable = 0, FiveDayTwoDay = 1, SevenDay = 2, Fixed24Hours = 4 };

struct Zone {
  int id = 0;
  std::string name;
  std::string serial;
  double temp = 19;      // air temperature, °C
  double power = 3;      // °C per hour the radiators add
  double tauHours = 12;  // heat-loss time constant
  double manualTarget = 20;
  std::optional<int64_t> overrideLevel;  // a SET_TEMP holds until this level ends
  bool heating = false;
  bool standby = false;
  bool lowBattery = false;
  bool windowOpen = false;
  bool preheat = false;
  bool hold = false;
  double holdTemp = 0;
  int64_t holdUntil = 0;  // hub UTC seconds
  bool locked = false;
  std::string pin;  // keypad PIN digits, empty until first locked
  bool timerOn = false;
  int activeProfile = 0;
  int64_t offlineUntil = 0;  // hub UTC seconds; 0 when online
  bool forcedOffline = false;
  Json comfort;  // schedule in the hub's current format
  Json timer;    // timer programme, same day shape
  // engineer settings
  double frostTemp = 12, diff = 1, outputDelay = 0, maxPreheat = 2, floorLimit = 28, userLimit = 0;
  int64_t engineersStamp = 0;
  double rocMinutes = 20;     // rate of change: minutes per degree
  std::deque<double> recent;  // last readings, oldest first, 0 = none
};

struct Profile {
  int id = 0;
  std::string name;
  Json info;
};

struct Options {
  int zones = 6;
  uint32_t seed = 1;
  int sampleSecs = 60;      // real seconds per RECENT_TEMPS sample (a thermostat's 15 min)
  double flakyPerHour = 0;  // chance per zone and hour of a short drop-out
  std::string firmware = "2218";
  // The hub's wall clock at start (--clock): the weekday (0 = Monday, -1 any) and the
  // second of the day; -1 keeps the real time.
  int startWeekday = -1;
  int startSecond = -1;
};

struct House {
  Options opt;
  std::mt19937 rng;
  std::vector<Zone> zones;
  std::vector<Profile> profiles;
  Format format = SevenDay;
  std::string unit = "C";
  double timeZone = 0;  // hours from UTC
  bool dstAuto = true;
  std::string dstRegion = "UK";
  bool ntp = true;
  double clockOffset = 0;  // hub clock minus real clock, seconds
  int64_t wallShift = 0;   // whole minutes --clock adds to the wall clock, in seconds
  bool away = false;
  int64_t holidayStart = 0, holidayEnd = 0;  // Unix seconds; 0 when none
  int channel = 11;
  int64_t stampDevices = 0, stampEngineers = 0, stampProfiles = 0, stampSystem = 0, stampTimers = 0;
  std::chrono::steady_clock::time_point lastAdvance;
  double sampleDue = 0;  // real seconds until the next RECENT_TEMPS sample
};

// A new house with opt.zones zones, 24 hours of readings already recorded.
House MakeHouse(const Options& opt);

// --- clock (clock.cpp) ---
// The hub's clock as Unix seconds.
double HubUtc(const House& h);
// The whole minutes (in seconds) to add to the hub's wall clock to put it at the
// weekday (-1 any) and second of the day asked for, the nearest such moment; like a
// time zone, it leaves the hub's UTC alone.
int64_t ShiftToWallClock(const House& h, int weekday, int second);
// Whether daylight saving time is in effect for the hub at Unix time t.
bool DstInEffect(const House& h, int64_t t);
// The hub's local wall-clock time counted as if it were UTC (HUB_TIME).
int64_t HubLocal(const House& h, int64_t utc);
// Inverse of HubLocal (for the holiday stamps written in local time).
int64_t UtcFromLocal(const House& h, int64_t local);
// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int y, unsigned m, unsigned d);
void CivilFromDays(int64_t z, int& y, unsigned& m, unsigned& d);
bool ValidDate(int y, int m, int d);
// 0 = Monday.
int Weekday(int64_t days);

// --- schedules (schedule.cpp) ---
struct LevelNow {
  int level = 0;  // 1..4, 0 when no level is set
  double temp = 20;
  int64_t key = -1;     // identifies this run of the level (day and level)
  double nextTemp = 0;  // the next level's temperature
  int64_t minutesToNext = -1;
};
Json DefaultComfort(Format f, int variant);
Json DefaultTimer(Format f);
// Days a schedule in format f holds.
std::vector<std::string> FormatDays(Format f);
// The schedule re-shaped into format f (5/2 rows become weekdays and weekend).
Json ConvertSchedule(const Json& s, Format f);
// Empty when s is a valid schedule (any day shape); otherwise why not.
std::string CheckSchedule(const Json& s);
LevelNow CurrentLevel(const Json& s, Format f, int64_t local);
std::optional<Format> ParseFormat(const std::string& s);

// --- time passing (physics.cpp) ---
// Brings temperatures, holds, holiday, drop-outs and readings up to now.
void Advance(House& h);
// The temperature the zone's program asks for now (what SET_TEMP shows).
double ProgramTarget(House& h, Zone& z, int64_t local);
// Plays the last 24 hours so that a new house has readings behind it.
void Prefill(House& h);
// Zero-fills the readings, as a thermostat that re-joins the hub reports them.
void Rejoin(Zone& z);

}  // namespace sim
