// The CSV export of a series (RFC 4180: comma-separated, CRLF line ends, fields
// with a comma, quote or line end quoted).

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "temps/temps.hpp"

namespace temps {

namespace {

// A formula-like cell gets a leading apostrophe and is quoted even without a special character;
// inner quotes are doubled. So =A"1 is written as "'=A""1", while a plain name goes out unchanged.
void field(std::string& out, std::string_view s) {
  // A cell that a spreadsheet would take for a formula is made plain text.
  const bool formula = !s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@');
  if (!formula && s.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += s;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The comma comes first, so a missing value leaves an empty cell and later columns stay under
// their headers.
void number(std::string& out, const std::optional<double>& v, const char* format) {
  out += ',';
  if (!v) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, format, *v);
  out += buf;
}

}  // namespace

std::string ISOTime(int64_t unixMs) {
  // Rounds down before 1970, where plain division would round towards zero: -1 ms gives second -1
  // and 999 ms, so 1969-12-31T23:59:59.999Z.
  const int64_t secs = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[48];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(unixMs - secs * 1000));
  return buf;
}

std::string ToCSV(const Series& s) {
  std::string out;
  out.reserve(64 + s.Points.size() * 64);
  if (s.Raw) {
    out += "time,zone,temperature,target,heating,standby,hold,online\r\n";
  } else {
    out += "time,zone,min,mean,max,target,heating\r\n";
  }
  std::string zone;
  // Quoted once and reused in each row, as a series has one zone name.
  field(zone, s.Zone);
  for (const Point& p : s.Points) {
    out += ISOTime(p.T);
    out += ',';
    out += zone;
    if (s.Raw) {
      number(out, p.Mean, "%.1f");
      number(out, p.Target, "%.1f");
      for (bool b : {p.Heating > 0, p.Standby, p.Hold, p.Online}) out += b ? ",1" : ",0";
    } else {
      // Column order must match the header above. Means get two decimals because ToPoint rounds
      // them to hundredths.
      number(out, p.Min, "%.1f");
      number(out, p.Mean, "%.2f");
      number(out, p.Max, "%.1f");
      number(out, p.Target, "%.2f");
      number(out, p.Heating, "%.3f");
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace temps
