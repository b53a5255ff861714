/*
 * Decides what is wrong in an observation and follows it over time. Judge keeps no state: it
 * returns the symptoms found and the set of kinds it was able to judge. The tracker compares these
 * with its open alerts and its waiting symptoms, both keyed by kind and zone, and returns the
 * beginnings, reminders and ends. The set of judged kinds matters because a missing symptom means
 * recovery only if its kind could be judged.
 */
#include "alerts/rules.hpp"

#include <cmath>
#include <cstdio>

namespace alerts {

namespace {

constexpr int64_t kMinute = 60 * 1000;

// A temperature in °C, worded in the household's unit.
std::string wordedIn(double celsius, bool fahrenheit) {
  // Fahrenheit is rounded to whole degrees: 20.5 °C is 68.9 and reads as 69 °F.
  char buf[32];
  if (fahrenheit)
    std::snprintf(buf, sizeof buf, "%.0f °F", celsius * 1.8 + 32);
  else
    std::snprintf(buf, sizeof buf, "%.1f °C", celsius);
  return buf;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// Fractions of a minute count: 0.5 gives 30000 ms.
int64_t msOf(double minutes) { return static_cast<int64_t>(std::llround(minutes * kMinute)); }

}  // namespace

Findings Judge(const Observation& o, const Settings& s) {
  Findings f;
  // A rule that is off yields no symptom, though its kind may still be marked as judged.
  auto add = [&](Kind k, std::string zone, std::string text, int64_t onset, int64_t delay) {
    if (s.rule(k).On) f.Symptoms.push_back({k, std::move(zone), std::move(text), onset, delay});
  };
  f.Judged.insert(Kind::HubDown);
  f.Judged.insert(Kind::Storage);
  if (!o.HubAnswered) {
    // When the start of the failure is known it is the onset, so the delay counts from there and
    // not from the first observation judged.
    add(Kind::HubDown, "", "The hub is not answering" + (o.HubError.empty() ? "" : " (" + o.HubError + ")"),
        o.FailingSince ? o.FailingSince : o.At, msOf(s.rule(Kind::HubDown).Value[0]));
  } else {
    // Only a hub that answers says anything about its zones. While it is silent these kinds stay
    // unjudged, so open zone alerts neither end nor lose their waiting time.
    for (Kind k : {Kind::ZoneOffline, Kind::LowBattery, Kind::Frost, Kind::CannotKeepUp}) f.Judged.insert(k);
    const auto degrees = [&](double celsius) { return wordedIn(celsius, o.Fahrenheit); };
    for (const auto& z : o.Zones) {
      if (z.Offline)
        add(Kind::ZoneOffline, z.Name, z.Name + ": the thermostat is offline", 0,
            msOf(s.rule(Kind::ZoneOffline).Value[0]));
      if (z.LowBattery) add(Kind::LowBattery, z.Name, z.Name + ": the thermostat's battery is low", 0, 0);
      // An offline thermostat's last reading is old: no temperature rule judges it.
      if (z.Offline || !z.Temp) continue;
      const double frost = s.rule(Kind::Frost).Value[0];
      if (*z.Temp < frost)
        add(Kind::Frost, z.Name, z.Name + " is at " + degrees(*z.Temp) + ", below " + degrees(frost), 0, 0);
      const Rule& keep = s.rule(Kind::CannotKeepUp);
      // With a limit of 2 degrees, a target of 21 and a reading of 18.5 the gap is 2.5 and counts.
      // If the zone stops heating in one observation, the symptom is gone and the wait of Value[0]
      // hours starts over.
      if (z.Heating && z.Target && *z.Target - *z.Temp > keep.Value[1])
        add(Kind::CannotKeepUp, z.Name,
            z.Name + " cannot keep up: " + degrees(*z.Temp) + " against a target of " + degrees(*z.Target) +
                " after " + number(keep.Value[0]) + " h of heating",
            0, msOf(keep.Value[0] * 60));
    }
    if (o.HubUtc) {
      f.Judged.insert(Kind::HubClock);
      // HubUtc is in seconds and At in milliseconds. With a limit of 5 minutes, or 300 seconds, a
      // difference of -420 reads as 7 min behind.
      const double off = *o.HubUtc - static_cast<double>(o.At) / 1000;
      const double limit = s.rule(Kind::HubClock).Value[0] * 60;
      if (std::fabs(off) > limit)
        add(Kind::HubClock, "",
            "The hub's clock is " + number(std::round(std::fabs(off) / 60)) + " min " +
                (off > 0 ? "ahead of" : "behind") + " the dashboard's",
            0, 0);
    }
  }
  if (!o.StorageFaults.empty()) {
    std::string text = "Storage is failing: ";
    for (std::size_t i = 0; i < o.StorageFaults.size(); ++i) text += (i ? "; " : "") + o.StorageFaults[i];
    add(Kind::Storage, "", text, 0, 0);
  }
  return f;
}

std::string EndText(Kind k, const std::string& zone) {
  switch (k) {
    case Kind::HubDown:
      return "The hub is answering again";
    case Kind::ZoneOffline:
      return zone + ": the thermostat is back online";
    case Kind::LowBattery:
      return zone + ": the thermostat's battery is fine again";
    case Kind::Frost:
      return zone + " is above the frost limit again";
    case Kind::CannotKeepUp:
      return zone + " is keeping up again";
    case Kind::Storage:
      return "Storage is working again";
    case Kind::HubClock:
      return "The hub's clock agrees with the dashboard's again";
  }
  return "Resolved";
}

// Only open alerts come back; symptoms that were still waiting out their delay start again.
void Tracker::Restore(const std::vector<Alert>& open) {
  for (const auto& a : open)
    if (a.Open()) open_[{a.kind, a.Zone}] = a;
}

// Ends are worked out first, then stale waits are dropped, then reminders and beginnings follow.
// Changes come back in that order, for the caller to store and push.
std::vector<Tracker::Change> Tracker::Step(const Findings& f, const Settings& s, int64_t now) {
  std::vector<Change> out;
  // The pointers lead into f, which outlives this call. Symptoms with the same kind and zone name
  // share one entry, and the last one wins.
  std::map<Key, const Symptom*> found;
  for (const auto& sym : f.Symptoms) found[{sym.kind, sym.Zone}] = &sym;

  // Ends: open alerts whose kind was judged and not found, or whose rule is off.
  for (auto it = open_.begin(); it != open_.end();) {
    const Kind k = it->first.first;
    const bool off = !s.rule(k).On;
    // Switching a rule off ends its alerts even when the kind was not judged this time.
    if (off || (f.Judged.count(k) && !found.count(it->first))) {
      Alert a = it->second;
      a.Until = now;
      a.Text = EndText(k, a.Zone);
      out.push_back({it->first, Push{a, "end"}});
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  // Symptoms no longer there start their wait anew next time.
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A wait also survives when its kind could not be judged, since nothing shows that the symptom
    // has gone.
    const bool keep = found.count(it->first) || !f.Judged.count(it->first.first);
    it = keep ? std::next(it) : pending_.erase(it);
  }
  // 1.5 hours gives 5400000 ms; 0 turns reminders off.
  const int64_t remind = static_cast<int64_t>(s.ReminderHours * 3600 * 1000);
  for (const auto& [key, sym] : found) {
    if (auto it = open_.find(key); it != open_.end()) {
      Alert& a = it->second;
      // The text follows the latest reading, so a reminder tells the present state and not the one
      // at the beginning.
      a.Text = sym->Text;
      if (remind > 0 && now - a.Pushed >= remind) {
        a.Pushed = now;
        out.push_back({key, Push{a, "begin", true}});
      }
      continue;
    }
    // The observation's own onset, else the first time the tracker saw it.
    const int64_t seen = sym->Onset ? sym->Onset : pending_.try_emplace(key, now).first->second;
    // With a delay of 10 minutes and a symptom first seen at 12:00, nothing happens at 12:09; at
    // 12:10 the alert opens, with 12:00 as its start. A delay of 0 opens it at once.
    if (now - seen < sym->Delay) continue;
    pending_.erase(key);
    Alert a;
    a.kind = key.first;
    a.Zone = key.second;
    a.Since = seen;
    a.Text = sym->Text;
    a.Pushed = now;
    // The id is still 0 here; the caller assigns one and hands it back through SetId.
    open_[key] = a;
    out.push_back({key, Push{a, "begin"}});
  }
  return out;
}

void Tracker::SetId(const Key& k, int64_t id) {
  if (auto it = open_.find(k); it != open_.end()) it->second.Id = id;
}

// The map is keyed by kind and zone, so the id has to be searched for; an alert that has already
// ended gives false.
bool Tracker::Acknowledge(int64_t id) {
  for (auto& [k, a] : open_)
    if (a.Id == id) {
      a.Acknowledged = true;
      return true;
    }
  return false;
}

std::vector<Alert> Tracker::OpenAlerts() const {
  std::vector<Alert> v;
  for (const auto& [k, a] : open_) v.push_back(a);
  return v;
}

}  // namespace alerts
