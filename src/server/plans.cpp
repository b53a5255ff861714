/*
 * Works out each zone's plan from a status collection and keeps the result as finished JSON.
 * update reads the raw replies, asks the hub for the comfort levels when they are due, goes
 * through the devices and then publishes; latest hands out a copy. The mutex guards only latest_:
 * the levels, their read time and the hold ends carry over from one update to the next without it,
 * so calls of update must not overlap.
 */
#include "server/plans.hpp"

#include <cstdio>
#include <cstdlib>

#include "hub/hub.hpp"
#include "plan/plan.hpp"

namespace server {

namespace {

using jsonc::Json;

template <class T>
T member(const Json& obj, std::string_view name, T fallback) {
  return hub::Member<T>(obj, name).value_or(fallback);
}

// Minutes of "h:mm"; 0 when malformed.
int holdMinutes(const Json& device) {
  const std::string t = member<std::string>(device, "HOLD_TIME", "");
  unsigned h = 0, m = 0;
  char end = 0;
  // The extra %c catches trailing characters: "1:30" converts two values and gives 90, while
  // "1:30x" converts three and gives 0. The limit on h keeps the product small: 9999:59 is 599999
  // minutes.
  if (std::sscanf(t.c_str(), "%u:%u%c", &h, &m, &end) != 2 || m > 59 || h > 9999) return 0;
  return static_cast<int>(h * 60 + m);
}

const Json& value(const StatusResult& s, std::string_view key) {
  for (std::size_t i = 0; i < statusCommands.size(); ++i)
    if (key == statusCommands[i].Key) return s.Values[i];
  // Static, so that the reference returned for an unknown key stays valid; otherwise the result
  // lives as long as s.
  static const Json none;
  return none;
}

}  // namespace

Plans::Plans(std::shared_ptr<hub::Hub> hub, std::chrono::milliseconds reread)
    : hub_(std::move(hub)), reread_(reread) {}

Plans::Latest Plans::latest() const {
  std::lock_guard lk(mu_);
  return latest_;
}

void Plans::update(const StatusPtr& from) {
  const StatusResult& s = *from;
  const Json& live = value(s, "live");
  const Json& system = value(s, "system");
  const Json& engineers = value(s, "engineers");
  const Json& holiday = value(s, "holiday");

  plan::Hub h;
  h.Utc = member<int64_t>(system, "UTC", static_cast<int64_t>(s.System.UTC));
  // The two replies are read a moment apart: the hub's offset from UTC is whole minutes.
  const int64_t local = member<int64_t>(live, "HUB_TIME", h.Utc);
  // Rounds to the nearest minute. Integer division cuts toward zero, so the 30 takes the sign of
  // the difference: 3598 s becomes 3628 / 60 * 60 = 3600, and -3598 s becomes -3600.
  const int64_t offset = (local - h.Utc + (local >= h.Utc ? 30 : -30)) / 60 * 60;
  h.Local = h.Utc + offset;
  h.Schedule = static_cast<plan::Format>(member<int64_t>(system, "FORMAT", 2));
  h.Away = member<bool>(live, "HUB_AWAY", false);
  if (member<bool>(holiday, "enabled", false)) {
    h.HolidayStart = member<int64_t>(holiday, "start", 0);
    h.HolidayEnd = member<int64_t>(holiday, "end", 0);
  }

  Json names = Json::array();
  const Json* devices = jsonc::Field(live, "devices");
  if (devices && devices->is_array())
    for (const auto& d : *devices) names.push_back(member<std::string>(d, "ZONE_NAME", ""));

  // Read the comfort levels when they are due.
  const std::string readFor = std::to_string(member<int64_t>(live, "TIMESTAMP_PROFILE_0", 0)) + " " +
                              std::to_string(static_cast<int>(h.Schedule)) + " " + jsonc::Write(names);
  // Due at first, when the profile's timestamp, the schedule format or the zone names change, and
  // otherwise once reread_ has passed.
  const bool due =
      readFor_.empty() || readFor != readFor_ || std::chrono::steady_clock::now() - readAt_ >= reread_;
  if (due && h.Schedule != plan::Format::NonProgrammable && !names.empty()) {
    // Sent without holding mu_, so latest does not wait for the hub. If it fails, the old levels
    // stay in use and readFor_ and readAt_ are unchanged, so the next update tries again.
    if (auto r = hub_->Send(hub::Command("GET_PROFILE_0", names)); r && r->Value.is_object()) {
      levels_ = std::move(r->Value);
      readAt_ = std::chrono::steady_clock::now();
      readFor_ = readFor;
    }
  }

  std::map<std::string, int64_t> holdEnds;
  std::vector<plan::ZonePlan> plans;
  if (devices && devices->is_array())
    for (const auto& d : *devices) {
      plan::Zone z;
      z.Name = member<std::string>(d, "ZONE_NAME", "");
      z.SetTemp = temperature(d, "SET_TEMP").value_or(0);
      z.HeatOn = member<bool>(d, "HEAT_ON", false);
      z.Standby = member<bool>(d, "STANDBY", false);
      z.Hold = member<bool>(d, "HOLD_ON", false);
      z.HoldTemp = temperature(d, "HOLD_TEMP").value_or(0);
      z.HoldMinutes = holdMinutes(d);
      if (z.Hold) {
        // The true end lies within a minute after this estimate, and so did the last.
        const int64_t estimate = h.Utc + int64_t{z.HoldMinutes} * 60;
        const auto last = holdEnds_.find(z.Name);
        // Keeps the end steady while HOLD_TIME counts whole minutes. At 1000 with "0:10" the
        // estimate is 1600; at 1050, still "0:10", it is 1650, only 50 s off, so 1600 stays. A
        // change of 90 s or more is taken as a new end.
        z.HoldEnd =
            last != holdEnds_.end() && std::abs(last->second - estimate) < 90 ? last->second : estimate;
        holdEnds[z.Name] = z.HoldEnd;
      }
      if (const Json* e = jsonc::Field(engineers, z.Name))
        z.FrostTemp = temperature(*e, "FROST_TEMP").value_or(0);
      if (const Json* l = jsonc::Field(levels_, z.Name)) z.Levels = plan::decodeWeek(*l, h.Schedule);
      plans.push_back(plan::workOut(h, z));
    }

  // Replaced whole, so a zone no longer on hold, or no longer listed, loses its remembered end.
  holdEnds_ = std::move(holdEnds);

  Json body = plan::toJson(h, plans);
  Latest next;
  next.Body = jsonc::Write(body);
  // Key is the body without "at", so two results that differ only there have equal keys.
  body.erase("at");
  next.Key = jsonc::Write(body);
  next.From = from;
  // All the work is done before the lock, which covers only the move.
  std::lock_guard lk(mu_);
  latest_ = std::move(next);
}

}  // namespace server
