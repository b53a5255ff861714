/*
 * Renders metric families as Prometheus text, appended to the string the Writer was given. Both
 * Sample overloads pass their labels as pointer and length to the private sample, which escapes
 * the values and formats the number. Metric names, types and label names go out unescaped, so
 * callers must pass valid ones.
 */
#include "metrics/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace metrics {

namespace {

std::string escapeText(std::string_view v, bool quote) {
  std::string out;
  out.reserve(v.size());
  // Going byte by byte leaves UTF-8 intact: no byte of a multi-byte character equals one of these
  // ASCII characters.
  for (char c : v) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quote)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string EscapeLabelValue(std::string_view v) { return escapeText(v, true); }
std::string EscapeHelp(std::string_view v) { return escapeText(v, false); }

std::string FormatValue(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  constexpr double exact = 9007199254740992.0;  // 2^53: every integer below is a double
  // NaN and infinities are gone by now and the bound is tested before the cast, so the value fits
  // an int64: 3.0 gives "3", while 0.25 goes on to to_chars.
  if (v == std::trunc(v) && std::fabs(v) <= exact) return std::to_string(static_cast<std::int64_t>(v));
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back the same
  return std::string(buf, ec == std::errc() ? end : buf);
}

void Writer::Head(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  out_ += EscapeHelp(help);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void Writer::Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  sample(name, labels.begin(), labels.size(), value);
}

void Writer::Sample(std::string_view name, const std::vector<Label>& labels, double value) {
  sample(name, labels.data(), labels.size(), value);
}

void Writer::sample(std::string_view name, const Label* labels, std::size_t n, double value) {
  out_ += name;
  // Without labels the braces are left out as well: "name 3".
  if (n > 0) {
    out_ += '{';
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += ',';
      out_ += labels[i].first;
      out_ += "=\"";
      out_ += EscapeLabelValue(labels[i].second);
      out_ += '"';
    }
    out_ += '}';
  }
  out_ += ' ';
  out_ += FormatValue(value);
  out_ += '\n';
}

}  // namespace metrics
