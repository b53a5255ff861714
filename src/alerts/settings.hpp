#pragma once
// The alerts' settings, as the "alerts" member of config.json holds them: each
// rule's switch and thresholds, how often an open alert is pushed again, the quiet
// hours, and where pushes go (webhooks, e-mail). Every member may be left out and
// then takes its default: every rule on with its usual thresholds, no targets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace alerts {

enum class Kind { HubDown, ZoneOffline, LowBattery, Frost, CannotKeepUp, Storage, HubClock };
inline constexpr std::size_t KindCount = 7;

// A rule's name in config.json and the API ("hubDown"), and its thresholds' names
// with their defaults; a rule has up to two thresholds ("" when it has fewer).
struct RuleInfo {
  Kind kind;
  const char* Name;
  std::array<const char*, 2> Param;
  std::array<double, 2> Default;
  bool ZoneRule;  // raised per zone
};
const std::array<RuleInfo, KindCount>& RuleTable();
const RuleInfo& Info(Kind k);
std::string_view Name(Kind k);
// The kind of a rule's name; false when there is none of that name.
bool KindOf(std::string_view name, Kind& out);

struct Rule {
  bool On = true;
  std::array<double, 2> Value{};
};

// A webhook: a URL (http or https) and the body's form.
struct Webhook {
  std::string Url;
  std::string Format = "json";  // "json": the alert as JSON; "ntfy": text body, title/priority/tags headers
  bool operator==(const Webhook&) const = default;
};

// E-mail through an SMTP server with STARTTLS; off while Url is empty.
struct Email {
  std::string Url;  // smtp://host:587 (STARTTLS required) or smtps://host:465
  std::string Username;
  std::string Password;  // never shown back, never logged
  std::string From;
  std::vector<std::string> To;
  bool Insecure = false;  // accept a server certificate that does not verify (a house server's own)
  bool operator==(const Email&) const = default;
};

struct Settings {
  std::array<Rule, KindCount> Rules;
  double ReminderHours = 12;  // 0: never reminded
  // Quiet hours in local time, minutes of the day; from == to: none.
  int QuietFrom = 0, QuietTo = 0;
  std::vector<Webhook> Webhooks;
  Email Mail;

  Settings();
  const Rule& rule(Kind k) const { return Rules[static_cast<std::size_t>(k)]; }
  // Whether the local minute of the day lies in the quiet hours.
  bool Quiet(int minuteOfDay) const;
};

// The settings of config.json's member (null or not an object: the defaults).
// Members of the wrong type or out of range keep their defaults.
Settings Decode(const jsonc::Json& j);
// The whole settings, secrets included: what config.json keeps.
jsonc::Json Encode(const Settings& s);
// What the page is shown: the same with the password and the tokens in URLs masked.
jsonc::Json Shown(const Settings& s);
// Settings posted by the page over the current ones: a URL or password sent back as
// it was shown stands for the current secret.
Settings Merge(const jsonc::Json& posted, const Settings& current);
// Why the settings cannot be used (a webhook that is not http or https, an unknown
// format), or "".
std::string Problem(const Settings& s);

// A URL with its secrets hidden: the password of its user part, its query's values
// and long path segments (tokens) shortened. Used wherever a URL is shown or logged.
std::string MaskUrl(std::string_view url);
inline constexpr std::string_view MaskedPassword = "********";

}  // namespace alerts
