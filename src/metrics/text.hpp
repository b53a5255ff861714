#pragma once
// The Prometheus text exposition format (version 0.0.4): family heads, samples,
// and the escaping of help texts and label values.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metrics {

inline constexpr std::string_view ContentType = "text/plain; version=0.0.4; charset=utf-8";

// A label's name and value; the value is escaped when written.
using Label = std::pair<std::string_view, std::string_view>;

// A label value or help text with backslash, line feed (and, for a label value,
// double quote) escaped as the format requires.
std::string EscapeLabelValue(std::string_view v);
std::string EscapeHelp(std::string_view v);
// A sample value: integers in full (no exponent up to 2^53), NaN, +Inf, -Inf, and
// other numbers with enough digits to read back the same double.
std::string FormatValue(double v);

// Appends the text of families to a string. Each family is one Head followed by
// its samples; the caller keeps every family's samples together.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // "# HELP name help" and "# TYPE name type" (counter, gauge, histogram, untyped).
  void Head(std::string_view name, std::string_view type, std::string_view help);
  void Sample(std::string_view name, std::initializer_list<Label> labels, double value);
  void Sample(std::string_view name, const std::vector<Label>& labels, double value);

 private:
  void sample(std::string_view name, const Label* labels, std::size_t n, double value);
  std::string& out_;
};

}  // namespace metrics
