/*
 * Turns the program's words into a CmdLine and a Command, reading numbers by Go's literal rules.
 * ParseArgs reads the flags before the subcommand and leaves the rest in args; CommandOf names the
 * subcommand from the first of these, and ParseStatusArgs reads the words after "status" on top of
 * the earlier result. Both parsers share readFlags, which moves an index through the words and
 * hands port values to ParseInt. Nothing here prints or exits: errors go back as values.
 */
#include "cli/cmdline.hpp"

#include <climits>
#include <cstdint>
#include <string>

#include "common/ascii.hpp"
#include "common/msgfmt.hpp"

namespace cli {

namespace {

// The width of the -port value: that of the platform's int in the flag parsers of
// other tools (64 bits on 64-bit Linux, 32 on 32-bit ARM).
constexpr int intSize = sizeof(long) * CHAR_BIT;

// Underscores must stand between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // One character of memory is enough: '_' is accepted only right after '0', and must be followed
  // by a digit. So "1_000" and "0x_1f" pass, while "_1", "1__0" and "1_" fail.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (common::LowerASCII(s[1]) == 'b' || common::LowerASCII(s[1]) == 'o' ||
       common::LowerASCII(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what allows an underscore directly after it.
    saw = '0';
    hex = common::LowerASCII(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && common::LowerASCII(c) >= 'a' && common::LowerASCII(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

common::Error syntaxError() {
  return common::Error("parse error", std::make_error_code(std::errc::invalid_argument));
}
common::Error rangeError() {
  return common::Error("value out of range", std::make_error_code(std::errc::result_out_of_range));
}

// An unsigned magnitude with the base taken from its prefix; Range when it does not
// fit bitSize bits. A range error found before a bad digit wins, as in the parser
// whose messages we reproduce.
common::Result<std::uint64_t> parseUint(std::string_view s, int bitSize) {
  if (s.empty()) return syntaxError();
  const std::string_view s0 = s;
  unsigned base = 10;
  // A prefix counts only with something after it. "0x" alone falls to the octal case, where 'x' is
  // no digit and gives a syntax error; "0" alone leaves an empty rest and gives 0.
  if (s[0] == '0') {
    if (s.size() >= 3 && common::LowerASCII(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && common::LowerASCII(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && common::LowerASCII(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t cutoff = UINT64_MAX / base + 1;  // smallest n with n*base overflowing
  // Shifting a 64-bit value by 64 is undefined, so the full width is a case of its own.
  const std::uint64_t maxVal = bitSize >= 64 ? UINT64_MAX : (std::uint64_t{1} << bitSize) - 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (common::LowerASCII(c) >= 'a' && common::LowerASCII(c) <= 'z') {
      d = static_cast<unsigned>(common::LowerASCII(c) - 'a' + 10);
    } else {
      return syntaxError();
    }
    if (d >= base) return syntaxError();
    // Tested before multiplying, because a wrapped product could look like a valid smaller number.
    // The addition is checked afterwards: a sum that wraps comes out smaller than n.
    if (n >= cutoff) return rangeError();
    n *= base;
    std::uint64_t n1 = n + d;
    if (n1 < n || n1 > maxVal) return rangeError();
    n = n1;
  }
  // Checked on s0, the text with its prefix, since the prefix decides where underscores may stand.
  // Coming last, it lets a range error win over a misplaced underscore.
  if (underscores && !underscoreOK(s0)) return syntaxError();
  return n;
}

constexpr std::string_view portFlag = "port";
constexpr std::string_view jsonFlag = "json";

}  // namespace

// The sign is taken off first, so "-0x10" gives -16 and a lone "-" fails in parseUint as empty.
// bitSize must lie between 1 and 64, or the shift below is undefined.
common::Result<std::int64_t> ParseInt(std::string_view s, int bitSize) {
  if (s.empty()) return syntaxError();
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = parseUint(s, bitSize);
  if (!un) return un.error();
  // The negative side reaches one further: with bitSize 8 the cutoff is 128, so "127" and "-128"
  // fit while "128" and "-129" do not.
  const std::uint64_t cutoff = std::uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return rangeError();
  if (neg && *un > cutoff) return rangeError();
  // Negated while still unsigned, because the magnitude of the lowest 64-bit value does not fit a
  // signed integer.
  return neg ? static_cast<std::int64_t>(0 - *un) : static_cast<std::int64_t>(*un);
}

namespace {

// Reads flags from args[i...] into out until the first word that is not a flag (or
// after a lone "--", consumed); i is left at that word. -json is known only when
// json is set.
common::Error readFlags(const std::vector<std::string>& args, std::size_t& i, CmdLine& out, bool json) {
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    // Refuses "---port" and "-=5". It also guarantees that name[0] exists and is not '=', so the
    // search below can start at 1.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return common::Error("bad flag syntax: " + s);
    }
    // Moved on before the value is looked for, so that args[i] is then the word after the flag.
    ++i;
    bool hasValue = false;
    std::string value;
    // "-port=" counts as having an empty value, which ParseInt refuses, and does not take the next
    // word.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      hasValue = true;
      name.resize(eq);
    }
    // Errors in earlier flags come first, but the words after a help flag are not looked at.
    if (name == "help" || name == "h") {
      out.help = true;
      return {};
    }
    if (json && name == jsonFlag) {
      if (hasValue) return common::Error("flag takes no value: -" + name);
      out.json = true;
      continue;
    }
    if (name != portFlag) return common::Error("flag provided but not defined: -" + name);
    if (!hasValue && i < args.size()) {
      // The next word is taken whatever it looks like: "-port -json" complains of the value
      // "-json".
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) {
      return common::Error("flag needs an argument: -" + name);
    }
    auto port = ParseInt(value, intSize);
    if (!port)
      return common::Error("invalid value " + msgfmt::Quote(value) + " for flag -" + name + ": " +
                           port.error().Message());
    out.port = *port;
  }
  return {};
}

}  // namespace

common::Result<CmdLine> ParseArgs(const std::vector<std::string>& args) {
  CmdLine out;
  std::size_t i = 0;
  // With json false, a -json before the subcommand is refused as not defined.
  if (auto err = readFlags(args, i, out, false)) return err;
  if (out.help) return out;
  out.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

common::Result<CmdLine> ParseStatusArgs(const std::vector<std::string>& args, CmdLine out) {
  // Drops the words left from the first reading; port and the other members stay as they were
  // unless a flag sets them.
  out.args.clear();
  std::size_t i = 0;
  if (auto err = readFlags(args, i, out, true)) return err;
  if (out.help) return out;
  if (i < args.size()) return common::Error("status takes no arguments: " + args[i]);
  return out;
}

std::string UsageText(std::string_view version, std::string_view dataDir) {
  // The exit statuses are written out in this text, so a change to the Exit constants in
  // cli/client.hpp must be repeated here.
  std::string text = "Brasolo ";
  text += version;
  text +=
      "\n\n"
      "usage: quilmo [-port N]                 run the dashboard\n"
      "       quilmo status [-json] [-port N]  show the hub the running service found\n"
      "       quilmo phone | qr                print the phone link (address and QR code)\n"
      "       quilmo passwd [--remove]         set (or remove) the household password\n"
      "       quilmo version                   print the version\n"
      "       quilmo help                      print this text\n"
      "\n"
      "quilmo status exits with 0 when the hub answers, 1 when no dashboard runs,\n"
      "2 on a wrong command line, 3 when no hub has been found yet, 4 when the hub\n"
      "found does not answer.\n"
      "\n"
      "Data directory: ";
  text += dataDir;
  text += " (override with QUILMO_DATA)\n";
  return text;
}

Command CommandOf(const std::vector<std::string>& args) {
  // Only the first word is looked at; what follows it is left to the subcommand.
  if (args.empty() || args[0].empty()) return Command::Run;
  const std::string& a = args[0];
  if (a == "qr" || a == "phone") return Command::Phone;
  if (a == "status") return Command::Status;
  if (a == "version") return Command::Version;
  if (a == "passwd") return Command::Passwd;
  if (a == "help") return Command::Help;
  return Command::Usage;
}

std::string NameURLFrom(const char* env) {
  // The null test must come first, since env[0] reads through the pointer.
  if (env == nullptr || env[0] == '\0') return std::string(DefaultNameURL);
  if (std::string_view(env) == "-") return {};
  return env;
}

}  // namespace cli
