#pragma once
// Reading the small text files of /proc, /sys and /etc for the probes. Nothing
// here reports an error: a file that cannot be read is simply not there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.hpp"

namespace hostinfo::text {

// Lines longer than this end a line-by-line read, as a line scanner gives up on them.
inline constexpr std::size_t MaxLine = 64 * 1024;
// Whole-file reads stop here; the kernel files read whole are a few bytes long.
inline constexpr std::size_t MaxWhole = 1024 * 1024;

// Reads a file line by line (line feeds and a trailing carriage return removed).
// The descriptor is closed when the reader goes, on every path.
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // False when the file could not be opened.
  bool ok() const { return fd_.Valid(); }
  // The next line; false at the end of the file, on a read error or at a line
  // longer than MaxLine.
  bool next(std::string& line);

 private:
  bool fill();
  common::Fd fd_;
  bool eof_ = false;
  std::string buf_;
  std::size_t pos_ = 0;
};

// The whole file, or nothing when it cannot be read or exceeds MaxWhole.
std::optional<std::string> readWhole(const std::string& path);

// Splits at runs of white space, dropping leading and trailing white space.
std::vector<std::string_view> fields(std::string_view s);
// The first white-space-separated field; empty when there is none.
std::string_view firstField(std::string_view s);
std::string_view trimSpace(std::string_view s);

// An unsigned decimal of the whole text, or 0 when it is not one (or overflows).
uint64_t uintOrZero(std::string_view s);
// A finite real number of the whole text (decimal or exponent form).
std::optional<double> finiteReal(std::string_view s);

}  // namespace hostinfo::text
