// The host probes on fixture trees standing in for /proc, /sys and /etc, and on
// single small files holding the awkward cases.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "hostinfo/probes.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using namespace hostinfo;

namespace {

// The trailing slash lets a tree's name be appended directly: fixtures + "pc" is the root that the
// probes read below, in place of /.
const std::string fixtures = std::string(TEST_SOURCE_DIR) + "/fixtures/hostinfo/";

// A missing value prints as "none", so the tables can tell it from a real 0. Doubles go through
// the stream's default format, which prints 48.3 as "48.3".
template <class T>
std::string show(const std::optional<T>& v) {
  if (!v) return "none";
  std::ostringstream out;
  out << *v;
  return out.str();
}
// Overload resolution prefers this plain function to the template, which would need an output
// operator for CPUTimes. Idle comes before Total: "cpu 100 0 50 800 20 0 5" gives 800 + 20 idle of
// 975, shown as "820/975".
std::string show(const std::optional<CPUTimes>& t) {
  return t ? std::to_string(t->Idle) + "/" + std::to_string(t->Total) : "none";
}
// Total comes first, then Available. Each can be missing on its own, as in "2097152000 none" for a
// tree without the second figure.
std::string show(const Memory& m) { return show(m.Total) + " " + show(m.Available); }

// Every file probe of one tree, as one line of text per probe.
struct Tree {
  // Serves both as the folder name below fixtures and as the source of the test's name.
  const char* name;
  // Expected texts exactly as show() prints them, so "none" stands for a probe that found nothing.
  std::string cpu, processSeconds, memory;
  // uptime returns a plain duration and not an optional, so an unreadable file is expected as 0
  // here, never as "none".
  int64_t uptimeMs;
  // model, os and processor are compared as the probes return them. When nothing is readable,
  // model and processor are empty while os falls back to "Linux"; temperature, rss and threads
  // become "none".
  std::string temperature, model, os, processor, rss, threads;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Tree.
// Without it a failure would dump the struct's raw bytes.
void PrintTo(const Tree& t, std::ostream* os) { *os << t.name; }

class FixtureTree : public testing::TestWithParam<Tree> {};

// All probes get the same root and use non-fatal checks, so one wrong figure does not hide the
// others of that machine.
TEST_P(FixtureTree, EveryProbeReadsItsFile) {
  const Tree& t = GetParam();
  std::string root = fixtures + t.name;
  EXPECT_EQ(show(cpuTimes(root)), t.cpu);
  EXPECT_EQ(show(processCPUSeconds(root)), t.processSeconds);
  EXPECT_EQ(show(memory(root)), t.memory);
  // The cast cuts the probe's finer duration down to whole milliseconds, the unit of the table.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(uptime(root)).count(), t.uptimeMs);
  EXPECT_EQ(show(temperature(root)), t.temperature);
  EXPECT_EQ(model(root), t.model);
  EXPECT_EQ(osName(root), t.os);
  EXPECT_EQ(processorName(root), t.processor);
  EXPECT_EQ(show(processRSS(root)), t.rss);
  EXPECT_EQ(show(processThreads(root)), t.threads);
}

// Memory figures are in bytes although the files count in kB, so 10240 kB would be 10485760. The
// garbage and missing rows expect the same values: content that cannot be parsed must look just
// like a file that is not there.
INSTANTIATE_TEST_SUITE_P(
    Machines, FixtureTree,
    testing::Values(Tree{"pi4-32bit", "820/975", "3", "3978645504 3396050944", 12345670, "48.3",
                         "Raspberry Pi 4 Model B Rev 1.4", "Raspbian GNU/Linux 11 (bullseye)",
                         "ARMv7 Processor rev 3 (v7l)", "10485760", "7"},
                    // Process name "my (odd) name) x": the fields start after the last bracket.
                    Tree{"pi4-64bit", "3722236/3728158", "13", "8190754816 7680000000", 98010, "-4.9",
                         "Raspberry Pi 4 Model B Rev 1.5", "Debian GNU/Linux 12 (bookworm)", "Arm Cortex-A72",
                         "5242880", "3"},
                    // Four numbers only (no iowait); old kernel without MemAvailable; VmRSS without a value.
                    Tree{"pc", "40/100", "0.1", "2097152000 none", 0, "none", "", "Ubuntu 22.04.4 LTS",
                         "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "none", "none"},
                    Tree{"garbage", "none", "none", "none none", 0, "none", "", "Linux", "", "none", "none"},
                    Tree{"missing", "none", "none", "none none", 0, "none", "", "Linux", "", "none", "none"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so
      // "pi4-32bit" is registered as "pi4_32bit". Two trees whose names differ only in - and _
      // would collide.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == '-') c = '_';
      return n;
    });

// One awkward file: written below a fresh root, then read by one probe.
struct FileCase {
  const char* name;
  // It must not start with a slash: joining an absolute path to the root drops the root, and the
  // case would write to the real system path.
  const char* path;  // below the root
  // A std::string and not a C string, because the model cases contain NUL bytes and state their
  // length explicitly.
  std::string content;
  // Each probe is wrapped to return text, so probes with different result types fit in one table.
  std::function<std::string(const std::string& root)> probe;
  std::string want;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The wrappers take the root explicitly, because the probes can also be called without one and
// then read the real system.
auto cpuProbe = [](const std::string& r) { return show(cpuTimes(r)); };
auto secondsProbe = [](const std::string& r) { return show(processCPUSeconds(r)); };
auto memoryProbe = [](const std::string& r) { return show(memory(r)); };
// The raw tick count is in nanoseconds: an uptime of 12.5 s is expected as "12500000000".
auto uptimeProbe = [](const std::string& r) { return std::to_string(uptime(r).count()); };
auto temperatureProbe = [](const std::string& r) { return show(temperature(r)); };
// The string is passed on untouched, so an inner NUL byte stays visible to the comparison.
auto modelProbe = [](const std::string& r) { return model(r); };
auto osProbe = [](const std::string& r) { return osName(r); };
auto processorProbe = [](const std::string& r) { return processorName(r); };
auto rssProbe = [](const std::string& r) { return show(processRSS(r)); };

// GoogleTest builds a new fixture object for each case, so every case starts with its own folder
// and cannot see a file written by another.
class ProbeFile : public testing::TestWithParam<FileCase> {
 protected:
  // An empty root would turn the case's path into a relative one below the working directory. A
  // fatal failure in SetUp keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(root.empty()); }
  testsupport::TempDir dir{"hostinfo-probe"};
  // Initialised from dir, and members are initialised in declaration order, so it has to stay
  // below dir.
  std::string root = dir.Path().string();
};

TEST_P(ProbeFile, Reads) {
  const FileCase& c = GetParam();
  fs::path file = fs::path(root) / c.path;
  // Makes the whole chain of parents, such as proc/self or sys/class/thermal/thermal_zone0. The
  // stream below creates a file but no folders.
  fs::create_directories(file.parent_path());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the probe opens it. Binary mode keeps the bytes as written.
  std::ofstream(file, std::ios::binary) << c.content;
  EXPECT_EQ(c.probe(root), c.want);
}

// In its case this follows five valid numbers, and a bad number merely counts as 0. So the
// expected "none" can come only from the length of the line, not from the x characters.
const std::string longLine(100 * 1024, 'x');

// The bad-number line counts x, -5 and the overflowing value as 0: idle is 0 + 10, total 10 + 10 +
// 10. Only the first eight stat numbers are summed, hence 9/36. In self/stat the 12th and 13th
// fields after the last bracket are hundredths of a second: 300 + 200 gives 5. Temperatures add
// half a tenth and truncate: 51150 becomes 51.2, but -5000 becomes -4.9. A bad meminfo or VmRSS
// value reads as 0, whereas an empty one is skipped as if its line were absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeFile,
    testing::Values(
        FileCase{"StatTenNumbers", "proc/stat", "cpu 100 0 50 800 20 0 5 0 0 0\n", cpuProbe, "820/975"},
        FileCase{"StatGuestNotAdded", "proc/stat", "cpu 1 2 3 4 5 6 7 8 1000 1000\n", cpuProbe, "9/36"},
        FileCase{"StatTooFewFields", "proc/stat", "cpu 1 2 3\n", cpuProbe, "none"},
        FileCase{"StatPerCoreLineFirst", "proc/stat", "cpu0 1 2 3 4 5\ncpu 1 2 3 4 5\n", cpuProbe, "none"},
        FileCase{"StatOnlyFirstLineCounts", "proc/stat", "intr 1 2 3 4 5\ncpu 1 2 3 4 5\n", cpuProbe, "none"},
        FileCase{"StatBadNumberIsZero", "proc/stat", "cpu 10 x 10 -5 10 99999999999999999999999\n", cpuProbe,
                 "10/30"},
        FileCase{"StatEmpty", "proc/stat", "", cpuProbe, "none"},
        FileCase{"StatLineTooLong", "proc/stat", "cpu 1 2 3 4 5 " + longLine + "\n", cpuProbe, "none"},
        FileCase{"StatNoFinalLineFeed", "proc/stat", "cpu 1 2 3 4 5", cpuProbe, "9/15"},
        FileCase{"SelfStatBracketsInName", "proc/self/stat",
                 "9 (a) b (c)) S 1 2 3 4 5 6 7 8 9 10 300 200 1 1", secondsProbe, "5"},
        FileCase{"SelfStatTwelveFields", "proc/self/stat", "9 (a) S 1 2 3 4 5 6 7 8 9 10 300", secondsProbe,
                 "none"},
        FileCase{"SelfStatBadTicksAreZero", "proc/self/stat", "9 (a) S 1 2 3 4 5 6 7 8 9 10 x 200",
                 secondsProbe, "2"},
        FileCase{"SelfStatNoBracket", "proc/self/stat", "9 a S 1 2 3 4 5 6 7 8 9 10 300 200 1", secondsProbe,
                 "none"},
        FileCase{"MeminfoLaterLineReplaces", "proc/meminfo",
                 "MemTotal: 1 kB\nMemAvailable: 2 kB\nMemTotal: 3 kB\n", memoryProbe, "3072 2048"},
        FileCase{"MeminfoNamesExact", "proc/meminfo",
                 "MemTotalX: 1 kB\n MemTotal: 2 kB\nmemavailable: 3 kB\n", memoryProbe, "none none"},
        FileCase{"MeminfoEmptyValueSkipped", "proc/meminfo", "MemTotal:\nMemTotal: 4 kB\nMemAvailable:  \n",
                 memoryProbe, "4096 none"},
        FileCase{"MeminfoBadValueIsZero", "proc/meminfo", "MemTotal: lots kB\nMemAvailable: 0x10\n",
                 memoryProbe, "0 0"},
        FileCase{"UptimeSeconds", "proc/uptime", "12.5 100.25\n", uptimeProbe, "12500000000"},
        FileCase{"UptimeGarbage", "proc/uptime", "twelve 100\n", uptimeProbe, "0"},
        FileCase{"UptimeEmpty", "proc/uptime", "", uptimeProbe, "0"},
        FileCase{"UptimeNegative", "proc/uptime", "-5 1\n", uptimeProbe, "0"},
        FileCase{"TemperatureMillidegrees", "sys/class/thermal/thermal_zone0/temp", "48312\n",
                 temperatureProbe, "48.3"},
        FileCase{"TemperatureBelowZeroTruncates", "sys/class/thermal/thermal_zone0/temp", "-5000",
                 temperatureProbe, "-4.9"},
        FileCase{"TemperatureWhiteSpaceTrimmed", "sys/class/thermal/thermal_zone0/temp", " \t51150 \n",
                 temperatureProbe, "51.2"},
        FileCase{"TemperatureNotANumber", "sys/class/thermal/thermal_zone0/temp", "48 312\n",
                 temperatureProbe, "none"},
        FileCase{"TemperatureNaN", "sys/class/thermal/thermal_zone0/temp", "nan\n", temperatureProbe, "none"},
        FileCase{"TemperatureEmpty", "sys/class/thermal/thermal_zone0/temp", "", temperatureProbe, "none"},
        FileCase{"ModelTrailingNulsAndLineFeeds", "proc/device-tree/model",
                 std::string("Pi Zero 2 W\n\0\n\0", 16), modelProbe, "Pi Zero 2 W"},
        FileCase{"ModelInnerNulKept", "proc/device-tree/model", std::string("a\0b\0", 4), modelProbe,
                 std::string("a\0b", 3)},
        FileCase{"OsDoubleQuotesRemoved", "etc/os-release", "NAME=x\nPRETTY_NAME=\"Debian 12\"\n", osProbe,
                 "Debian 12"},
        FileCase{"OsSingleQuotesKept", "etc/os-release", "PRETTY_NAME='Alpine Linux'\n", osProbe,
                 "'Alpine Linux'"},
        FileCase{"OsRepeatedQuotesAllRemoved", "etc/os-release", "PRETTY_NAME=\"\"Odd\"\"\"\n", osProbe,
                 "Odd"},
        FileCase{"OsUnquoted", "etc/os-release", "PRETTY_NAME=Arch Linux\r\n", osProbe, "Arch Linux"},
        FileCase{"OsIndentedKeyNotTaken", "etc/os-release", " PRETTY_NAME=\"No\"\n", osProbe, "Linux"},
        FileCase{"OsEmptyNameIsLinux", "etc/os-release", "PRETTY_NAME=\"\"\n", osProbe, "Linux"},
        FileCase{"CpuinfoModelNameWinsWherever", "proc/cpuinfo",
                 "CPU part\t: 0xd08\nmodel name\t: ARMv7 Processor rev 4 (v7l)\n", processorProbe,
                 "ARMv7 Processor rev 4 (v7l)"},
        FileCase{"CpuinfoUnknownPart", "proc/cpuinfo", "CPU part\t: 0xd07\n", processorProbe,
                 "Arm (part 0xd07)"},
        FileCase{"CpuinfoPartComparedExactly", "proc/cpuinfo", "CPU part\t: 0xD08\n", processorProbe,
                 "Arm (part 0xD08)"},
        FileCase{"CpuinfoFirstPartCounts", "proc/cpuinfo", "CPU part : 0xd03\nCPU part : 0xd0b\n",
                 processorProbe, "Arm Cortex-A53"},
        FileCase{"CpuinfoLinesWithoutColonIgnored", "proc/cpuinfo", "model name\nCPU part 0xd08\n",
                 processorProbe, ""},
        FileCase{"StatusFirstVmRSSWithValue", "proc/self/status", "VmRSS:\nVmRSS:\t 12 kB\nVmRSS: 99 kB\n",
                 rssProbe, "12288"},
        FileCase{"StatusBadVmRSSIsZero", "proc/self/status", "VmRSS: many kB\n", rssProbe, "0"},
        FileCase{"StatusNoVmRSS", "proc/self/status", "Name: x\nVmRSSX 5 kB\n", rssProbe, "none"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder in place of a file reads as nothing, like a missing one.
TEST(Probes, FolderInPlaceOfFileReadsAsNothing) {
  // On Linux a folder can be opened for reading and only the read itself fails, so a probe that
  // checked just the opening would go wrong here.
  testsupport::TempDir dir("hostinfo-probe");
  ASSERT_FALSE(dir.Path().empty());
  std::string root = dir.Path().string();
  for (const char* p : {"proc/stat", "proc/self/stat", "proc/meminfo", "etc/os-release",
                        "sys/class/thermal/thermal_zone0/temp", "proc/device-tree/model"})
    fs::create_directories(fs::path(root) / p);
  EXPECT_FALSE(cpuTimes(root));
  EXPECT_FALSE(processCPUSeconds(root));
  EXPECT_FALSE(memory(root).Total);
  EXPECT_EQ(osName(root), "Linux");
  EXPECT_FALSE(temperature(root));
  EXPECT_EQ(model(root), "");
}

// The real files of this machine parse: a sanity check of the paths themselves.
TEST(Probes, RealSystemAnswers) {
  // Called without a root, the probes read the real files of the running system.
  EXPECT_TRUE(cpuTimes());
  // A failed read becomes -1 and fails, while a process that has used no measurable CPU time yet
  // still passes with 0.
  EXPECT_GT(processCPUSeconds().value_or(-1), -1);
  EXPECT_TRUE(memory().Total);
  EXPECT_TRUE(processRSS());
  // A running process has at least one thread, so the fallback 0 makes a missing count fail.
  EXPECT_GE(processThreads().value_or(0), 1);
  // 0 is what an unreadable uptime gives, so only a larger value shows that the file was parsed.
  EXPECT_GT(uptime().count(), 0);
  EXPECT_FALSE(osName().empty());
  EXPECT_FALSE(kernel().empty());
}

struct KindCase {
  const char* name;
  const char* kind;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class KindOf : public testing::TestWithParam<KindCase> {};

// The instantiation gives no name function, so these tests are merely numbered; the streamed name
// tells which interface failed.
TEST_P(KindOf, ByName) { EXPECT_EQ(kindOf(GetParam().name), GetParam().kind) << GetParam().name; }

// Case does not matter: "END" is taken as wired like enp3s0. Some rows guard against overlapping
// patterns: "vEthernet (WSL)" contains "ethernet" yet is virtual, and "virbr0" is not caught by
// whatever matches "VirtualBox". Names that match nothing, the empty one included, are "Network".
INSTANTIATE_TEST_SUITE_P(Names, KindOf,
                         testing::Values(KindCase{"wlan0", "Wi-Fi"}, KindCase{"wlp2s0", "Wi-Fi"},
                                         KindCase{"Wi-Fi", "Wi-Fi"}, KindCase{"Wireless LAN", "Wi-Fi"},
                                         KindCase{"eth0", "Wired"}, KindCase{"enp3s0", "Wired"},
                                         KindCase{"Ethernet 2", "Wired"}, KindCase{"END", "Wired"},
                                         KindCase{"vEthernet (WSL)", "Virtual"}, KindCase{"wg0", "VPN"},
                                         KindCase{"tun0", "VPN"}, KindCase{"tailscale0", "VPN"},
                                         KindCase{"my-vpn", "VPN"}, KindCase{"WireGuard Tunnel", "VPN"},
                                         KindCase{"docker0", "Virtual"}, KindCase{"br-1a2b", "Virtual"},
                                         KindCase{"veth12ab", "Virtual"}, KindCase{"VirtualBox", "Virtual"},
                                         KindCase{"usb0", "Network"}, KindCase{"virbr0", "Network"},
                                         KindCase{"", "Network"}));

TEST(DirSize, CountsFilesDirectlyInTheFolder) {
  testsupport::TempDir tmp("hostinfo-dir");
  ASSERT_FALSE(tmp.Path().empty());
  const fs::path& dir = tmp.Path();
  // The stream closes at the end of the statement, so the full size is on disk before dirSize
  // looks.
  auto write = [](const fs::path& p, std::size_t n) {
    std::ofstream(p, std::ios::binary) << std::string(n, 'a');
  };
  write(dir / "history.jsonl", 1'000'000);
  write(dir / "config.json", 300);
  fs::create_directory(dir / "sub");
  write(dir / "sub" / "inner", 5000);
  // 1,000,000 + 300. Neither the 5000 bytes inside sub nor the entry of sub itself is added, so
  // the sum does not descend.
  EXPECT_EQ(dirSize(dir), 1'000'300u);

  // A link counts with its own size (the length of the target's name), not the target's.
  std::string target = (dir / "history.jsonl").string();
  // One link to a file and one to a folder. Following the first would count 1,000,000 bytes twice;
  // each must add only the length of its target path.
  fs::create_symlink(target, dir / "link");
  fs::create_directory_symlink(dir / "sub", dir / "sublink");
  EXPECT_EQ(dirSize(dir), 1'000'300u + target.size() + (dir / "sub").string().size());

  // An empty path, an absent folder and a plain file all give 0 and raise no error.
  EXPECT_EQ(dirSize(""), 0u);
  EXPECT_EQ(dirSize((dir / "absent").string()), 0u);
  EXPECT_EQ(dirSize((dir / "config.json").string()), 0u);  // a file is not a folder
}

TEST(Disk, MeasuresThePathGiven) {
  testsupport::TempDir dir("hostinfo-disk");
  const std::string tmpl = dir.Path().string();
  ASSERT_FALSE(tmpl.empty());
  Disk d = disk(tmpl);
  EXPECT_EQ(d.Path, tmpl);
  // Fatal, because the next lines dereference both optionals.
  ASSERT_TRUE(d.Total && d.Free);
  EXPECT_GT(*d.Total, 0u);
  EXPECT_LE(*d.Free, *d.Total);
  // With the folder gone, the same path must yield an empty Path and no figures, not those of the
  // file system that held it.
  fs::remove_all(tmpl);

  Disk gone = disk(tmpl);
  EXPECT_EQ(gone.Path, "");
  EXPECT_FALSE(gone.Total);
  EXPECT_FALSE(gone.Free);

  // Unlike a path that does not exist, an empty one stands for the root file system.
  EXPECT_EQ(disk("").Path, "/");
}

// Worked in tenths: 48.35001 is 483.5001, plus 0.5 and cut gives 484, so 48.4. Below zero the half
// pulls upward: -4.9999 is -49.999, plus 0.5 is -49.499, cut to -49, so -4.9.
TEST(Round1, AddsHalfAndTruncatesTowardZero) {
  struct {
    double in, want;
  } cases[] = {{48.312, 48.3}, {48.35001, 48.4}, {0, 0}, {-4.9999, -4.9}, {-0.04, 0}, {99.96, 100}};
  for (auto c : cases) EXPECT_DOUBLE_EQ(round1(c.in), c.want) << c.in;
}

}  // namespace
