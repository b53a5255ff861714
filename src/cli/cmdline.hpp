#pragma once
// The program's command line: the flag -port, the subcommand and its flags, the
// usage text and the name URL taken from the environment.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace cli {

// What the command line asked for.
struct CmdLine {
  bool help = false;              // -h or -help: print the usage text to standard output, exit 0
  std::int64_t port = 0;          // -port; 0 means: the configured listen port
  bool json = false;              // -json, read only after `status`: answer as JSON
  std::vector<std::string> args;  // the arguments after the flags
};

// Reads the flags from the arguments (without the program name): one or two dashes,
// the value joined by '=' or as the next argument; reading stops at the first
// argument that is not a flag ("-" alone is none) or after a lone "--", which is
// consumed. Reading stops at a help flag. An error's message is the one-line
// complaint, without a line feed: the program prints it, a line feed and the usage
// text to standard error, and exits 2.
common::Result<CmdLine> ParseArgs(const std::vector<std::string>& args);

// The words after "status", read as ParseArgs reads flags, with -json besides; out
// holds what came before the command (its port stays unless -port is given again).
// Every word must be a flag: another word, even after "--", is an error (exit 2,
// as ParseArgs's).
common::Result<CmdLine> ParseStatusArgs(const std::vector<std::string>& args, CmdLine out);

// An integer written as in Go source: an optional sign, then decimal, or 0x/0X hex,
// 0o/0O or a bare leading 0 for octal, 0b/0B binary, with '_' allowed between
// digits and after a prefix. It must fit a signed integer of bitSize bits. The
// error is "parse error" (code invalid_argument) or "value out of range"
// (result_out_of_range).
common::Result<std::int64_t> ParseInt(std::string_view s, int bitSize);

// The usage text, with the version and the data folder filled in.
std::string UsageText(std::string_view version, std::string_view dataDir);

enum class Command { Run, Phone, Status, Version, Passwd, Help, Usage };

// The subcommand named by the first argument after the flags: none or "" runs the
// dashboard; "qr" and "phone" are the same; "help" prints the usage text (exit 0);
// the match is exact and case-sensitive; anything else asks for the usage text
// (exit 2).
Command CommandOf(const std::vector<std::string>& args);

// The name URL shown to phones when QUILMO_NAME_URL does not replace it.
inline constexpr std::string_view DefaultNameURL = "http://quilmo.local/";

// The name URL from the value of QUILMO_NAME_URL (nullptr when unset): "-" gives
// none (""), another non-empty value is used verbatim, unset or empty gives
// DefaultNameURL.
std::string NameURLFrom(const char* env);

}  // namespace cli
