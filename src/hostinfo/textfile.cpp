/*
 * Reads text files line by line or whole, and cuts text into fields and numbers. LineReader
 * gathers chunks in buf_ and hands out lines from pos_ onward, while readWhole returns everything
 * or nothing. The field helpers return views into the text they are given, so that text must
 * outlive them unchanged. The number parsers accept a view only if all of it is a number.
 */
#include "hostinfo/textfile.hpp"

#include <fcntl.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/sys.hpp"

namespace hostinfo::text {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The descriptor, or none when the file cannot be opened.
common::Fd openRead(const std::string& path) {
  auto fd = common::Open(path, O_RDONLY | O_CLOEXEC);
  return fd ? std::move(*fd) : common::Fd();
}

}  // namespace

LineReader::LineReader(const std::string& path) : fd_(openRead(path)) {}

bool LineReader::fill() {
  if (eof_) return false;
  // Dropping the consumed part keeps the buffer to one unfinished line plus a chunk. Offsets taken
  // before this call no longer hold, which is why next searches again.
  buf_.erase(0, pos_);
  pos_ = 0;
  char chunk[4096];
  auto got = common::ReadSome(fd_.Get(), chunk, sizeof chunk, "");  // its error is not reported
  if (!got || *got == 0) {
    // A read error counts as the end of the file, and no further read is tried.
    eof_ = true;
    return false;
  }
  buf_.append(chunk, *got);
  return true;
}

bool LineReader::next(std::string& line) {
  if (!fd_.Valid()) return false;
  for (;;) {
    auto nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      // An overlong line ends the reading: pos_ stays put, so later calls fail here too.
      if (nl - pos_ > MaxLine) return false;
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      break;
    }
    // Without this check a file with no line feeds would grow the buffer without bound.
    if (buf_.size() - pos_ > MaxLine) return false;
    if (!fill()) {
      if (pos_ >= buf_.size()) return false;
      line.assign(buf_, pos_, std::string::npos);  // last line without a line feed
      pos_ = buf_.size();
      break;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::optional<std::string> readWhole(const std::string& path) {
  const common::Fd fd = openRead(path);
  if (!fd.Valid()) return std::nullopt;
  std::string out;
  if (common::ReadAll(fd.Get(), out, path, MaxWhole)) return std::nullopt;
  return out;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view firstField(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  std::size_t start = i;
  while (i < s.size() && !isSpace(s[i])) ++i;
  return s.substr(start, i - start);
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

uint64_t uintOrZero(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // "12kB", "-1", an empty view and a number too large for 64 bits all give 0, which callers
  // cannot tell from a real zero.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

std::optional<double> finiteReal(std::string_view s) {
  // strtod would skip leading blanks and take hexadecimal forms; neither is a number here.
  if (s.empty() || isSpace(s.front()) || s.find_first_of("xX") != std::string_view::npos) return std::nullopt;
  // strtod needs a terminating NUL, which a view does not promise.
  std::string z(s);
  char* end = nullptr;
  double v = std::strtod(z.c_str(), &end);
  // Turns away trailing text as in "48C", and also "inf", "nan" and overflowing values such as
  // 1e999.
  if (end != z.c_str() + z.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace hostinfo::text
