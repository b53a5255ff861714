/*
 * Checks where the settings file is looked for, how it is read and how it is written back. The
 * tests work in a fresh temporary folder and set the environment through a guard, so the user's
 * own settings are not touched. Records are mostly compared through config::encode, the same text
 * that a save writes, so one comparison covers the fields it writes. Loading is tested for input
 * that is broken, oddly typed or not a regular file; saving is tested for exact bytes,
 * permissions, links, failures and sudden kills.
 */
#include "config/config.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "config/files.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // Sets the variable, or removes it when value is null. The environment belongs to the whole
  // process, so a value left behind would reach later tests.
  void Set(const char* name, const char* value) {
    // The old value is recorded on the first call for a name alone. A second call would otherwise
    // store the test's own value and restore that one at the end.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // Copied into a string at once, because the pointer from getenv may stop being valid when
      // the variable is changed below.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      // An empty text and an unset variable are different states, and the path rules under test
      // can tell them apart, so each is put back as it was.
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // No value means that the variable was not set before.
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder per test, removed afterwards.
class TempDirTest : public testing::Test {
 protected:
  // Fails the test before its body runs when there is no folder; paths built from an empty name
  // would point at the root of the file system.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Returns the full path. The stream is a temporary that closes at the end of its statement, so
  // the content is in the file when the caller goes on.
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Binary mode keeps the bytes as they are, which the exact comparisons need. A missing file
  // reads as an empty text.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    // The order of a directory listing is unspecified, so the names are sorted before tests
    // compare them.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The order of these members matters. dir_ is built from tmp_, so it has to come after it, and
  // env_ is destroyed first, so the environment no longer names the folder by the time it is
  // removed.
  testsupport::TempDir tmp_{"config_test"};
  std::string dir_ = tmp_.Path().string();
  EnvGuard env_;
};

// ---- data folder ----

struct DirCase {
  const char* data;  // nullptr: unset
  const char* xdg;
  const char* home;
  std::string want;
};

// QUILMO_DATA wins and is taken as written, even relative or with doubled slashes. Next comes
// XDG_CONFIG_HOME, then HOME, and the system folder last. A relative XDG_CONFIG_HOME leads
// straight to the system folder, without trying HOME, whereas an empty one counts as unset. A
// relative HOME is accepted.
TEST(DirPathTest, Table) {
  const DirCase cases[] = {
      {"rel/data", "/xdg", "/home/u", "rel/data"},
      {"/srv//quilmo/./", nullptr, nullptr, "/srv//quilmo/./"},
      {"", nullptr, "/home/u", "/home/u/.config/quilmo"},
      {nullptr, "/xdg", "/home/u", "/xdg/quilmo"},
      {nullptr, "/xdg//conf/./", nullptr, "/xdg/conf/quilmo"},
      {nullptr, "relative/xdg", "/home/u", "/var/lib/quilmo"},
      {nullptr, "", "/home/u", "/home/u/.config/quilmo"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/quilmo"},
      {nullptr, nullptr, "/home/u/", "/home/u/.config/quilmo"},
      {nullptr, nullptr, "/home/u/../v", "/home/v/.config/quilmo"},
      {nullptr, nullptr, "relhome", "relhome/.config/quilmo"},
      {nullptr, nullptr, "", "/var/lib/quilmo"},
      {nullptr, nullptr, nullptr, "/var/lib/quilmo"},
  };
  for (const auto& c : cases) {
    // A guard per row puts the environment back before the next row sets its own.
    EnvGuard env;
    env.Set("QUILMO_DATA", c.data);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    env.Set("HOME", c.home);
    EXPECT_EQ(config::dirPath(), c.want)
        << "QUILMO_DATA=" << (c.data ? c.data : "(unset)")
        << " XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

// The cleaning works on the text alone. An empty path becomes a dot, steps above the root are
// dropped, and leading steps upward in a relative path are kept: "a/../.." leaves "..". A name
// that merely starts with dots, such as "..a", is an ordinary name.
TEST(CleanPathTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},         {"/", "/"},           {"//a//b//", "/a/b"}, {"a/./b/.", "a/b"},    {"/../a", "/a"},
      {"a/../..", ".."}, {"../a/..", ".."},    {"a/b/../../c", "c"}, {"/a/b/../c", "/a/c"}, {"./", "."},
      {"a/..", "."},     {"..a/.b", "..a/.b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(config::cleanFilePath(in), want) << in;
}

TEST_F(TempDirTest, DirCreatesMissingFolders) {
  // The expected modes depend on the umask, so it is set to a known value and put back afterwards.
  mode_t old = ::umask(022);
  env_.Set("QUILMO_DATA", nullptr);
  env_.Set("XDG_CONFIG_HOME", (dir_ + "/conf/deeper").c_str());
  EXPECT_EQ(config::Dir(), dir_ + "/conf/deeper/quilmo");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/conf/deeper/quilmo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The last folder gets 0750, narrower than the 0755 that the umask alone would give to the
  // folders above it.
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the data folder is no one else's";
  ASSERT_EQ(::stat((dir_ + "/conf/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the folders on the way are as usual";
  ::umask(old);

  // A folder that cannot be made is still returned.
  Write("file", "x");
  // A path that runs through a plain file cannot be created. The caller still gets the path it
  // asked for, and not some other folder.
  env_.Set("QUILMO_DATA", (dir_ + "/file/sub").c_str());
  EXPECT_EQ(config::Dir(), dir_ + "/file/sub");
}

// ---- loading ----

// Changes from the defaults that a case expects.
using Edit = void (*)(config::Config&);
// For cases in which the file must leave the defaults as they are.
void NoEdit(config::Config&) {}

// Compares whole records through their saved text, so that a mismatch shows every
// field at once.
std::string TextOf(Edit edit) {
  // The expected text starts from a default record too, so a changed default does not have to be
  // repeated in each case.
  config::Config c;
  edit(c);
  return config::encode(c);
}

struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no config.json
  Edit want;
};
// Lets googletest name a failing case instead of printing the bytes of the record.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// A record in which no field has its default.
void EveryField(config::Config& c) {
  c.HubHost = "10.0.0.7";
  c.HubPort = 4243;
  c.ListenHost = "::";
  c.ListenPort = 9000;
  c.StatusCacheMs = 1;
  c.HubTimeoutMs = 2;
  c.HistoryPollMs = 3;
  c.HistoryHeartbeatMs = 4;
  c.TempsRawDays = 5;
  c.TempsKeepYears = 6;
  c.StatusRefreshMs = 7;
  c.MdnsName = "heating";
  c.ExtraPorts = {8080, 81};
  c.AllowedHosts = {"heating.example.org"};
  c.Access = "changes";
  c.Mqtt = {"mqtts://broker.lan", "ha", "s3cret", "heat", "disc", "dash-1"};
  c.MqttCaFile = "/etc/ssl/house-ca.pem";
}

// The rows pin the reading rules. Keys match in any letter case, unknown keys are ignored, and a
// member of the wrong type or range is skipped while its neighbours still apply. A list with one
// bad element is dropped as a whole. In the last port row 4294967376 is 2^32 + 80, so cutting it
// to 32 bits would turn it into the valid port 80.
const LoadCase loadCases[] = {
    {"no file", std::nullopt, NoEdit},
    {"empty object", "{}", NoEdit},
    {"every key",
     R"({"hubHost":"10.0.0.7","hubPort":4243,"listenHost":"::","listenPort":9000,
         "statusCacheMs":1,"hubTimeoutMs":2,"historyPollMs":3,"historyHeartbeatMs":4,
         "tempsRawDays":5,"tempsKeepYears":6,"statusRefreshMs":7,"mdnsName":"heating","extraPorts":[8080,81],
         "allowedHosts":["heating.example.org"],"access":"changes",
         "mqtt":{"url":"mqtts://broker.lan","username":"ha","password":"s3cret","topicPrefix":"heat",
                 "discoveryPrefix":"disc","clientId":"dash-1"},"mqttCaFile":"/etc/ssl/house-ca.pem"})",
     EveryField},
    {"an mqtt object with the url alone keeps the other defaults", R"({"mqtt":{"URL":"mqtt://b","port":1}})",
     [](config::Config& c) { c.Mqtt.Url = "mqtt://b"; }},
    {"mqtt that is not an object", R"({"mqtt":"mqtt://b"})", NoEdit},
    {"https keys",
     R"({"httpsPort":8443,"tlsCert":"/etc/brasolo/c.pem","tlsKey":"/etc/brasolo/k.pem","httpsRedirect":true})",
     [](config::Config& c) {
       c.HttpsPort = 8443;
       c.TlsCert = "/etc/brasolo/c.pem";
       c.TlsKey = "/etc/brasolo/k.pem";
       c.HttpsRedirect = true;
     }},
    {"a redirect that is not true or false is skipped", R"({"httpsRedirect":"yes","httpsPort":"443"})",
     NoEdit},
    {"zeros and empties re-defaulted where they must be",
     R"({"hubPort":0,"listenPort":0,"listenHost":"","statusCacheMs":0,"hubTimeoutMs":0,
         "historyPollMs":0,"historyHeartbeatMs":0})",
     [](config::Config& c) {
       // For these four a zero is a setting and stays. The two ports and the listen address in the
       // same file fall back to their defaults instead.
       c.StatusCacheMs = c.HubTimeoutMs = c.HistoryPollMs = c.HistoryHeartbeatMs = 0;
     }},
    {"empty extra ports", R"({"extraPorts":[]})", [](config::Config& c) { c.ExtraPorts = {}; }},
    {"extra ports null", R"({"extraPorts":null})", [](config::Config& c) { c.ExtraPorts = {}; }},
    {"a name that is not text rejects the whole list", R"({"allowedHosts":["a.example",7]})", NoEdit},
    {"keys in any case", R"({"HUBHOST":"hub.lan","ExtraPorts":[90],"mdnsname":"q"})",
     [](config::Config& c) {
       c.HubHost = "hub.lan";
       c.ExtraPorts = {90};
       c.MdnsName = "q";
     }},
    {"unknown keys ignored", R"({"colour":"red","hubPort":1,"nested":{"hubPort":2}})",
     [](config::Config& c) { c.HubPort = 1; }},
    {"negative and extreme numbers",
     R"({"hubTimeoutMs":-1,"statusCacheMs":2147483647,"historyPollMs":-2147483648,"hubPort":-0})",
     [](config::Config& c) {
       c.HubTimeoutMs = -1;
       // This and the next value are the limits of a signed 32-bit number and must still be
       // accepted; rows further down go one step beyond them.
       c.StatusCacheMs = 2147483647;
       c.HistoryPollMs = -2147483648;
     }},
    // A member that does not fit its field is skipped; the others still apply.
    {"wrong types skipped",
     R"({"hubHost":5,"hubPort":"4243","listenHost":["x"],"listenPort":9000,"mdnsName":true,
         "extraPorts":81,"statusCacheMs":{}})",
     [](config::Config& c) { c.ListenPort = 9000; }},
    {"out of range and fractions skipped",
     R"({"hubPort":2147483648,"listenPort":-2147483649,"statusCacheMs":4000.5,
         "hubTimeoutMs":1e3,"historyPollMs":1.0,"historyHeartbeatMs":18446744073709551616,
         "mdnsName":"m"})",
     [](config::Config& c) { c.MdnsName = "m"; }},
    {"boiler power and price", R"({"boilerKw":24,"pricePerKwh":0.085})",
     [](config::Config& c) {
       c.BoilerKw = 24;
       c.PricePerKwh = 0.085;
     }},
    {"a boiler power or price that is not a positive number is skipped",
     R"({"boilerKw":-3,"pricePerKwh":"0.3"})", NoEdit},
    {"null keeps texts and numbers", R"({"hubHost":null,"hubPort":null,"listenHost":null})", NoEdit},
    {"a bad element rejects the whole list", R"({"extraPorts":[8080,"81"],"hubHost":"h"})",
     [](config::Config& c) { c.HubHost = "h"; }},
    {"a port out of range rejects the whole list", R"({"extraPorts":[8080,4294967376]})", NoEdit},
    // A file that is not one JSON value sets nothing, also before the fault.
    {"truncated file", R"({"hubHost":"h","listenPort":9000,"extraPorts":[1,)", NoEdit},
    {"trailing garbage", R"({"hubHost":"h"} x)", NoEdit},
    {"empty file", "", NoEdit},
    {"not an object", R"([{"hubHost":"h"}])", NoEdit},
    {"null document", "null", NoEdit},
};

// Joins the folder fixture to the table parameter, so each row runs in a folder of its own.
class LoadTest : public TempDirTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, Decodes) {
  const LoadCase& c = GetParam();
  env_.Set("QUILMO_DATA", dir_.c_str());
  // Without a file in the row the folder stays empty, which is the state of a first start.
  if (c.file) Write("config.json", *c.file);
  auto cfg = config::Load();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->Path(), dir_ + "/config.json");
  // Both sides go through the same encoder, so the comparison does not depend on the layout of the
  // saved text.
  EXPECT_EQ(config::encode(*cfg), TextOf(c.want)) << c.name;
  // Loading never creates or changes the file.
  if (c.file)
    EXPECT_EQ(Read(dir_ + "/config.json"), *c.file);
  else
    EXPECT_FALSE(fs::exists(dir_ + "/config.json"));
}

INSTANTIATE_TEST_SUITE_P(Table, LoadTest, testing::ValuesIn(loadCases));

TEST_F(TempDirTest, LoadFromUnreadableFileGivesDefaults) {
  // A folder under the file's name exists but cannot be read as a file, which also holds when the
  // tests run as root, unlike a file without read permission.
  fs::create_directory(dir_ + "/config.json");
  EXPECT_EQ(config::encode(*config::LoadFile(dir_ + "/config.json")), TextOf(NoEdit));
}

// Only a regular file (or a link to one) is read. A FIFO must not hold the start up:
// the load runs on a task, and a load stuck on it is freed by opening the FIFO's
// other end, so that the test fails instead of hanging.
TEST_F(TempDirTest, OnlyRegularFilesAreRead) {
  const std::string real = Write("real.json", R"({"hubPort":5000})");
  // make puts something at the given path; for the missing case it does nothing. The expected
  // problem is the part of the message after the path.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string problem;  // "": none, and the file's settings apply
  } cases[] = {
      {"fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }, "is not a regular file"},
      {"folder", [](const std::string& p) { fs::create_directory(p); }, "is not a regular file"},
      {"linkToFile", [&](const std::string& p) { fs::create_symlink(real, p); }, ""},
      {"missing", [](const std::string&) {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/" + c.name + ".json";
    c.make(path);
    // The async policy forces a thread of its own. With a deferred task the wait below would not
    // start the load at all.
    auto loading = std::async(std::launch::async, [&] { return config::LoadFile(path); });
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the load waits on " << c.name;
      // Opening for writing without blocking succeeds on a FIFO only while a reader has it open.
      // Closing that end again gives the stuck reader an end of file, so get() below can return.
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    auto cfg = loading.get();
    if (c.problem.empty()) {
      EXPECT_EQ(cfg->LoadProblem(), "");
      // A missing file is no problem to report and leaves the default 4242. The link leads to the
      // real file, whose 5000 must arrive.
      EXPECT_EQ(cfg->HubPort, std::string(c.name) == "missing" ? 4242 : 5000);
    } else {
      // The whole message is compared, and the record must be the untouched defaults.
      EXPECT_EQ(cfg->LoadProblem(), "config: cannot read " + path + " " + c.problem + "; using the defaults");
      EXPECT_EQ(config::encode(*cfg), TextOf(NoEdit));
    }
  }
}

TEST_F(TempDirTest, RelativeDataFolderIsUnderWorkingFolder) {
  // The working folder belongs to the process, so it is kept here and put back before the checks.
  auto cwd = fs::current_path();
  fs::current_path(dir_);
  env_.Set("QUILMO_DATA", "./data/");
  auto cfg = config::Load();
  fs::current_path(cwd);
  // The leading "./" and the trailing slash are cleaned away when the file name is joined on, but
  // the path stays relative.
  EXPECT_EQ(cfg->Path(), "data/config.json");
  // Shows that the folder was made under the working folder that was in force during the load.
  EXPECT_TRUE(fs::is_directory(dir_ + "/data"));
}

// ---- saving ----

const char* const savedDefaults =
    "{\n"
    "  \"hubHost\": \"192.168.1.20\",\n"
    "  \"hubPort\": 4242,\n"
    "  \"listenHost\": \"0.0.0.0\",\n"
    "  \"listenPort\": 8484,\n"
    "  \"statusCacheMs\": 4000,\n"
    "  \"hubTimeoutMs\": 15000,\n"
    "  \"historyPollMs\": 60000,\n"
    "  \"historyHeartbeatMs\": 600000,\n"
    "  \"tempsRawDays\": 31,\n"
    "  \"tempsKeepYears\": 10,\n"
    "  \"statusRefreshMs\": 15000,\n"
    "  \"mdnsName\": \"\",\n"
    "  \"extraPorts\": [\n"
    "    80\n"
    "  ],\n"
    "  \"allowedHosts\": [],\n"
    "  \"access\": \"open\"\n"
    "}\n";

// savedDefaults with pieces replaced.
std::string SavedWith(std::initializer_list<std::pair<std::string, std::string>> changes) {
  std::string text = savedDefaults;
  for (const auto& [from, to] : changes) {
    // Replaces the first match alone, and each change works on the result of the one before it.
    auto at = text.find(from);
    // A fatal check cannot be used in a function that returns a value, so the mismatch is noted
    // and the next line keeps replace() from getting an invalid position.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Pins the exact bytes of the file. Angle brackets and the ampersand are written as escapes, while
// the accented letter stays as its two UTF-8 bytes. The broker's CA file, the boiler power and the
// price are missing from the default text and appear once they are set.
TEST_F(TempDirTest, SavedBytes) {
  const struct {
    const char* name;
    Edit edit;
    std::string want;
  } cases[] = {
      {"defaults and a found hub", [](config::Config& c) { c.HubHost = "192.168.1.20"; }, savedDefaults},
      {"escaped texts", [](config::Config& c) { c.HubHost = "<a&b>\"\\\n\xc3\xa9"; },
       SavedWith({{R"("192.168.1.20")", R"("\u003ca\u0026b\u003e\"\\\n)"
                                        "\xc3\xa9\""}})},
      {"no extra ports",
       [](config::Config& c) {
         c.HubHost = "192.168.1.20";
         c.ExtraPorts.clear();
       },
       SavedWith({{"[\n    80\n  ]", "[]"}})},
      {"several extra ports, negative numbers",
       [](config::Config& c) {
         c.HubHost = "192.168.1.20";
         c.HubPort = -1;
         c.ExtraPorts = {80, 8080, 443};
       },
       SavedWith({{"4242,", "-1,"}, {"    80\n", "    80,\n    8080,\n    443\n"}})},
      {"allowed hosts",
       [](config::Config& c) {
         c.HubHost = "192.168.1.20";
         c.AllowedHosts = {"heating.example.org", "*.house.example"};
       },
       SavedWith({{"\"allowedHosts\": []",
                   "\"allowedHosts\": [\n    \"heating.example.org\",\n    \"*.house.example\"\n  ]"}})},
      {"sign-in for changes",
       [](config::Config& c) {
         c.HubHost = "192.168.1.20";
         c.Access = "changes";
       },
       SavedWith({{"\"access\": \"open\"", "\"access\": \"changes\""}})},
      {"a CA file for the broker",
       [](config::Config& c) {
         c.HubHost = "192.168.1.20";
         c.MqttCaFile = "/etc/ssl/house-ca.pem";
       },
       SavedWith({{"\"access\": \"open\"\n",
                   "\"access\": \"open\",\n  \"mqttCaFile\": \"/etc/ssl/house-ca.pem\"\n"}})},
      {"boiler power and price",
       [](config::Config& c) {
         c.HubHost = "192.168.1.20";
         // A whole number is written as 24, without a fraction.
         c.BoilerKw = 24;
         c.PricePerKwh = 0.25;
       },
       SavedWith({{"\"access\": \"open\"\n",
                   "\"access\": \"open\",\n  \"boilerKw\": 24,\n  \"pricePerKwh\": 0.25\n"}})},
  };
  for (const auto& c : cases) {
    // The rows share one path, so from the second row on a save replaces a longer or shorter file.
    // Leftover bytes of the older text would show in the comparison.
    config::Config cfg(dir_ + "/config.json");
    c.edit(cfg);
    // Save returns an error object that tests true on failure, hence the check for false.
    ASSERT_FALSE(cfg.Save()) << c.name;
    EXPECT_EQ(Read(cfg.Path()), c.want) << c.name;
  }
}

// Covers values that a careless reader could lose: escaped characters, negative numbers, the
// largest 32-bit value, zeros that must not turn back into defaults, and an empty port list that
// must not become the default one.
TEST_F(TempDirTest, SaveThenLoadGivesTheSameRecord) {
  const Edit records[] = {
      EveryField,
      [](config::Config& c) {
        c.HubHost = "<home & co>";
        c.HistoryPollMs = -5;
        c.HistoryHeartbeatMs = 2147483647;
        c.ExtraPorts = {1, 65535, -7};
      },
      [](config::Config& c) {
        c.StatusCacheMs = c.HubTimeoutMs = c.HistoryPollMs = c.HistoryHeartbeatMs = 0;
        c.ExtraPorts.clear();
      },
      [](config::Config& c) { c.HttpsRedirect = true; },
      [](config::Config& c) { c.TlsKey = "/k.pem"; },
  };
  for (Edit edit : records) {
    config::Config cfg(dir_ + "/config.json");
    edit(cfg);
    ASSERT_FALSE(cfg.Save());
    // The file is read into a new record, so nothing can be carried over from the one that was
    // saved.
    EXPECT_EQ(config::encode(*config::LoadFile(cfg.Path())), TextOf(edit));
  }
}

// Gives the permission bits with the set-id and sticky bits, or 0 when the path cannot be
// examined.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(TempDirTest, NewFileGets0600LessUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}, mode_t{077}}) {
    // Removed so that the save creates the file; an existing one would pass on its own mode.
    fs::remove(dir_ + "/config.json");
    // The umask is restored right after the save, before a fatal check can leave the test and take
    // the changed mask along to others.
    mode_t old = ::umask(mask);
    config::Config cfg(dir_ + "/config.json");
    auto err = cfg.Save();
    ::umask(old);
    ASSERT_FALSE(err) << err.Message();
    // The masks used here clear bits of the group and of others at most, so the result is 0600 in
    // each round, even with a mask of 0.
    EXPECT_EQ(ModeOf(cfg.Path()), 0600 & ~mask) << "umask " << std::oct << mask;
  }
}

// The record may hold the broker's password at any save: an old file keeps its
// bits for its owner and loses those of the group and of others.
TEST_F(TempDirTest, SavedRecordIsReadableByItsOwnerAlone) {
  // The owner's bits survive and the rest goes: 0644 becomes 0600, while a read-only 0400 stays
  // 0400 and the save still has to succeed.
  const struct {
    mode_t before, after;
  } cases[] = {{0644, 0600}, {0666, 0600}, {0640, 0600}, {0600, 0600}, {0400, 0400}};
  for (const auto& c : cases) {
    Write("config.json", "{}");
    ::chmod((dir_ + "/config.json").c_str(), c.before);
    config::Config cfg(dir_ + "/config.json");
    cfg.Mqtt.Url = "mqtt://broker.lan";
    ASSERT_FALSE(cfg.Save());
    EXPECT_EQ(ModeOf(cfg.Path()), c.after) << std::oct << c.before;
  }
}

TEST_F(TempDirTest, SaveKeepsPermissionsAndLinks) {
  Write("real.json", "old");
  ::chmod((dir_ + "/real.json").c_str(), 0600);
  // The link's target is relative, so it is resolved from the folder of the link and not from the
  // working folder of the test.
  fs::create_symlink("real.json", dir_ + "/config.json");
  config::Config cfg(dir_ + "/config.json");
  cfg.HubHost = "192.168.1.20";
  ASSERT_FALSE(cfg.Save());
  // The save has to follow the link. Renaming a new file over the link itself would replace it
  // with a plain file and leave the real one with its old content.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/config.json"));
  EXPECT_EQ(Read(dir_ + "/real.json"), savedDefaults);
  EXPECT_EQ(ModeOf(dir_ + "/real.json"), 0600u);
  // The exact listing also shows that no temporary file is left beside the two.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"config.json", "real.json"}));
}

TEST_F(TempDirTest, FailedSaveLeavesNoTemporaryFile) {
  // A non-empty folder in the file's place makes the final rename fail, after the
  // temporary file has been written.
  fs::create_directories(dir_ + "/config.json/x");
  config::Config cfg(dir_ + "/config.json");
  cfg.HubHost = "new";
  common::Error err = cfg.Save();
  ASSERT_TRUE(err);
  // The named step shows that the save got as far as the rename, which is the case this test is
  // about.
  EXPECT_NE(err.Message().find("rename"), std::string::npos) << err.Message();
  EXPECT_EQ(Entries(), std::vector<std::string>{"config.json"});
  // A failed save leaves the record in memory as it was set.
  EXPECT_EQ(cfg.HubHost, "new");

  // Save does not create missing folders; it reports an error.
  config::Config missing(dir_ + "/absent/config.json");
  EXPECT_TRUE(missing.Save());
  EXPECT_TRUE(config::Config().Save());  // no path
}

// A save killed at any moment leaves either the old or the new file, never a
// truncated one. The child saves records of different lengths in a loop until it is
// killed at a random moment.
TEST_F(TempDirTest, KilledSaveNeverLeavesBrokenFile) {
  const std::string path = dir_ + "/config.json";
  {
    // Puts a complete file in place first, since the child may be killed before it finishes a
    // single save. Its host is one repeated letter, as the check in the loop expects.
    config::Config first(path);
    first.HubHost = "ffff";
    ASSERT_FALSE(first.Save());
  }
  ::chmod(path.c_str(), 0400);
  // The fixed seed repeats the same sleeping times in each run, though the point that the child
  // has reached still varies with the machine.
  std::mt19937 rng(12345);
  for (int round = 0; round < 30; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      config::Config c(path);
      // The loop has no end, so the child leaves by the kill alone and does not run on into the
      // parent's part of the test.
      for (unsigned k = 0;; ++k) {
        // Lengths jump between 1 and 20000 so that old and new files differ clearly in size: the
        // first three are 1, 7920 and 15839. A save uses a single letter, which lets the reader
        // recognise a mixture of two saves.
        c.HubHost.assign(1 + (k * 7919) % 20000, static_cast<char>('a' + k % 26));
        // Between 0 and 49 ports, which varies the number of lines too.
        c.ExtraPorts.assign(k % 50, 80);
        (void)c.Save();
      }
    }
    // Waits less than 15 ms, so that the kill can fall before, during or between saves.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 15000));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waits until the child is really gone; until then it could still change the file that is read
    // next.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    const std::string text = Read(path);
    auto doc = jsonc::Parse(text);
    // 15 is the number of members a default record is saved with. Fewer would mean that the end of
    // the record is missing.
    ASSERT_TRUE(doc && doc->is_object() && doc->size() == 15) << "round " << round << ":\n" << text;
    auto back = config::LoadFile(path);
    const std::string& host = back->HubHost;
    // Fatal, because the next check looks at the first character.
    ASSERT_FALSE(host.empty());
    // A second letter in the host would mean that parts of two saves were mixed.
    EXPECT_EQ(host.find_first_not_of(host[0]), std::string::npos) << "round " << round;
    // Encoding the loaded record again must give the file's own bytes, which rules out leftovers
    // that a reader would skip.
    EXPECT_EQ(config::encode(*back), text) << "round " << round;
    // The read-only mode set before the loop has to survive each replacement, including one cut
    // short by the kill.
    EXPECT_EQ(ModeOf(path), 0400u) << "round " << round;
  }
}

}  // namespace
