// Dates and times that actions send to the hub: holiday stamps and the
// date-then-time sequence.

#include <cstdio>
#include <string>

#include "common/msgfmt.hpp"
#include "server/actions_rules.hpp"

namespace server {

namespace {

// The fields of a date and time as written; the zone designator is checked but
// not applied.
struct Written {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool done() const { return i_ == s_.size(); }
  bool lit(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  // Exactly n digits.
  bool fixed(int n, int& out) {
    out = 0;
    for (int k = 0; k < n; ++k, ++i_) {
      if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
      out = out * 10 + (s_[i_] - '0');
    }
    return true;
  }
  // One or two digits.
  bool loose(int& out) {
    if (!fixed(1, out)) return false;
    int more;
    if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      fixed(1, more);
      out = out * 10 + more;
    }
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : days[month - 1];
}

// YYYY-MM-DDThh:mm, optionally followed by :ss, optionally followed (after the
// seconds only) by Z or ±hh:mm.
bool readWritten(std::string_view s, Written& w) {
  Reader r(s);
  if (!(r.fixed(4, w.Year) && r.lit('-') && r.fixed(2, w.Month) && r.lit('-') && r.fixed(2, w.Day) &&
        r.lit('T') && r.loose(w.Hour) && r.lit(':') && r.fixed(2, w.Minute)))
    return false;
  if (!r.done()) {
    if (!(r.lit(':') && r.fixed(2, w.Second))) return false;
    if (!r.done()) {
      int oh = 0, om = 0;
      const bool zone = r.lit('Z') || ((r.lit('+') || r.lit('-')) && r.fixed(2, oh) && r.lit(':') &&
                                       r.fixed(2, om) && oh <= 24 && om <= 60);
      if (!zone || !r.done()) return false;
    }
  }
  return w.Month >= 1 && w.Month <= 12 && w.Day >= 1 && w.Day <= daysIn(w.Month, w.Year) && w.Hour <= 23 &&
         w.Minute <= 59 && w.Second <= 59;
}

}  // namespace

common::Result<std::string> holidayStamp(std::string_view s) {
  if (s.empty()) return common::Error("holiday dates required");
  Written w;
  if (!readWritten(s, w)) return common::Error("bad date " + msgfmt::Quote(s));
  char buf[72];  // room for any int, though each is at most two digits here
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", w.Hour, w.Minute, w.Second, w.Day, w.Month,
                w.Year % 100);
  return std::string(buf);
}

common::Result<jsonc::Json> setDateTime(hub::Hub& h, int year, int month, int day, int hour, int minute) {
  auto date = run(h, hub::Command("SET_DATE", jsonc::Json::array({year, month, day})), {"date"});
  if (!date) return date.error();
  auto time = run(h, hub::Command("SET_TIME", jsonc::Json::array({hour, minute})), {"time"});
  if (!time) return time.error();
  return jsonc::Json::array({std::move(*date), std::move(*time)});
}

}  // namespace server
