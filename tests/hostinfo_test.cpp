// The host report: its JSON shape before and after measuring, the measured
// figures over successive readings, the interfaces and URLs it lists, and Run.

#include "hostinfo/hostinfo.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using netif::Address;
using netif::Interface;

namespace {

// Two trees are used here: pi4-32bit, whose figures the first snapshot test expects, and missing,
// where the file probes find nothing.
const std::string fixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/hostinfo/";

// Keeps the order in which the object lists its members. Comparing the result with a full list
// therefore catches a moved member as well as one added or left out.
std::vector<std::string> keys(const jsonc::Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// Wall-clock milliseconds since the epoch, the unit of the report's now, upSince and started, so
// they can be compared directly.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The lister owns a copy of the table and returns a fresh copy on each call, so a collector can
// ask it for any number of reports.
netif::InterfaceLister table(std::vector<Interface> t) {
  return [t] { return common::Result<std::vector<Interface>>(t); };
}

using Lan = std::function<std::vector<std::string>()>;

// A collector that reads no files and sees no interfaces, on four cores.
std::shared_ptr<hostinfo::Collector> bare(int port = 0, std::string nameURL = "", Lan lan = nullptr) {
  // The data folder is empty, which makes the disk figures those of the root file system. The hub
  // callback is null, so reports carry no hub host.
  auto c = hostinfo::New("v", "", port, std::move(nameURL), nullptr, std::move(lan));
  c->Root = fixtures + "missing";
  c->Interfaces = table({});
  // Fixes the divisor of the process figure, whatever machine runs the tests: one CPU second
  // within two seconds is 50% of one core, so 12.5% of four.
  c->Cores = 4;
  return c;
}

// The data folder of a snapshot.
struct TempDir {
  testsupport::TempDir dir{"hostinfo-data"};
  // Must stay below dir, from which it is initialised.
  std::string path = dir.Path().string();
};

TEST(Snapshot, AllPartsInOrderBeforeTheFirstMeasurement) {
  TempDir data;
  std::ofstream(data.path + "/config.json") << std::string(300, ' ');
  std::ofstream(data.path + "/history.jsonl") << std::string(1000, 'h');
  std::string hubHost = "192.168.1.40";
  // The hub callback holds a reference to hubHost, so the change made at the end of this test
  // reaches the collector without setting it up again.
  auto c = hostinfo::New(
      "1.3.1", data.path, 8484, "http://quilmo.local:8484/", [&] { return hubHost; },
      [] {
        return std::vector<std::string>{"192.168.1.20", "10.0.0.5"};
      });
  // Root and Interfaces are replaced after construction but before the first Snapshot, so the
  // report draws on the fixture and not on this machine.
  c->Root = fixtures + "pi4-32bit";
  c->Interfaces = table({Interface{2, "eth0", true, false, true, {{"192.168.1.20", 24}, {"fe80::1", 64}}}});

  // The two readings around the snapshot bound its "now" from both sides, with no need for a
  // tolerance.
  int64_t before = nowMs();
  jsonc::Json j = hostinfo::ToJson(c->Snapshot());
  int64_t after = nowMs();

  EXPECT_EQ(keys(j), (std::vector<std::string>{"machine", "live", "app", "network"}));

  const auto& m = j["machine"];
  EXPECT_EQ(keys(m), (std::vector<std::string>{"name", "model", "os", "kernel", "architecture", "processor",
                                               "cores", "upSince", "timeZone", "now"}));
  // One byte is kept back and stays zero, because gethostname need not terminate a name that it
  // had to cut.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(m["name"], host);
  EXPECT_EQ(m["model"], "Raspberry Pi 4 Model B Rev 1.4");
  EXPECT_EQ(m["os"], "Raspbian GNU/Linux 11 (bullseye)");
  EXPECT_EQ(m["architecture"], hostinfo::architecture());
  EXPECT_EQ(m["processor"], "ARMv7 Processor rev 3 (v7l)");
  EXPECT_EQ(m["cores"], c->Cores);
  EXPECT_GE(m["now"].get<int64_t>(), before);
  EXPECT_LE(m["now"].get<int64_t>(), after);
  // The fixture's uptime is 12345.67 s.
  EXPECT_NEAR(m["upSince"].get<int64_t>(), m["now"].get<int64_t>() - 12345670, 50);
  EXPECT_FALSE(m["timeZone"].get<std::string>().empty());

  // Only the start is compared as text: these figures come from the fixture, while the disk
  // figures that follow depend on the machine. cpuPercent is null, since a percentage needs two
  // readings and none has been taken.
  const std::string livePrefix =
      R"({"cpuPercent":null,"temperatureCelsius":48.3,"memoryTotal":3978645504,"memoryAvailable":3396050944,)";
  EXPECT_EQ(jsonc::Write(j["live"]).substr(0, livePrefix.size()), livePrefix);
  EXPECT_EQ(keys(j["live"]),
            (std::vector<std::string>{"cpuPercent", "temperatureCelsius", "memoryTotal", "memoryAvailable",
                                      "diskTotal", "diskFree", "diskName"}));
  // The size itself cannot be known here, so only the type is checked: a present, unsigned number
  // and not null.
  EXPECT_TRUE(j["live"]["diskTotal"].is_number_unsigned());
  EXPECT_EQ(j["live"]["diskName"], data.path);

  const auto& a = j["app"];
  EXPECT_EQ(keys(a), (std::vector<std::string>{"version", "runtime", "started", "memory", "cpuPercent",
                                               "threads", "data", "dataSize", "hubHost"}));
  EXPECT_EQ(a["version"], "1.3.1");
  EXPECT_EQ(a["runtime"], hostinfo::runtimeText());
  // The collector was built before this clock reading, so its start cannot lie after it; one
  // second is allowed for the setup in between.
  EXPECT_GE(a["started"].get<int64_t>(), before - 1000);
  EXPECT_LE(a["started"].get<int64_t>(), before);
  EXPECT_EQ(a["memory"], 10485760u);
  EXPECT_TRUE(a["cpuPercent"].is_null());
  EXPECT_EQ(a["threads"], 7);
  EXPECT_EQ(a["data"], data.path);
  // The two files written above: 300 + 1000 bytes.
  EXPECT_EQ(a["dataSize"], 1300u);
  EXPECT_EQ(a["hubHost"], "192.168.1.40");

  EXPECT_EQ(jsonc::Write(j["network"]),
            R"({"interfaces":[{"name":"eth0","kind":"Wired","addresses":["192.168.1.20"]}],)"
            R"("urls":["http://quilmo.local:8484/","http://192.168.1.20:8484/","http://10.0.0.5:8484/"],)"
            R"("port":8484})");

  // The callbacks are asked afresh for every report.
  hubHost = "10.0.0.9";
  EXPECT_EQ(c->Snapshot().App.HubHost, "10.0.0.9");
}

TEST(Snapshot, NothingReadableLeavesNullsOmissionsAndDefaults) {
  auto c = hostinfo::New("1.3.1", "/nonexistent/quilmo-data", 80, "", nullptr, nullptr);
  c->Root = fixtures + "missing";
  // A failing lister must lead to an empty interface list, not to a failed report.
  c->Interfaces = [] { return common::Result<std::vector<Interface>>(common::Error("no interfaces")); };
  jsonc::Json j = hostinfo::ToJson(c->Snapshot());

  // Empty texts are left out altogether, here model and processor, whereas unreadable figures stay
  // in place as null. A reader of the JSON has to cope with both.
  EXPECT_EQ(keys(j["machine"]), (std::vector<std::string>{"name", "os", "kernel", "architecture", "cores",
                                                          "upSince", "timeZone", "now"}));
  EXPECT_EQ(j["machine"]["os"], "Linux");
  // An unreadable uptime counts as 0: the machine started now.
  EXPECT_NEAR(j["machine"]["upSince"].get<int64_t>(), j["machine"]["now"].get<int64_t>(), 50);
  // diskName is missing too: the data folder does not exist, so there is no path to name.
  EXPECT_EQ(jsonc::Write(j["live"]),
            R"({"cpuPercent":null,"temperatureCelsius":null,"memoryTotal":null,"memoryAvailable":null,)"
            R"("diskTotal":null,"diskFree":null})");
  EXPECT_EQ(keys(j["app"]), (std::vector<std::string>{"version", "runtime", "started", "memory", "cpuPercent",
                                                      "threads", "data", "dataSize"}));
  EXPECT_TRUE(j["app"]["memory"].is_null());
  EXPECT_TRUE(j["app"]["cpuPercent"].is_null());
  // Unlike memory, an unknown thread count is reported as 0 and not as null.
  EXPECT_EQ(j["app"]["threads"], 0);
  EXPECT_EQ(j["app"]["dataSize"], 0u);
  EXPECT_EQ(jsonc::Write(j["network"]), R"({"interfaces":[],"urls":[],"port":80})");
}

TEST(Snapshot, MeasuredFiguresAppearAsNumbers) {
  auto c = bare();
  auto t0 = cancel::Clock::now();
  // The first reading is only the baseline. By the second, 75 of 100 new jiffies were idle, so the
  // machine was 25% busy; the process used 2 CPU seconds in 2 seconds on four cores, also 25%.
  c->sample({hostinfo::CPUTimes{800, 1000}, 1.0, t0});
  c->sample({hostinfo::CPUTimes{875, 1100}, 3.0, t0 + 2s});
  jsonc::Json j = hostinfo::ToJson(c->Snapshot());
  EXPECT_EQ(jsonc::Write(j["live"]["cpuPercent"]), "25");
  EXPECT_EQ(jsonc::Write(j["app"]["cpuPercent"]), "25");
  // Written as "25" without a fraction, yet stored as a floating-point number.
  EXPECT_TRUE(j["live"]["cpuPercent"].is_number_float());
  // The disk of "" is the root file system's.
  EXPECT_EQ(j["live"]["diskName"], "/");
}

// --- the measured figures over successive readings ---

struct Step {
  // An empty cpu or seconds stands for a read that failed. The two are independent, so a step can
  // lack just one.
  std::optional<hostinfo::CPUTimes> cpu;
  std::optional<double> seconds;
  double at;  // seconds since the first reading
  // The figures a snapshot shows after this step. They may be carried over from earlier readings.
  std::optional<double> wantCPU, wantProcess;
};

struct SampleCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class Figures : public testing::TestWithParam<SampleCase> {};

// One collector takes all the steps, because each result depends on the readings before it. The
// times are computed from t0 and handed in, so nothing sleeps.
TEST_P(Figures, AfterEachReading) {
  auto c = bare();
  auto t0 = cancel::Clock::now();
  int i = 0;
  for (const Step& s : GetParam().steps) {
    // The explicit cast is required: a duration in fractional seconds does not convert implicitly
    // to the clock's integer ticks.
    auto at = t0 + std::chrono::duration_cast<cancel::Clock::duration>(std::chrono::duration<double>(s.at));
    c->sample({s.cpu, s.seconds, at});
    auto snap = c->Snapshot();
    // Optionals are compared whole: a missing figure equals only a missing one, so 0 in place of
    // "not measured" fails.
    EXPECT_EQ(snap.Live.CPUPercent, s.wantCPU) << "after reading " << i;
    EXPECT_EQ(snap.App.CPUPercent, s.wantProcess) << "after reading " << i;
    ++i;
  }
}

using hostinfo::CPUTimes;
constexpr auto none = std::nullopt;

// In TwoReadings 100 of 200 jiffies were idle, giving 50, and 0.5 s in 2 s on four cores is 6.25,
// rounded to 6.3. In FailedReadInBetween the reading 5000/9000 only sets a new baseline; the next
// adds 150 idle of 200, giving 25. With idle running back by 100 while the total grows by 100, the
// sum would be 200%, so it is held at 100.
INSTANTIATE_TEST_SUITE_P(
    Readings, Figures,
    testing::Values(
        SampleCase{"FirstReadingMeasuresNothing", {{CPUTimes{800, 1000}, 1.0, 0, none, none}}},
        // Half the jiffies idle; one core of four busy a quarter of the time, to one decimal.
        SampleCase{"TwoReadings",
                   {{CPUTimes{800, 1000}, 1.0, 0, none, none}, {CPUTimes{900, 1200}, 1.5, 2, 50.0, 6.3}}},
        SampleCase{"OneOfFourCoresFullyBusyIs25",
                   {{CPUTimes{0, 0}, 10.0, 0, none, none}, {CPUTimes{0, 400}, 12.0, 2, 100.0, 25.0}}},
        SampleCase{"TotalUnchangedKeepsMachineFigure",
                   {{CPUTimes{800, 1000}, 1.0, 0, none, none},
                    {CPUTimes{900, 1200}, 1.0, 2, 50.0, 0.0},
                    {CPUTimes{900, 1200}, 1.0, 4, 50.0, 0.0}}},
        SampleCase{"ProcessSecondsGoingBackIsZero", {{none, 3.0, 0, none, none}, {none, 2.0, 2, none, 0.0}}},
        SampleCase{"NoElapsedTimeKeepsProcessFigure",
                   {{none, 1.0, 0, none, none}, {none, 2.0, 2, none, 12.5}, {none, 3.0, 2, none, 12.5}}},
        // A failed read keeps the figure, and the next good one has nothing to compare with.
        SampleCase{"FailedReadInBetween",
                   {{CPUTimes{800, 1000}, 1.0, 0, none, none},
                    {CPUTimes{900, 1200}, 2.0, 2, 50.0, 12.5},
                    {none, none, 4, 50.0, 12.5},
                    {CPUTimes{5000, 9000}, 90.0, 6, 50.0, 12.5},
                    {CPUTimes{5150, 9200}, 91.0, 8, 25.0, 12.5}}},
        // iowait can run backwards on tickless kernels; the figure stays a percentage.
        SampleCase{"IdleRunningBackwardsClamped",
                   {{CPUTimes{800, 1000}, none, 0, none, none}, {CPUTimes{700, 1100}, none, 2, 100.0, none}}},
        SampleCase{"AllIdle",
                   {{CPUTimes{800, 1000}, none, 0, none, none}, {CPUTimes{900, 1100}, none, 2, 0.0, none}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- interfaces and URLs ---

struct InterfaceCase {
  const char* name;
  std::vector<Interface> table;
  std::string want;  // the interfaces member as JSON
};

void PrintTo(const InterfaceCase& c, std::ostream* os) { *os << c.name; }

// An interface that is up and not loopback, so that what becomes of it in the list depends on its
// addresses alone.
Interface up(std::string name, std::vector<Address> addrs) {
  return Interface{0, std::move(name), true, false, true, std::move(addrs)};
}

class Interfaces : public testing::TestWithParam<InterfaceCase> {};

TEST_P(Interfaces, Listed) {
  auto c = bare();
  // Replaces the empty table that bare() installs.
  c->Interfaces = table(GetParam().table);
  // Comparing the written JSON checks the order of interfaces, the order of addresses and their
  // spelling in one go.
  EXPECT_EQ(jsonc::Write(hostinfo::ToJson(c->Snapshot())["network"]["interfaces"]), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Interfaces,
    testing::Values(
        InterfaceCase{"LinkLocalIPv6Dropped",
                      {up("eth0", {{"10.0.0.5", 24}, {"fe80::1", 64}, {"2001:db8::5", 64}}),
                       up("wlan0", {{"fe80::2", 64}})},
                      R"([{"name":"eth0","kind":"Wired","addresses":["10.0.0.5","2001:db8::5"]}])"},
        InterfaceCase{"LaterIPv4First",
                      {up("wlan0", {{"192.168.1.20", 24}, {"192.168.1.21", 24}})},
                      R"([{"name":"wlan0","kind":"Wi-Fi","addresses":["192.168.1.21","192.168.1.20"]}])"},
        InterfaceCase{"IPv4BeforeIPv6WhateverTheListing",
                      {up("wg0", {{"fd00::1", 64}, {"2001:0db8:0:0::7", 64}, {"10.8.0.2", 24}})},
                      R"([{"name":"wg0","kind":"VPN","addresses":["10.8.0.2","fd00::1","2001:db8::7"]}])"},
        InterfaceCase{"MappedShownDottedLinkLocalIPv4Kept",
                      {up("usb0", {{"::ffff:10.1.2.3", 120}, {"169.254.7.7", 16}})},
                      R"([{"name":"usb0","kind":"Network","addresses":["169.254.7.7","10.1.2.3"]}])"},
        InterfaceCase{"DownLoopbackMasklessAndGarbageLeftOut",
                      {Interface{1, "lo", true, true, false, {{"127.0.0.1", 8}}},
                       Interface{2, "eth1", false, false, true, {{"10.0.0.5", 24}}},
                       up("docker0", {{"172.17.0.1", -1}, {"not-an-ip", 16}}), up("br-1a2b", {})},
                      "[]"},
        InterfaceCase{"SystemOrderKept",
                      {up("wlan0", {{"192.168.1.20", 24}}), up("eth0", {{"10.0.0.5", 24}})},
                      R"([{"name":"wlan0","kind":"Wi-Fi","addresses":["192.168.1.20"]},)"
                      R"({"name":"eth0","kind":"Wired","addresses":["10.0.0.5"]}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// The port is left out of an address URL when it is 80, the default of http, or 0. The name URL is
// taken over as given, even with port 8484, and a null callback acts like one that returns no
// addresses.
TEST(URLs, NameURLThenOnePerLanAddress) {
  Lan two = [] { return std::vector<std::string>{"192.168.1.20", "10.0.0.5"}; };
  struct {
    std::string nameURL;
    Lan lan;
    int port;
    std::vector<std::string> want;
  } cases[] = {
      {"", two, 8484, {"http://192.168.1.20:8484/", "http://10.0.0.5:8484/"}},
      {"", two, 80, {"http://192.168.1.20/", "http://10.0.0.5/"}},
      {"", two, 0, {"http://192.168.1.20/", "http://10.0.0.5/"}},
      {"http://heating.local/",
       two,
       80,
       {"http://heating.local/", "http://192.168.1.20/", "http://10.0.0.5/"}},
      {"http://heating.local/", nullptr, 8484, {"http://heating.local/"}},
      {"", [] { return std::vector<std::string>{}; }, 8484, {}},
      {"", nullptr, 8484, {}},
  };
  for (const auto& tc : cases) {
    auto snap = bare(tc.port, tc.nameURL, tc.lan)->Snapshot();
    EXPECT_EQ(snap.Network.URLs, tc.want) << tc.nameURL << " port " << tc.port;
    // The port is reported as configured, even where the URLs omit it.
    EXPECT_EQ(snap.Network.Port, tc.port);
  }
}

TEST(Build, RuntimeNamesCompilerThenSystemAndArchitecture) {
  std::string arch = hostinfo::architecture();
  // Needed because the pattern below is built from arch itself: if both functions said "unknown",
  // it would still match.
  EXPECT_NE(arch, "unknown");
  // regex_match has to cover the whole text, so nothing may precede the compiler's name or follow
  // the closing bracket.
  EXPECT_TRUE(std::regex_match(hostinfo::runtimeText(),
                               std::regex(R"((g\+\+|clang\+\+) \d+\.\d+\.\d+ \(linux/)" + arch + R"(\))")))
      << hostinfo::runtimeText();
}

// Run on this machine: nothing for the first 2 seconds, then both figures; it
// ends promptly once its context is cancelled.
TEST(Run, MeasuresEveryTwoSecondsUntilCancelled) {
  // Root is left alone here, so Run measures the real files of this machine.
  auto c = hostinfo::New("v", "", 0, "", nullptr, nullptr);
  c->Interfaces = table({});
  auto [ctx, stop] = cancel::Context::WithCancel(cancel::Context::Background());
  // ctx is copied through an init-capture, because before C++20 a lambda cannot capture a
  // structured binding by name. The thread also holds its own shared pointer to the collector.
  std::thread runner([c, ctx = ctx] { c->Run(ctx); });

  // Taken right after the start, well within the first interval, when at most one reading exists
  // and no percentage can.
  auto first = c->Snapshot();
  EXPECT_FALSE(first.Live.CPUPercent);
  EXPECT_FALSE(first.App.CPUPercent);

  // Polls until both figures are there, which ends the wait soon after the second reading; the 8
  // seconds only limit a run that never delivers.
  auto deadline = std::chrono::steady_clock::now() + 8s;
  hostinfo::Snapshot snap;
  do {
    std::this_thread::sleep_for(100ms);
    snap = c->Snapshot();
  } while ((!snap.Live.CPUPercent || !snap.App.CPUPercent) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(snap.Live.CPUPercent);
  ASSERT_TRUE(snap.App.CPUPercent);
  EXPECT_GE(*snap.Live.CPUPercent, 0);
  EXPECT_LE(*snap.Live.CPUPercent, 100);
  EXPECT_GE(*snap.App.CPUPercent, 0);

  auto cancelledAt = std::chrono::steady_clock::now();
  // Must come before the join, which would otherwise wait for a Run that has no reason to return.
  stop();
  runner.join();
  // The limit is shorter than the 2 second interval, so a Run that slept out its pause before
  // looking at the context could exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 1s);
}

}  // namespace
