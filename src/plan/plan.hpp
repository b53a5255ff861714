#pragma once
// What each zone is doing, why, until when and what comes next, worked out from
// the hub's state, its clock and each zone's comfort levels. Pure: no hub, no clock
// of this machine; every time is the hub's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace plan {

// The hub's schedule formats by the number its system reply gives.
enum class Format { NonProgrammable = 0, FiveDayTwoDay = 1, SevenDay = 2, Fixed24Hours = 4 };

// One comfort level of a day: from Minute (since local midnight) the zone keeps Temp.
struct Level {
  int Minute = 0;
  double Temp = 0;
  std::string Name;  // "wake", "leave", "return", "sleep"
};

// The levels of every day, Monday first, each day sorted by time; a day the format
// does not hold already carries the day that governs it.
using Week = std::array<std::vector<Level>, 7>;

// A zone's comfort levels as the hub sends them (an object keyed by day name, each
// day an object of levels [time "HH:MM", temperature, ...], "24:00" for a level that
// is off), spread over the week as the format reads them.
Week decodeWeek(const jsonc::Json& comfort, Format f);

struct Zone {
  std::string Name;
  double SetTemp = 0;    // what the hub reports it regulates to now
  double FrostTemp = 0;  // kept in standby, away and on holiday
  bool HeatOn = false;
  bool Standby = false;
  bool Hold = false;
  double HoldTemp = 0;
  int HoldMinutes = 0;  // what is left of the hold
  int64_t HoldEnd = 0;  // when it ends, Unix seconds, when known better; else now and HoldMinutes
  Week Levels;
};

struct Hub {
  int64_t Utc = 0;    // the hub's clock, Unix seconds
  int64_t Local = 0;  // the same instant on the hub's wall clock (time zone and daylight saving applied)
  Format Schedule = Format::SevenDay;
  bool Away = false;
  int64_t HolidayStart = 0;  // Unix seconds; 0 when no holiday is set
  int64_t HolidayEnd = 0;
};

struct Change {
  int64_t At = 0;  // Unix ms
  double Temp = 0;
};

struct ZonePlan {
  std::string Zone;
  std::string Reason;  // "schedule", "hold", "standby", "away", "holiday", "manual"
  double Target = 0;
  std::optional<int64_t> Until;  // Unix ms
  std::optional<Change> Next;
  std::string Words;  // as a household reads it
};

ZonePlan workOut(const Hub& hub, const Zone& zone);

// A holiday set on the hub that has not ended: {"start", "end" (Unix ms), "underWay",
// "words": "Holiday from Sat 2 Jan to Sun 3 Jan" or "Holiday until Sun 3 Jan"}; null
// when there is none.
jsonc::Json holidayJson(const Hub& hub);

// {"at": hub time in Unix ms, "utcOffset": minutes, "holiday": holidayJson, "zones": [{"zone", "reason",
// "target", "until", "next": {"at", "target"} or null, "words"}...]}.
jsonc::Json toJson(const Hub& hub, const std::vector<ZonePlan>& plans);

}  // namespace plan
