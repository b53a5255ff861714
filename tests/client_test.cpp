// The command-line client against a stand-in dashboard on loopback: the HTTP
// exchange and its time limit, the status lines, and the terminal QR code read
// back by a real decoder.

#include "cli/client.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "common/clock.hpp"
#include "qr/qr.hpp"
#include "support/client_fake_http.hpp"
#include "support/qr_decode.hpp"

namespace {

using clienttest::Answer;
using clienttest::FakeHTTP;
using clienttest::Reply;
using namespace std::chrono_literals;

// A dashboard that answers /api/hub and /api/addresses with the given replies.
std::function<Reply(const std::string&)> dashboard(Reply hub, Reply addresses) {
  // Both replies are captured by value, so the returned handler stays usable after this function's
  // parameters are gone.
  return [hub, addresses](const std::string& target) {
    if (target == "/api/hub") return hub;
    if (target == "/api/addresses") return addresses;
    // A target other than the two known ones gets an error status, so a client asking for a wrong
    // path fails its test at once instead of waiting.
    return Reply{Answer(404, "404 page not found\n")};
  };
}

// Runs GetJSON against one canned reply per row. The error column holds just the start of the
// message, because what follows may carry the fake's port or the parser's own wording. For the
// connection closed early, the expected start is five characters long, so five characters of the
// message are compared.
TEST(GetJSONTest, Answers) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // "" for success
    std::string value;  // compact JSON on success
  } cases[] = {
      {"json", {Answer(200, "{\"a\": [1, \"x\"]}\n")}, "", R"({"a":[1,"x"]})"},
      {"error status", {Answer(500, "{\"error\":\"boom\"}\n")}, "HTTP 500: {\"error\":\"boom\"}\n", ""},
      {"error status, empty body", {Answer(404, "")}, "HTTP 404: ", ""},
      {"not json", {Answer(200, "<html>")}, "decoding the answer of ", ""},
      {"closed before answering", {"x"}, "Get \"", ""},
      {"slow but in time", {Answer(200, "[true]"), 10, 20ms}, "", "[true]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to the row by reference, which holds because the fake is destroyed at the
    // end of the same iteration, before the row changes.
    FakeHTTP fake([&](const std::string&) { return c.reply; });
    auto v = cli::GetJSON(fake.Base() + "/some/path?q=1");
    // The exact list proves two things: the query string is sent along with the path, and a failed
    // exchange is not tried again, since a second request would add an entry.
    EXPECT_EQ(fake.Targets(), std::vector<std::string>{"/some/path?q=1"});
    const common::Error& err = v.error();
    if (c.error.empty()) {
      // A fatal check, because the next line dereferences the result, which holds a value only on
      // success.
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(jsonc::Write(*v), c.value);
    } else {
      ASSERT_TRUE(err);
      // Cuts the message to the length of the expected start before comparing.
      EXPECT_EQ(err.Message().substr(0, c.error.size()), c.error);
    }
  }
}

// Needs a port on which nothing listens. It takes one from a fake that has just been shut down, so
// the connection is refused at once instead of running into the time limit.
TEST(GetJSONTest, NoDashboard) {
  int port;
  {
    // The inner block ends the fake's life before the request is made; the port number is copied
    // out first.
    FakeHTTP gone([](const std::string&) { return Reply{}; });
    port = gone.Port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/hub";
  auto err = cli::GetJSON(url).error();
  ASSERT_TRUE(err);
  // The port is known here, so the whole message can be compared and not just its start.
  EXPECT_EQ(err.Message(),
            "Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(port) + ": connection refused");
}

// The limit covers the whole exchange: a dashboard that never answers, and one
// that sends its answer too slowly though each piece comes quickly.
TEST(GetJSONTest, LimitCoversTheWholeExchange) {
  // The body is 42 bytes of valid JSON, since spaces inside the brackets are allowed. Sent in time
  // it would be accepted, so the error can come from nothing but the limit. At two bytes every 30
  // ms the body alone takes about 630 ms, more than twice the 300 ms allowed.
  const std::string slowBody = "[" + std::string(40, ' ') + "]";
  const Reply replies[] = {{}, {Answer(200, slowBody), 2, 30ms}};
  for (const auto& reply : replies) {
    FakeHTTP fake([&](const std::string&) { return reply; });
    const auto start = std::chrono::steady_clock::now();
    auto err = cli::GetJSON(fake.Base() + "/api/hub", 300ms).error();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Get \"" + fake.Base() + "/api/hub\": no complete answer within 300ms");
    // The lower bound shows that the call really waited for the limit and did not fail early; it
    // leaves 10 ms for rounding between clocks. The upper bound is loose so that a busy machine
    // does not fail the test.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2s);
  }
}

// Each state of the hub as the lines and the exit status a script reads.
TEST(StatusCommandTest, LinesAndExitStatus) {
  const Reply addresses{
      Answer(200, R"({"urls":["http://192.168.1.20:8484/"],"primary":"http://192.168.1.20:8484/"})")};
  // Last attempt and last success carry the same time and there is no error: the hub counts as
  // answering.
  const std::string answered = R"("collection":{"at":1700000000000,"lastOk":1700000000000})";
  // The last attempt is later than the last success and has an error, so the hub counts as silent
  // and its error is shown in brackets.
  const std::string silent = R"("collection":{"at":1700000060000,"error":"dial tcp: refused","lastOk":1})";
  struct Case {
    const char* name;
    std::string hub;
    Reply addresses;
    std::string out;
    // The rows expect 0 for a hub that answers, 3 when no host is known and 4 when a host is known
    // but silent. A failing address request leaves the status alone and just empties the dashboard
    // line.
    int exit;
  } cases[] = {
      {"found", R"({"host":"192.168.1.40","port":4242,"firmware":"2218","searching":false,)" + answered + "}",
       addresses, "hub:        192.168.1.40 (firmware 2218)\ndashboard:  http://192.168.1.20:8484/\n", 0},
      {"found, firmware unknown", R"({"host":"10.0.0.9","searching":true,)" + answered + "}", addresses,
       "hub:        10.0.0.9 (firmware )\ndashboard:  http://192.168.1.20:8484/\n", 0},
      {"found, not answering", R"({"host":"10.0.0.9","firmware":"f",)" + silent + "}", addresses,
       "hub:        10.0.0.9 (firmware f), not answering (dial tcp: refused)\n"
       "dashboard:  http://192.168.1.20:8484/\n",
       4},
      {"found, never collected", R"({"host":"10.0.0.9","firmware":"f"})", addresses,
       "hub:        10.0.0.9 (firmware f), not answering\ndashboard:  http://192.168.1.20:8484/\n", 4},
      {"searching", R"({"host":"","searching":true,"lastError":"old"})", addresses,
       "hub:        searching the network\u2026\ndashboard:  http://192.168.1.20:8484/\n", 3},
      {"not found", R"({"host":"","searching":false,"lastError":"no Quilmo found on the local network"})",
       addresses,
       "hub:        not found (no Quilmo found on the local network)\ndashboard:  "
       "http://192.168.1.20:8484/\n",
       3},
      {"keys in any case",
       R"({"HOST":"h","FirmWare":"f","lastfound":"2024-01-01T00:00:00Z","extra":[1],"Collection":{"LastOk":5}})",
       addresses, "hub:        h (firmware f)\ndashboard:  http://192.168.1.20:8484/\n", 0},
      {"no LAN address",
       R"({"host":"h","firmware":"f",)" + answered + "}",
       {Answer(200, R"({"urls":null,"primary":""})")},
       "hub:        h (firmware f)\ndashboard:  \n",
       0},
      {"addresses failing",
       R"({"host":"h","firmware":"f",)" + answered + "}",
       {Answer(500, "{\"error\":\"x\"}\n")},
       "hub:        h (firmware f)\ndashboard:  \n",
       0},
      {"addresses not an object",
       R"({"host":"h","firmware":"f",)" + answered + "}",
       {Answer(200, "[1]")},
       "hub:        h (firmware f)\ndashboard:  \n",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHTTP fake(dashboard({Answer(200, c.hub)}, c.addresses));
    std::ostringstream out, err;
    EXPECT_EQ(cli::CmdStatus(fake.Base(), false, out, err), c.exit);
    EXPECT_EQ(out.str(), c.out);
    // Exit statuses 3 and 4 are results, not failures of the command, so nothing may be written to
    // the error stream for them either.
    EXPECT_EQ(err.str(), "");
  }
}

// The JSON form: one object on standard output in every state, the same exit
// status as the lines, and the age of the last good collection by this clock.
TEST(StatusCommandTest, JSONForm) {
  const Reply addresses{Answer(200, R"({"primary":"http://192.168.1.20:8484/"})")};
  // Taken from the current time, because the command works out the age against the clock. A fixed
  // time would give an age that grows from run to run.
  const std::string tenSecondsAgo = std::to_string(common::UnixMillisNow() - 10000);
  // An age of 0 or more is compared with a tolerance and -1 asks for null. The last row uses -2,
  // which skips both checks.
  struct Case {
    const char* name;
    Reply hub;
    std::string want;  // with the age left out
    double age;        // -1: null
    int exit;
  } cases[] = {
      {"answers",
       {Answer(200, R"({"host":"h","firmware":"f","collection":{"at":1,"lastOk":)" + tenSecondsAgo + "}}")},
       R"({"state":"ok","host":"h","firmware":"f","searching":false,"dashboard":"http://192.168.1.20:8484/"})",
       10,
       0},
      {"not answering",
       {Answer(200, R"({"host":"h","firmware":"f","collection":{"at":1,"error":"e","lastOk":)" +
                        tenSecondsAgo + "}}")},
       R"({"state":"not answering","host":"h","firmware":"f","searching":false,"error":"e","dashboard":"http://192.168.1.20:8484/"})",
       10,
       4},
      {"never answered",
       {Answer(200, R"({"host":"h","firmware":"f","collection":{"at":1,"error":"e"}})")},
       R"({"state":"not answering","host":"h","firmware":"f","searching":false,"error":"e","dashboard":"http://192.168.1.20:8484/"})",
       -1,
       4},
      {"no hub",
       {Answer(200, R"({"host":"","searching":false,"lastError":"none <here>"})")},
       R"({"state":"no hub","host":"","firmware":"","searching":false,"error":"none \u003chere\u003e","dashboard":"http://192.168.1.20:8484/"})",
       -1,
       3},
      {"no dashboard", {Answer(503, "busy")}, R"({"state":"no dashboard","error":"HTTP 503: busy"})", -2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHTTP fake(dashboard(c.hub, addresses));
    std::ostringstream out, err;
    EXPECT_EQ(cli::CmdStatus(fake.Base(), true, out, err), c.exit);
    const std::string text = out.str();
    // Fatal, because the parse below needs a complete object. It also pins the closing newline.
    ASSERT_TRUE(text.ends_with("}\n")) << text;
    auto got = jsonc::Json::parse(text);
    if (c.age == -1) {
      // The lookup fails on a missing key, so the member has to be present with the value null;
      // leaving it out is not enough.
      EXPECT_TRUE(got.at("collectionAgeSeconds").is_null()) << text;
    }
    if (c.age >= 0) {
      // The two seconds of tolerance cover the time that passes between building the table and
      // running the row.
      EXPECT_NEAR(got.at("collectionAgeSeconds").get<double>(), c.age, 2) << text;
    }
    // The age changes with the moment of the run, so it is taken out before the texts are
    // compared. Erasing a key that is absent does nothing, so the last row may pass through here
    // too.
    got.erase("collectionAgeSeconds");
    // Comparing the written text fixes the order of the members as well as their values.
    EXPECT_EQ(jsonc::Write(got), c.want);
    // Written through the program's JSON conventions, so escaped as everywhere else.
    if (c.exit == 3) {
      // The raw output has to be searched: parsing undoes the escapes and writing puts them back,
      // so the comparison above would also accept unescaped output.
      EXPECT_NE(text.find("\\u003chere"), std::string::npos) << text;
    }
  }
}

// A reply that is not a usable hub record counts as no running dashboard: exit status 1, nothing
// on standard output, and the reason with a hint on the error stream.
TEST(StatusCommandTest, NotRunning) {
  struct Case {
    const char* name;
    Reply hub;
    std::string because;
  } cases[] = {
      {"error status", {Answer(503, "{\"error\":\"busy\"}\n")}, "HTTP 503: {\"error\":\"busy\"}\n"},
      {"not json", {Answer(200, "hello")}, "decoding the answer of "},
      {"host of the wrong kind", {Answer(200, R"({"host":5})")}, "decoding member host: not a string"},
      {"searching of the wrong kind", {Answer(200, R"({"searching":"yes"})")}, "decoding member searching"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The address reply is a valid object in each row, so the hub reply alone can cause the
    // failure.
    FakeHTTP fake(dashboard(c.hub, {Answer(200, "{}")}));
    std::ostringstream out, err;
    EXPECT_EQ(cli::CmdStatus(fake.Base(), false, out, err), 1);
    EXPECT_EQ(out.str(), "");
    const std::string head = "Brasolo is not running on " + fake.Base() + " (";
    const std::string tail = ")\n  check: systemctl status quilmo\n";
    const std::string text = err.str();
    // The start and the end are checked separately, because the reason between them may go on with
    // text that the table does not give.
    ASSERT_TRUE(text.starts_with(head + c.because)) << text;
    EXPECT_TRUE(text.ends_with(tail)) << text;
  }
}

// The rendering as a grid of modules (true = dark), read back from the text.
TEST(QRTextTest, LayoutOfAVersion3Code) {
  // 27 bytes need version 3, which has 29 modules a side; a border of four on both sides makes 37.
  auto code = qr::Encode(std::string(27, 'a'));
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(code->Size, 37);  // 29 modules and the border
  const std::string text = cli::QRText(*code);
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  // One line of text holds two rows of modules, so 37 rows need 19 lines and the last line has an
  // upper half alone.
  ASSERT_EQ(lines.size(), 19u);
  ASSERT_EQ(text.back(), '\n');

  std::string allUpper, allFull;
  // Light modules are drawn and dark ones are left blank, so a border line is solid ink.
  for (int i = 0; i < 37; ++i) allUpper += "\u2580", allFull += "\u2588";
  EXPECT_EQ(lines[0], allFull) << "border rows 0 and 1";
  EXPECT_EQ(lines[18], allUpper) << "row 36 alone, in the border";
  // Rows 4 and 5: the finder pattern's dark top edge over its light ring, at the
  // left (columns 4 to 10) and at the right (columns 26 to 32).
  const std::string finder = std::string(" ") + "\u2584\u2584\u2584\u2584\u2584" + " ";
  EXPECT_EQ(lines[2].substr(0, 4 * 3 + finder.size()), "\u2588\u2588\u2588\u2588" + finder);

  auto grid = qrtest::modulesOfText(text, true);
  ASSERT_EQ(grid.size(), 37u);
  // Compares the whole grid, border included, so a swapped half block or a shifted column is found
  // wherever it occurs.
  for (int y = 0; y < 37; ++y)
    for (int x = 0; x < 37; ++x) ASSERT_EQ(grid[y][x], code->Dark(x, y)) << x << "," << y;
}

TEST(QRTest, PrintsTheCodeOfThePrimaryURL) {
  const std::string url = "http://192.168.1.20:8484/";
  FakeHTTP fake(dashboard({}, {Answer(200, R"({"urls":["http://192.168.1.20:8484/"],"primary":")" + url +
                                               R"(","nameUrl":""})")}));
  std::ostringstream out, err;
  ASSERT_EQ(cli::CmdQR(fake.Base(), out, err), 0);
  EXPECT_EQ(err.str(), "");
  const std::string text = out.str();
  const std::string tail =
      "\n  " + url + "\n  Point your phone's camera at the code, then \"Add to Home Screen\".\n\n";
  ASSERT_TRUE(text.starts_with("\n")) << text;
  ASSERT_TRUE(text.ends_with(tail)) << text;
  // Drops the leading newline and the closing text, which leaves the lines of the code for the
  // decoder.
  const std::string code = text.substr(1, text.size() - 1 - tail.size());
  EXPECT_EQ(qrtest::decodeBytes(qrtest::pgm(qrtest::modulesOfText(code, true), 6), ".pgm"), url);
  // One request is enough for this command; asking for the hub as well would add an entry.
  EXPECT_EQ(fake.Targets(), std::vector<std::string>{"/api/addresses"});
}

// A dashboard that answers without an address and one that gives no usable answer both end with
// status 1, but under different messages.
TEST(QRTest, NotRunningOrNoAddress) {
  struct Case {
    Reply reply;
    std::string message;  // after the base URL
  };
  const Case cases[] = {
      {{Answer(200, R"({"urls":null,"primary":"","nameUrl":""})")},
       " has no home-network address to offer a phone\n"},
      {{Answer(500, "{\"error\":\"x\"}\n")}, "\n"},
      {{Answer(200, R"({"primary":7})")}, "\n"},
  };
  for (const auto& c : cases) {
    FakeHTTP fake(dashboard({}, c.reply));
    std::ostringstream out, err;
    EXPECT_EQ(cli::CmdQR(fake.Base(), out, err), 1);
    EXPECT_EQ(out.str(), "");
    // A message of a bare newline marks the rows that expect the "not running" wording; the other
    // row expects its own text after the base address.
    const std::string lead = c.message == "\n" ? "Brasolo is not running on " : "Brasolo on ";
    EXPECT_EQ(err.str(), lead + fake.Base() + c.message);
  }
}

}  // namespace
