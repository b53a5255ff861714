/*
 * Turns files into lines or whole texts, and texts into fields and numbers. LineReader and
 * readWhole share openRead and readSome, which repeat a call that a signal broke off. LineReader
 * collects chunks in one buffer; next cuts lines from it and calls fill only when no line feed is
 * left. The splitting functions return views into the caller's text, which must outlive them
 * unchanged.
 */
#include "hostinfo/textfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace hostinfo::text {

namespace {

// Spelled out so that the result does not depend on the locale and bytes above 127 need no cast,
// as std::isspace would require.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int openRead(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// One read; the count, 0 at the end, -1 on an error (a folder gives EISDIR here).
ssize_t readSome(int fd, char* p, std::size_t n) {
  ssize_t got;
  do got = ::read(fd, p, n);
  while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

LineReader::LineReader(const std::string& path) : fd_(openRead(path)) {}

bool LineReader::fill() {
  if (eof_) return false;
  // Drops the lines already handed out, so the buffer keeps just the unfinished one, and pos_ must
  // return to 0 with it.
  buf_.erase(0, pos_);
  pos_ = 0;
  char chunk[4096];
  ssize_t got = readSome(fd_.Get(), chunk, sizeof chunk);
  if (got <= 0) {
    // A read error counts as the end too, and the flag stays set, so the file is not read again.
    eof_ = true;
    return false;
  }
  buf_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

bool LineReader::next(std::string& line) {
  if (!fd_.Valid()) return false;
  for (;;) {
    auto nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      // pos_ stays where it is, so later calls meet the same long line and fail again.
      if (nl - pos_ > MaxLine) return false;
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      break;
    }
    // Checked before reading more, which bounds the unread text to MaxLine plus one chunk.
    if (buf_.size() - pos_ > MaxLine) return false;
    if (!fill()) {
      // Nothing is left over, so a file ending in a line feed yields no extra empty line.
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
  common::Fd fd(openRead(path));
  if (!fd.Valid()) return std::nullopt;
  std::string out;
  char chunk[4096];
  ssize_t got;
  while ((got = readSome(fd.Get(), chunk, sizeof chunk)) > 0) {
    out.append(chunk, static_cast<std::size_t>(got));
    if (out.size() > MaxWhole) break;
  }
  // After the size break got is still positive, so the size has to be tested again. A file of
  // exactly MaxWhole bytes is accepted.
  if (got < 0 || out.size() > MaxWhole) return std::nullopt;
  return out;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    // Trailing blanks leave i equal to start, and no empty field is added.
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
  // The whole text must be consumed, so "12kB" gives 0 rather than 12.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

std::optional<double> finiteReal(std::string_view s) {
  // strtod would skip leading blanks and take hexadecimal forms; neither is a number here.
  if (s.empty() || isSpace(s.front()) || s.find_first_of("xX") != std::string_view::npos) return std::nullopt;
  // strtod needs a closing NUL, which a view does not promise, hence the copy.
  std::string z(s);
  char* end = nullptr;
  double v = std::strtod(z.c_str(), &end);
  // strtod accepts "inf" and "nan", and turns "1e999" into infinity; the finite test turns these
  // away.
  if (end != z.c_str() + z.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace hostinfo::text
