/*
 * Converts the alert settings between JSON and the Settings struct, with one table of rules
 * driving both directions. Reading is lenient: it begins with the defaults and takes over each
 * member that has a usable value. Writing has one routine with a switch for hiding secrets, so the
 * stored and the displayed form share a layout. Merge needs the current settings to put hidden
 * values back, and Problem is the strict check that decoding leaves out.
 */
#include "alerts/settings.hpp"

#include <cmath>
#include <cstdio>

namespace alerts {

namespace {

using jsonc::Json;

// "HH:MM" as minutes of the day; -1 when malformed.
int minuteOf(const Json* v) {
  if (!v || !v->is_string()) return -1;
  const std::string t = v->get<std::string>();
  unsigned h = 0, m = 0;
  char end = 0;
  // Exactly five characters, so "7:30" fails. The trailing %c must stay unmatched: "1:234" fills
  // all three fields, sscanf returns 3 and the text is refused.
  if (t.size() != 5 || std::sscanf(t.c_str(), "%2u:%2u%c", &h, &m, &end) != 2 || h > 23 || m > 59) return -1;
  return static_cast<int>(h * 60 + m);
}

std::string clockText(int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minute / 60 % 24, minute % 60);
  return buf;
}

void setText(const Json& obj, std::string_view key, std::string& field) {
  const Json* v = jsonc::Field(obj, key);
  if (v && v->is_string()) field = v->get<std::string>();
}

// A finite number from 0 to limit.
void setNumber(const Json& obj, std::string_view key, double& field, double limit) {
  const Json* v = jsonc::Field(obj, key);
  if (v && v->is_number()) {
    const double d = v->get<double>();
    // A refused number is not clamped to the range; the field keeps what it held, which in Decode
    // is the default.
    if (std::isfinite(d) && d >= 0 && d <= limit) field = d;
  }
}

bool isSecretSegment(std::string_view seg) { return seg.size() >= 16; }

}  // namespace

// The rows must stand in the order of the Kind enumerators, since Info uses the enumerator's value
// as the index without looking at the row's kind. An empty threshold name marks an unused slot,
// neither read nor written.
const std::array<RuleInfo, KindCount>& RuleTable() {
  static const std::array<RuleInfo, KindCount> table = {{
      {Kind::HubDown, "hubDown", {"minutes", ""}, {10, 0}, false},
      {Kind::ZoneOffline, "zoneOffline", {"minutes", ""}, {30, 0}, true},
      {Kind::LowBattery, "lowBattery", {"", ""}, {0, 0}, true},
      {Kind::Frost, "frost", {"belowC", ""}, {7, 0}, true},
      {Kind::CannotKeepUp, "cannotKeepUp", {"hours", "belowTargetC"}, {3, 2}, true},
      {Kind::Storage, "storage", {"", ""}, {0, 0}, false},
      {Kind::HubClock, "hubClock", {"minutes", ""}, {5, 0}, false},
  }};
  return table;
}

const RuleInfo& Info(Kind k) { return RuleTable()[static_cast<std::size_t>(k)]; }

std::string_view Name(Kind k) { return Info(k).Name; }

bool KindOf(std::string_view name, Kind& out) {
  for (const auto& r : RuleTable())
    if (name == r.Name) {
      out = r.kind;
      return true;
    }
  return false;
}

Settings::Settings() {
  for (const auto& r : RuleTable()) Rules[static_cast<std::size_t>(r.kind)].Value = r.Default;
}

// The first minute is quiet, the last is not. From 22:00 to 07:00 (1320 to 420), minute 1380
// passes the first test of the last line and 300 the second, while 420 is outside.
bool Settings::Quiet(int m) const {
  if (QuietFrom == QuietTo) return false;
  if (QuietFrom < QuietTo) return m >= QuietFrom && m < QuietTo;
  return m >= QuietFrom || m < QuietTo;  // over midnight
}

Settings Decode(const Json& j) {
  Settings s;
  if (!j.is_object()) return s;
  if (const Json* rules = jsonc::Field(j, "rules"); rules && rules->is_object())
    for (const auto& info : RuleTable()) {
      const Json* r = jsonc::Field(*rules, info.Name);
      if (!r || !r->is_object()) continue;
      Rule& rule = s.Rules[static_cast<std::size_t>(info.kind)];
      if (const Json* on = jsonc::Field(*r, "on"); on && on->is_boolean()) rule.On = on->get<bool>();
      for (std::size_t i = 0; i < 2; ++i)
        if (*info.Param[i]) setNumber(*r, info.Param[i], rule.Value[i], 100000);
    }
  setNumber(j, "reminderHours", s.ReminderHours, 24 * 365);
  if (const Json* q = jsonc::Field(j, "quietHours"); q && q->is_object()) {
    const int from = minuteOf(jsonc::Field(*q, "from")), to = minuteOf(jsonc::Field(*q, "to"));
    // Both ends are needed: with one malformed, neither is taken and there are no quiet hours.
    if (from >= 0 && to >= 0) s.QuietFrom = from, s.QuietTo = to;
  }
  if (const Json* hooks = jsonc::Field(j, "webhooks"); hooks && hooks->is_array())
    for (const auto& h : *hooks) {
      if (!h.is_object()) continue;
      Webhook w;
      setText(h, "url", w.Url);
      setText(h, "format", w.Format);
      // An entry without a URL is dropped, but an unknown format is kept, so that Problem can
      // report it.
      if (!w.Url.empty()) s.Webhooks.push_back(std::move(w));
    }
  if (const Json* m = jsonc::Field(j, "email"); m && m->is_object()) {
    setText(*m, "url", s.Mail.Url);
    setText(*m, "username", s.Mail.Username);
    setText(*m, "password", s.Mail.Password);
    setText(*m, "from", s.Mail.From);
    if (const Json* to = jsonc::Field(*m, "to"); to && to->is_array())
      for (const auto& t : *to)
        if (t.is_string() && !t.get<std::string>().empty()) s.Mail.To.push_back(t.get<std::string>());
    if (const Json* v = jsonc::Field(*m, "insecure"); v && v->is_boolean()) s.Mail.Insecure = v->get<bool>();
  }
  return s;
}

namespace {

Json encode(const Settings& s, bool masked) {
  Json j = Json::object();
  Json rules = Json::object();
  for (const auto& info : RuleTable()) {
    const Rule& r = s.rule(info.kind);
    Json o = Json::object();
    o["on"] = r.On;
    for (std::size_t i = 0; i < 2; ++i)
      if (*info.Param[i]) o[info.Param[i]] = r.Value[i];
    rules[info.Name] = std::move(o);
  }
  j["rules"] = std::move(rules);
  j["reminderHours"] = s.ReminderHours;
  // Equal ends mean no quiet hours whatever the minute; Decode reads the null back as 0 and 0,
  // which means the same.
  if (s.QuietFrom != s.QuietTo)
    j["quietHours"] = Json{{"from", clockText(s.QuietFrom)}, {"to", clockText(s.QuietTo)}};
  else
    j["quietHours"] = nullptr;
  Json hooks = Json::array();
  for (const auto& w : s.Webhooks)
    hooks.push_back(Json{{"url", masked ? MaskUrl(w.Url) : w.Url}, {"format", w.Format}});
  j["webhooks"] = std::move(hooks);
  // With no server URL the displayed form gets null, while the stored form still keeps the user
  // name, recipients and the rest.
  if (!s.Mail.Url.empty() || !masked) {
    Json m = Json::object();
    m["url"] = masked ? MaskUrl(s.Mail.Url) : s.Mail.Url;
    m["username"] = s.Mail.Username;
    // An empty password stays empty even when masked, so the display can tell unset from hidden.
    m["password"] = masked && !s.Mail.Password.empty() ? std::string(MaskedPassword) : s.Mail.Password;
    m["from"] = s.Mail.From;
    m["to"] = s.Mail.To;
    m["insecure"] = s.Mail.Insecure;
    j["email"] = std::move(m);
  } else {
    j["email"] = nullptr;
  }
  return j;
}

}  // namespace

Json Encode(const Settings& s) { return encode(s, false); }

Json Shown(const Settings& s) { return encode(s, true); }

// Starts from the posted settings alone: a member left out falls back to its default, not to the
// current value. Only masked URLs and the masked password are filled in from current.
Settings Merge(const Json& posted, const Settings& current) {
  Settings next = Decode(posted);
  // Matched by masked form, not by position, so a webhook still finds its URL after others were
  // moved or removed.
  for (auto& w : next.Webhooks)
    for (const auto& old : current.Webhooks)
      if (w.Url == MaskUrl(old.Url)) {
        w.Url = old.Url;
        break;
      }
  if (!next.Mail.Url.empty() && next.Mail.Url == MaskUrl(current.Mail.Url)) next.Mail.Url = current.Mail.Url;
  // An empty posted password is not the mask, so it replaces the current one and clears it.
  if (next.Mail.Password == MaskedPassword) next.Mail.Password = current.Mail.Password;
  return next;
}

std::string Problem(const Settings& s) {
  for (const auto& w : s.Webhooks) {
    if (!w.Url.starts_with("http://") && !w.Url.starts_with("https://"))
      return "a webhook's address must start with http:// or https://";
    if (w.Format != "json" && w.Format != "ntfy") return "a webhook's format is \"json\" or \"ntfy\"";
  }
  if (!s.Mail.Url.empty()) {
    if (!s.Mail.Url.starts_with("smtp://") && !s.Mail.Url.starts_with("smtps://"))
      return "the mail server's address must start with smtp:// or smtps://";
    if (s.Mail.To.empty()) return "e-mail needs at least one address to send to";
  }
  return "";
}

std::string MaskUrl(std::string_view url) {
  std::string out;
  const auto scheme = url.find("://");
  std::size_t at = 0;
  if (scheme != std::string_view::npos) {
    out.append(url.substr(0, scheme + 3));
    at = scheme + 3;
  }
  // The authority: a user's password goes.
  const auto authEnd = std::min(url.find_first_of("/?#", at), url.size());
  std::string_view authority = url.substr(at, authEnd - at);
  // The last '@' ends the user part, so a password that itself holds '@' is hidden whole.
  if (const auto userEnd = authority.rfind('@'); userEnd != std::string_view::npos) {
    std::string_view user = authority.substr(0, userEnd);
    if (const auto colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);
    out.append(user);
    out.append(":***@");
    authority.remove_prefix(userEnd + 1);
  }
  out.append(authority);
  // The path: long segments are likely tokens.
  std::size_t i = authEnd;
  // Each round takes one slash and the segment after it, so doubled and closing slashes survive.
  // The segment "abcdefghijklmnop", 16 characters, becomes "abc***".
  while (i < url.size() && url[i] == '/') {
    const auto next = std::min(url.find_first_of("/?#", i + 1), url.size());
    std::string_view seg = url.substr(i + 1, next - i - 1);
    out.push_back('/');
    if (isSecretSegment(seg)) {
      out.append(seg.substr(0, 3));
      out.append("***");
    } else {
      out.append(seg);
    }
    i = next;
  }
  // The query: every value goes.
  if (i < url.size() && url[i] == '?') {
    const auto end = std::min(url.find('#', i), url.size());
    std::string_view q = url.substr(i + 1, end - i - 1);
    out.push_back('?');
    bool first = true;
    // "a=1&b" becomes "a=***&b": a name without '=' has no value to hide and is copied.
    while (!q.empty()) {
      const auto amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      if (!first) out.push_back('&');
      first = false;
      const auto eq = pair.find('=');
      out.append(pair.substr(0, eq));
      if (eq != std::string_view::npos) out.append("=***");
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
  }
  // A fragment after '#' is not copied to the result.
  return out;
}

}  // namespace alerts
