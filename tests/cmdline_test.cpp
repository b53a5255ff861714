/*
 * Checks the functions that turn the words of a command line into settings and a command, mostly
 * with tables of input and expected result. ParseArgs reads the flags before the command,
 * CommandOf names the command from the first remaining word, and ParseStatusArgs reads the words
 * after "status" on top of what ParseArgs found. ParseInt is tested by itself for number forms and
 * limits, and the usage text is compared with the commands that CommandOf knows. The functions get
 * their input as arguments, so the tests need no process, environment or network.
 */
#include "cli/cmdline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using cli::Command;

// ParseArgs and ParseStatusArgs report three ways of ending through an error and a help flag; the
// tests fold them into one value that a table row can name.
enum class ParseOutcome { Ok, Help, Error };
// Syntax means that the text is not a number, Range that it is one but does not fit the requested
// width.
enum class IntError { None, Syntax, Range };

// One command line and what it must give. Numbers take a base prefix and single underscores
// between digits: 0x1F is 31, 017 is 15 and 8_484 is 8484. A repeated flag keeps its last value,
// so port 1 followed by port 2 gives 2. Reading stops at the first word that is not a flag, or
// after a double dash, which is itself dropped; a second double dash stays in the rest.
struct FlagCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  std::int64_t port;              // when Ok
  std::vector<std::string> rest;  // when Ok
  // Error texts name the flag with one dash, however many were typed.
  std::string message;            // when Error
};
// googletest finds this by its name and uses it to show a failing row as the command line it
// stands for. Comparing addresses finds the first word, so the separating space goes in front of
// the later ones. With no words the loop body does not run, so front() is not called on an empty
// list.
void PrintTo(const FlagCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << (&a == &c.args.front() ? "" : " ") << a;
}

class FlagTest : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, Parses) {
  const FlagCase& c = GetParam();
  auto parsed = cli::ParseArgs(c.args);
  // The error has to be tested first, because reading the help flag needs a value.
  const ParseOutcome outcome = !parsed        ? ParseOutcome::Error
                               : parsed->help ? ParseOutcome::Help
                                              : ParseOutcome::Ok;
  ASSERT_EQ(outcome, c.outcome) << parsed.error().Message();
  // Port and rest are compared for Ok rows alone. A help row that sets the port first therefore
  // lists 0 without claiming that the port is 0.
  if (c.outcome == ParseOutcome::Ok) {
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->args, c.rest);
  }
  if (c.outcome == ParseOutcome::Error) {
    EXPECT_EQ(parsed.error().Message(), c.message);
  }
}

// Short names that keep each row of the table on one line.
constexpr auto Ok = ParseOutcome::Ok;
constexpr auto Help = ParseOutcome::Help;
constexpr auto Err = ParseOutcome::Error;

// clang-format off
const FlagCase flagCases[] = {
    // Accepted forms.
    {{}, Ok, 0, {}, ""},
    {{"-port", "9000"}, Ok, 9000, {}, ""},
    {{"--port", "9000", "status"}, Ok, 9000, {"status"}, ""},
    {{"-port=9000", "status", "x"}, Ok, 9000, {"status", "x"}, ""},
    {{"--port=9000"}, Ok, 9000, {}, ""},
    {{"-port", "0"}, Ok, 0, {}, ""},
    {{"-port", "-5"}, Ok, -5, {}, ""},
    {{"-port=+7"}, Ok, 7, {}, ""},
    {{"-port=0x1F"}, Ok, 31, {}, ""},
    {{"-port=0X1f"}, Ok, 31, {}, ""},
    {{"-port=017"}, Ok, 15, {}, ""},
    {{"-port=0o17"}, Ok, 15, {}, ""},
    {{"-port=0b101"}, Ok, 5, {}, ""},
    {{"-port=8_484"}, Ok, 8484, {}, ""},
    {{"-port=0x_21_24"}, Ok, 0x2124, {}, ""},
    {{"-port", "1", "-port", "2"}, Ok, 2, {}, ""},
    // Where reading stops.
    {{"--", "-port", "1"}, Ok, 0, {"-port", "1"}, ""},
    {{"-port", "1", "--", "--", "status"}, Ok, 1, {"--", "status"}, ""},
    {{"status", "-port", "9000"}, Ok, 0, {"status", "-port", "9000"}, ""},
    {{"-", "-port", "1"}, Ok, 0, {"-", "-port", "1"}, ""},
    {{"", "-port", "1"}, Ok, 0, {"", "-port", "1"}, ""},
    // Help, also with a value and after another flag.
    {{"-h"}, Help, 0, {}, ""},
    {{"--h"}, Help, 0, {}, ""},
    {{"-help"}, Help, 0, {}, ""},
    {{"--help", "status"}, Help, 0, {}, ""},
    {{"-help=x"}, Help, 0, {}, ""},
    {{"-port", "1", "-h"}, Help, 0, {}, ""},
    // The four errors.
    {{"-x"}, Err, 0, {}, "flag provided but not defined: -x"},
    {{"--Port=1"}, Err, 0, {}, "flag provided but not defined: -Port"},
    {{"-port", "1", "-verbose"}, Err, 0, {}, "flag provided but not defined: -verbose"},
    {{"-hh"}, Err, 0, {}, "flag provided but not defined: -hh"},
    {{"-port=abc"}, Err, 0, {}, "invalid value \"abc\" for flag -port: parse error"},
    {{"-port="}, Err, 0, {}, "invalid value \"\" for flag -port: parse error"},
    {{"-port", "--"}, Err, 0, {}, "invalid value \"--\" for flag -port: parse error"},
    {{"-port=08"}, Err, 0, {}, "invalid value \"08\" for flag -port: parse error"},
    {{"-port=0x"}, Err, 0, {}, "invalid value \"0x\" for flag -port: parse error"},
    {{"-port=1.5"}, Err, 0, {}, "invalid value \"1.5\" for flag -port: parse error"},
    {{"-port=1_"}, Err, 0, {}, "invalid value \"1_\" for flag -port: parse error"},
    {{"-port=9=1"}, Err, 0, {}, "invalid value \"9=1\" for flag -port: parse error"},
    {{"-port", "8\t\"é"}, Err, 0, {}, "invalid value \"8\\t\\\"é\" for flag -port: parse error"},
    {{"-port=99999999999999999999"}, Err, 0, {}, "invalid value \"99999999999999999999\" for flag -port: value out of range"},
    {{"-port=-0x10000000000000000"}, Err, 0, {}, "invalid value \"-0x10000000000000000\" for flag -port: value out of range"},
    {{"-port"}, Err, 0, {}, "flag needs an argument: -port"},
    {{"--port"}, Err, 0, {}, "flag needs an argument: -port"},
    {{"---port"}, Err, 0, {}, "bad flag syntax: ---port"},
    {{"-=1"}, Err, 0, {}, "bad flag syntax: -=1"},
    {{"--=1"}, Err, 0, {}, "bad flag syntax: --=1"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, FlagTest, testing::ValuesIn(flagCases));

// Text, width in bits, and the outcome. The value is read when no error is expected; the error
// rows carry 0 as a filler.
struct IntCase {
  const char* s;
  int bits;
  IntError err;
  std::int64_t value;
};

// The limits are tested on both sides. At 32 bits 2147483647 and -2147483648 fit, while one step
// further in either direction is a range error. A hexadecimal 0xffffffff is out of range too,
// because it is read as a positive number and not as a bit pattern. Spaces, a lone sign, a prefix
// without digits and a doubled underscore are syntax errors.
TEST(ParseIntTest, Table) {
  const IntCase cases[] = {
      {"0", 64, IntError::None, 0},
      {"-0", 64, IntError::None, 0},
      {"00", 64, IntError::None, 0},
      {"0_7", 64, IntError::None, 7},
      {"0b_1", 64, IntError::None, 1},
      {"0O_17", 64, IntError::None, 15},
      {"1_000_000", 64, IntError::None, 1000000},
      {"", 64, IntError::Syntax, 0},
      {"-", 64, IntError::Syntax, 0},
      {"+", 64, IntError::Syntax, 0},
      {"0b", 64, IntError::Syntax, 0},
      {"0o", 64, IntError::Syntax, 0},
      {"0b2", 64, IntError::Syntax, 0},
      {"0o8", 64, IntError::Syntax, 0},
      {"0x1g", 64, IntError::Syntax, 0},
      {"_1", 64, IntError::Syntax, 0},
      {"1__0", 64, IntError::Syntax, 0},
      {"0x1_", 64, IntError::Syntax, 0},
      {" 1", 64, IntError::Syntax, 0},
      {"1 ", 64, IntError::Syntax, 0},
      {"--1", 64, IntError::Syntax, 0},
      {"2147483647", 32, IntError::None, 2147483647},
      {"2147483648", 32, IntError::Range, 0},
      {"-2147483648", 32, IntError::None, -2147483648LL},
      {"-2147483649", 32, IntError::Range, 0},
      {"0xffffffff", 32, IntError::Range, 0},
      {"4294967296", 32, IntError::Range, 0},
      {"9223372036854775807", 64, IntError::None, INT64_MAX},
      {"9223372036854775808", 64, IntError::Range, 0},
      {"-9223372036854775808", 64, IntError::None, INT64_MIN},
      {"-0x8000000000000001", 64, IntError::Range, 0},
      {"0x7FFF_FFFF_FFFF_FFFF", 64, IntError::None, INT64_MAX},
      {"18446744073709551616", 64, IntError::Range, 0},
      // Overflow is noticed before a later bad digit.
      {"99999999999999999999x", 64, IntError::Range, 0},
  };
  for (const auto& c : cases) {
    auto v = cli::ParseInt(c.s, c.bits);
    const auto code = v.error().Code();
    // Translates the error code to the table's names. A code other than the two expected ones
    // becomes -1, which matches no row, so an unforeseen error fails the test instead of passing
    // for one of the known ones.
    const IntError err = v                                                              ? IntError::None
                         : code == std::make_error_code(std::errc::result_out_of_range) ? IntError::Range
                         : code == std::make_error_code(std::errc::invalid_argument)    ? IntError::Syntax
                                                                                        : IntError(-1);
    EXPECT_EQ(err, c.err) << c.s << " bits " << c.bits;
    // The result is tested again because the comparison above does not end the test; without this
    // a wrongly refused number would be dereferenced.
    if (c.err == IntError::None && v) {
      EXPECT_EQ(*v, c.value) << c.s;
    }
  }
}

// The first word alone decides, matched exactly: a capital letter or a trailing space makes it
// unknown, which gives Usage. No words, or an empty first word, mean Run, even when a command
// follows the empty word.
TEST(CommandOfTest, Table) {
  const struct {
    std::vector<std::string> args;
    Command want;
  } cases[] = {
      {{}, Command::Run},
      {{""}, Command::Run},
      {{"", "status"}, Command::Run},
      {{"qr"}, Command::Phone},
      {{"phone", "x"}, Command::Phone},
      {{"status", "more", "words"}, Command::Status},
      {{"version"}, Command::Version},
      {{"passwd", "--remove"}, Command::Passwd},
      {{"help"}, Command::Help},
      {{"Help"}, Command::Usage},
      {{"password"}, Command::Usage},
      {{"Status"}, Command::Usage},
      {{"run"}, Command::Usage},
      {{"-port"}, Command::Usage},
      {{"status "}, Command::Usage},
  };
  for (const auto& c : cases) {
    // The label for an empty list is chosen before indexing, since there is no first word to
    // print.
    EXPECT_EQ(cli::CommandOf(c.args), c.want) << (c.args.empty() ? "none" : c.args[0]);
  }
}

// A null pointer stands for a variable that is not set and gives the default address, as an empty
// text does. A single dash turns the name off. Other text is passed on unchanged, with its spaces,
// and two dashes are ordinary text.
TEST(NameURLTest, Table) {
  const struct {
    const char* env;
    std::string want;
  } cases[] = {
      {nullptr, "http://quilmo.local/"},
      {"", "http://quilmo.local/"},
      {"-", ""},
      {"--", "--"},
      {" http://heat.local:8484 ", " http://heat.local:8484 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::NameURLFrom(c.env), c.want) << (c.env ? c.env : "unset");
  }
}

// Compares the whole text, so a change to the wording, the alignment or the listed exit statuses
// has to be made here as well. Version and folder are passed in, which keeps the result the same
// on every machine.
TEST(UsageTextTest, Exact) {
  EXPECT_EQ(cli::UsageText("1.3.1", "/var/lib/quilmo"),
            "Brasolo 1.3.1\n"
            "\n"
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
            "Data directory: /var/lib/quilmo (override with QUILMO_DATA)\n");
}

// Every word that names a command is shown in the usage text.
TEST(UsageTextTest, ListsEveryCommand) {
  const std::string text = cli::UsageText("1", "/d");
  for (const char* word : {"status", "phone", "passwd", "version", "help"}) {
    // Makes sure that the word is still a command. Otherwise a renamed command could go unnoticed
    // as long as the old word stays in the text.
    ASSERT_NE(cli::CommandOf({word}), Command::Usage) << word;
    EXPECT_NE(text.find(std::string("quilmo ") + word), std::string::npos) << word;
  }
}

// The words after "status": flags in any of ParseArgs's forms, -json besides, and
// nothing else.
TEST(StatusArgsTest, Table) {
  const struct {
    std::vector<std::string> args;
    // The port that was given in front of the command. It holds unless the words after the command
    // set another: 9000 stays 9000 with no words, and becomes 9001 when the port flag follows with
    // that value.
    std::int64_t portBefore;
    ParseOutcome outcome;
    bool json;
    // Compared for Ok rows alone, like the JSON flag; help and error rows carry fillers.
    std::int64_t port;
    std::string message;
  } cases[] = {
      {{}, 0, Ok, false, 0, ""},
      {{}, 9000, Ok, false, 9000, ""},
      {{"--json"}, 0, Ok, true, 0, ""},
      {{"-json", "-port", "9000"}, 0, Ok, true, 9000, ""},
      {{"--port=9001", "-json"}, 9000, Ok, true, 9001, ""},
      {{"--"}, 0, Ok, false, 0, ""},
      {{"-h"}, 0, Help, false, 0, ""},
      {{"--json", "--help", "x"}, 0, Help, false, 0, ""},
      {{"--jason"}, 0, Err, false, 0, "flag provided but not defined: -jason"},
      {{"-json=false"}, 0, Err, false, 0, "flag takes no value: -json"},
      {{"extra"}, 0, Err, false, 0, "status takes no arguments: extra"},
      {{"--json", "--", "-port"}, 0, Err, false, 0, "status takes no arguments: -port"},
      {{"-port"}, 0, Err, false, 0, "flag needs an argument: -port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Names the failing row by its words, since the table has no name column.
    cli::CmdLine before;
    // Builds what ParseArgs would have left behind: the port read so far and the command word as
    // the rest.
    before.port = c.portBefore;
    before.args = {"status"};
    auto parsed = cli::ParseStatusArgs(c.args, before);
    // The same order as for ParseArgs: the error comes first, because the help flag can be read
    // from a value alone.
    const ParseOutcome outcome = !parsed        ? ParseOutcome::Error
                                 : parsed->help ? ParseOutcome::Help
                                                : ParseOutcome::Ok;
    ASSERT_EQ(outcome, c.outcome) << parsed.error().Message();
    if (c.outcome == Ok) {
      EXPECT_EQ(parsed->json, c.json);
      EXPECT_EQ(parsed->port, c.port);
    }
    if (c.outcome == Err) {
      EXPECT_EQ(parsed.error().Message(), c.message);
    }
  }
}

// ParseArgs, before the command, does not know -json: it belongs to status.
TEST(StatusArgsTest, JsonOnlyAfterStatus) {
  // The flag is refused although the command that knows it follows, because flags in front of the
  // command are read before the command is known.
  auto parsed = cli::ParseArgs({"--json", "status"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().Message(), "flag provided but not defined: -json");
}

}  // namespace
