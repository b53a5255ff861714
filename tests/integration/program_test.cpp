// The built program as a user runs it: command line, start-up log, listeners,
// built-in files over real sockets, and the shutdown on a signal. Every test runs in
// a private network namespace, so fixed ports are free and nothing leaves the machine.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/json.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Process;

namespace {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_PRIVATE_NETWORK(); }
  void TearDown() override {}
  // config.json as the program saves it, for its owner alone: a wider one is
  // narrowed at start with a log line (DataFolderFoundWideIsNarrowedAtStart).
  void WriteConfig(const std::string& json) {
    std::ofstream(data_ / "config.json") << json;
    fs::permissions(data_ / "config.json", fs::perms::owner_read | fs::perms::owner_write);
  }
  std::map<std::string, std::string> Env() const {
    // No system bus: a test must never register a name with the machine's own
    // avahi-daemon, which would announce it on the real network.
    return {{"QUILMO_DATA", data_.string()},
            {"QUILMO_NAME_URL", "\x01unset"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brasolo-test-bus"}};
  }
  // Starts the dashboard and waits for its "dashboard on" line.
  std::unique_ptr<Process> Start(const std::vector<std::string>& args = {}) {
    auto p = std::make_unique<Process>(QUILMO_BIN, args, Env());
    EXPECT_TRUE(p->WaitFor("dashboard on")) << p->Stderr();
    return p;
  }

  testsupport::TempDir tmp_{"brasolo-program"};
  // Initialised from tmp_, so it must stay declared after it.
  fs::path data_ = tmp_.Path();
};

TEST_F(ProgramTest, VersionPrintsAndLogsNothing) {
  // Words after the command are accepted and ignored.
  Process p(QUILMO_BIN, {"version", "extra", "words"}, Env());
  ASSERT_EQ(p.Wait(), 0);
  EXPECT_EQ(p.Stdout(), "Brasolo 1.3.1\n");
  EXPECT_EQ(p.Stderr(), "");
  EXPECT_TRUE(fs::is_directory(data_)) << "the data folder is created for every command";
}

TEST_F(ProgramTest, UsageAndFlagErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // of standard error after a mistake, of standard output when asked for
  };
  const Case cases[] = {
      {{"Status"}, 2, "Brasolo 1.3.1"},
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-port", "x"}, 2, "invalid value \"x\" for flag -port: parse error"},
      {{"-h"}, 0, "Brasolo 1.3.1"},
  };
  for (const auto& c : cases) {
    Process p(QUILMO_BIN, c.args, Env());
    ASSERT_EQ(p.Wait(), c.status) << c.args[0];
    const std::string text = c.status == 0 ? p.Stdout() : p.Stderr();
    EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    EXPECT_NE(text.find("Data directory: " + data_.string() + " (override with QUILMO_DATA)\n"),
              std::string::npos);
    EXPECT_EQ(c.status == 0 ? p.Stderr() : p.Stdout(), "") << c.args[0];
  }
}

TEST_F(ProgramTest, StartsServesAndStopsOnSigterm) {
  // 8484 is also the default main port, so the list holds one duplicate and one port that is
  // really extra.
  WriteConfig(R"({"extraPorts": [8484, 80]})");
  auto p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{}, Env());
  EXPECT_EQ(p->NextLine(), "Brasolo 1.3.1 starting; data in " + data_.string());
  EXPECT_EQ(p->NextLine(), "dashboard on http://localhost:8484");
  EXPECT_EQ(p->NextLine(), "also on port 80") << "the listen port in extraPorts is skipped silently";

  for (int port : {8484, 80}) {
    auto r = testsupport::Get(port, "/");
    ASSERT_TRUE(r) << port;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r->Header("cache-control"), "no-cache");
  }
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0);
  // Cuts out the last line. The search starts at size - 2 to step over the final newline: in
  // "a\nstopped\n", 10 characters long, it starts at 8, finds the newline at 1 and keeps the text
  // from 2 on.
  EXPECT_EQ(p->Stderr().substr(p->Stderr().rfind('\n', p->Stderr().size() - 2) + 1), "stopped\n");
}

// A config.json that is a FIFO and a history.jsonl that is a folder: the dashboard
// starts at once with the defaults and a history in memory, says why in its log and
// in /api/hub, and leaves both where they are.
TEST_F(ProgramTest, FilesItCannotUseDoNotStopTheStart) {
  const fs::path config = data_ / "config.json", history = data_ / "history.jsonl";
  // An ordinary open of a FIFO for reading blocks until a writer comes, and none does here, so a
  // program that simply opened its configuration would hang.
  ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
  fs::create_directory(history);
  auto p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{}, Env());
  EXPECT_EQ(p->NextLine(), "Brasolo 1.3.1 starting; data in " + data_.string());
  EXPECT_EQ(p->NextLine(5s),
            "config: cannot read " + config.string() + " is not a regular file; using the defaults");
  const auto historyLine = p->NextLine();
  ASSERT_TRUE(historyLine);
  // rfind with position 0 is a prefix test; the rest of the line is left open.
  EXPECT_EQ(
      historyLine->rfind("history: cannot use the file: " + history.string() + " is not a regular file", 0),
      0u)
      << *historyLine;
  ASSERT_TRUE(p->WaitFor("dashboard on http://localhost:8484")) << p->Stderr();

  auto r = testsupport::Get(8484, "/api/hub");
  ASSERT_TRUE(r);
  auto hub = jsonc::Parse(r->body);
  ASSERT_TRUE(hub) << r->body;
  const jsonc::Json& storage = (*hub)["storage"];
  EXPECT_EQ(storage["ok"], false) << r->body;
  // Only the history counts as a storage fault; the unreadable configuration is reported in the
  // log alone.
  ASSERT_EQ(storage["faults"].size(), 1u) << r->body;
  EXPECT_EQ(storage["faults"][0]["file"], "history.jsonl");

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0);
  // Checked after the exit, so a file replaced during shutdown would show as well.
  EXPECT_TRUE(fs::is_fifo(config));
  EXPECT_TRUE(fs::is_directory(history) && fs::is_empty(history));
}

// What an older version, a copy by hand or a wide umask left readable to every
// account is narrowed at start, in one log line; what the program makes itself is
// right from the start.
TEST_F(ProgramTest, DataFolderFoundWideIsNarrowedAtStart) {
  WriteConfig(R"({"extraPorts": []})");
  std::ofstream(data_ / "history.jsonl") << "";
  for (const auto& [path, mode] :
       {std::pair{data_, 0755}, {data_ / "config.json", 0644}, {data_ / "history.jsonl", 0664}})
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  auto modeOf = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
  };

  auto p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{}, Env());
  EXPECT_EQ(p->NextLine(), "Brasolo 1.3.1 starting; data in " + data_.string());
  EXPECT_EQ(p->NextLine(), "data folder " + data_.string() +
                               ": narrowed to this service's account: folder 0755 -> 0750, "
                               "config.json 0644 -> 0600, history.jsonl 0664 -> 0640");
  EXPECT_EQ(p->NextLine(), "dashboard on http://localhost:8484");
  EXPECT_EQ(modeOf(data_), 0750u);
  EXPECT_EQ(modeOf(data_ / "config.json"), 0600u);
  EXPECT_EQ(modeOf(data_ / "history.jsonl"), 0640u);
  EXPECT_EQ(modeOf(data_ / "temps.db"), 0640u);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0);

  // Right now: the next start says nothing of it.
  p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{}, Env());
  EXPECT_EQ(p->NextLine(), "Brasolo 1.3.1 starting; data in " + data_.string());
  EXPECT_EQ(p->NextLine(), "dashboard on http://localhost:8484");
}

TEST_F(ProgramTest, SecondSignalDuringShutdownIsHarmless) {
  auto p = Start();
  p->Signal(SIGINT);
  // A signal left to its default action would kill the process, and the exit status would then not
  // be 0.
  p->Signal(SIGTERM);
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(5s), 0);
  EXPECT_TRUE(p->Stderr().ends_with("stopped\n")) << p->Stderr();
}

TEST_F(ProgramTest, PortFlagAndTakenExtraPort) {
  WriteConfig(R"({"extraPorts": [80, 81]})");
  int blocker = -1;
  {
    // Hold port 81 so that the extra listener cannot have it.
    blocker = socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    // With IPV6_V6ONLY off, the socket takes port 81 for IPv4 as well as IPv6, so a listener of
    // either family collides with it.
    setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(81);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
  }
  // The configuration names no main port, so 9000 comes from the flag alone.
  auto p = std::make_unique<Process>(QUILMO_BIN, std::vector<std::string>{"-port", "9000"}, Env());
  p->NextLine();
  EXPECT_EQ(p->NextLine(), "dashboard on http://localhost:9000");
  EXPECT_EQ(p->NextLine(), "also on port 80");
  auto skip = p->NextLine();
  ASSERT_TRUE(skip);
  // Only the two ends are compared; the text between them may vary.
  EXPECT_TRUE(skip->starts_with("port 81 not available (")) << *skip;
  EXPECT_TRUE(skip->ends_with("address already in use); skipping")) << *skip;
  EXPECT_TRUE(testsupport::Get(9000, "/"));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0);
  // Must stay open until the dashboard has tried port 81, or the port would be free.
  close(blocker);
}

TEST_F(ProgramTest, MainPortTakenEndsWithStatusOne) {
  WriteConfig(R"({"extraPorts": []})");
  auto first = Start();
  // Shares the port and the data folder with the first instance, which stays alive until the test
  // ends.
  Process second(QUILMO_BIN, {}, Env());
  ASSERT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Stderr().find("cannot listen on 0.0.0.0:8484: "), std::string::npos) << second.Stderr();
  EXPECT_NE(second.Stderr().find("address already in use"), std::string::npos) << second.Stderr();
}

TEST_F(ProgramTest, ListenHosts) {
  struct Case {
    std::string listenHost;
    std::vector<std::string> reachable, unreachable;
  };
  const Case cases[] = {
      {"::", {"127.0.0.1", "::1"}, {}},
      {"0.0.0.0", {"127.0.0.1", "::1"}, {}},
      {"127.0.0.1", {"127.0.0.1"}, {"::1"}},
  };
  for (const auto& c : cases) {
    WriteConfig(R"({"extraPorts": [], "listenHost": ")" + c.listenHost + R"("})");
    auto p = Start();
    for (const auto& h : c.reachable)
      EXPECT_TRUE(testsupport::Request(h, 8484, "GET", "/")) << c.listenHost << " " << h;
    for (const auto& h : c.unreachable)
      EXPECT_FALSE(testsupport::Request(h, 8484, "GET", "/")) << c.listenHost << " " << h;
    p->Signal(SIGTERM);
    // The exit must be awaited because the next round binds the same port.
    EXPECT_EQ(p->Wait(5s), 0);
  }
}

TEST_F(ProgramTest, MdnsNameWithoutDaemonIsLoggedAndTheDashboardRuns) {
  // A LAN address to advertise, on a link of this namespace only.
  ASSERT_TRUE(testsupport::AddVethLink("qp0", "qp1", {"192.168.80.1/24"}));
  WriteConfig(R"({"extraPorts": [], "mdnsName": "den"})");
  auto p = Start();
  auto line = p->WaitFor("mdns: ");
  ASSERT_TRUE(line) << p->Stderr();
  // Env points the system bus at a path that does not exist, so the failure is certain even on a
  // machine that runs the daemon.
  EXPECT_NE(line->find("avahi-daemon"), std::string::npos) << *line;
  EXPECT_TRUE(testsupport::Get(8484, "/"));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(5s), 0);
}

TEST_F(ProgramTest, SilentClientIsDisconnectedAfterTenSeconds) {
  WriteConfig(R"({"extraPorts": []})");
  auto p = Start();
  int fd = testsupport::Dial("127.0.0.1", 8484);
  ASSERT_GE(fd, 0);
  // These 16 bytes are the request line only; without the empty line that ends the header the
  // request stays incomplete.
  ASSERT_EQ(write(fd, "GET / HTTP/1.1\r\n", 16), 16);  // never finishes its header
  auto start = std::chrono::steady_clock::now();
  // The limit lies above the 13 seconds allowed below, so a server that never hangs up fails the
  // test instead of passing by the reader's own timeout.
  std::string got = testsupport::ReadAll(fd, 15s);
  auto waited = std::chrono::steady_clock::now() - start;
  close(fd);
  // A second below ten, as the server's count may begin before this clock is read.
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 13s);
  EXPECT_EQ(got.find("200 OK"), std::string::npos);
}

}  // namespace
