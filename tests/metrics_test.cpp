// GET /metrics and the counters behind it: the text format's escaping and numbers,
// histogram buckets, the cap on label sets, how hub exchanges are classified on the
// wire, and the endpoint itself over real sockets against the simulator, checked
// against the simulator's state and by promtool.

#include "metrics/metrics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "history/history.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/http_client.hpp"
#include "support/served.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(MetricsText, EscapesLabelValuesAndWritesNumbersPrometheusReads) {
  const struct {
    std::string_view in, out;
  } labels[] = {
      {"Study", "Study"},
      {"Mia's \"Room\"", "Mia's \\\"Room\\\""},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"Café", "Café"},
  };
  for (const auto& c : labels) EXPECT_EQ(metrics::EscapeLabelValue(c.in), c.out) << c.in;
  EXPECT_EQ(metrics::EscapeHelp("a \"quoted\" \\ and\nmore"), "a \"quoted\" \\\\ and\\nmore");

  const struct {
    double in;
    std::string_view out;
  } numbers[] = {
      {0, "0"},
      {21.5, "21.5"},
      {-3, "-3"},
      {0.1, "0.1"},
      {1784712345, "1784712345"},
      {1e300, "1e+300"},
      {NAN, "NaN"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {9007199254740992.0, "9007199254740992"},
      {0.005, "0.005"},
  };
  for (const auto& c : numbers) EXPECT_EQ(metrics::FormatValue(c.in), c.out) << c.in;
}

TEST(MetricsHistogram, ABoundBelongsToItsOwnBucket) {
  metrics::Histogram h;
  h.Observe(5ms);        // exactly the first bound
  h.Observe(5ms + 1ns);  // just above it
  h.Observe(15s);        // the last bound
  h.Observe(16s);        // beyond every bound
  h.Observe(-1ms);       // a clock step back counts as nothing
  const auto c = h.Read();
  EXPECT_EQ(c.Cumulative[0], 2u);   // le 0.005: 5 ms and the negative one
  EXPECT_EQ(c.Cumulative[1], 3u);   // le 0.01
  EXPECT_EQ(c.Cumulative[10], 3u);  // le 10
  EXPECT_EQ(c.Cumulative[11], 4u);  // le 15
  EXPECT_EQ(c.Cumulative[12], 5u);  // +Inf: the count
  EXPECT_NEAR(c.SumSeconds, 31.010000001, 1e-9);
}

TEST(MetricsFamily, LabelSetsBeyondTheCapShareOneSeries) {
  metrics::Registry reg;
  metrics::CounterFamily f("test_things_total", "Things.", {"kind", "how"}, 2, reg);
  f.With({"a", "x"}).Add();
  f.With({"b", "x"}).Add(2);
  f.With({"c", "x"}).Add();
  f.With({"d", "y"}).Add();
  f.With({"a", "x"}).Add();  // known ones keep their series
  std::string out;
  metrics::Writer w(out);
  reg.Write(w);
  EXPECT_THAT(out, HasSubstr("test_things_total{kind=\"a\",how=\"x\"} 2\n"));
  EXPECT_THAT(out, HasSubstr("test_things_total{kind=\"b\",how=\"x\"} 2\n"));
  EXPECT_THAT(out, HasSubstr("test_things_total{kind=\"other\",how=\"other\"} 2\n"));
  EXPECT_THAT(out, Not(HasSubstr("kind=\"c\"")));
}

// The outcome of an exchange as the simulator provokes it, on the wire itself.
TEST(MetricsHubOutcome, NamesWhatWentWrong) {
  testsupport::Sim sim;
  ASSERT_TRUE(sim.Ok());
  const struct {
    const char* faults;
    std::string_view outcome;
  } cases[] = {
      {"{}", "ok"},
      {R"({"garbage":true})", "bad_reply"},
      {R"({"drop":true})", "no_reply"},
      {R"({"silent":true})", "timeout"},
      {R"({"fail":"*"})", "ok"},  // the hub's own refusal is a reply
  };
  for (const auto& c : cases) {
    sim.Faults(c.faults);
    auto reply = hub::sendOnce("127.0.0.1", sim.Port(), hub::Command("GET_SYSTEM").Text(), 300ms);
    EXPECT_EQ(hub::outcomeOf(reply), c.outcome) << c.faults;
  }
  sim.Faults("{}");
  const int closedPort = sim.Port();
  sim.Stop();
  EXPECT_EQ(hub::outcomeOf(hub::sendOnce("127.0.0.1", closedPort, "{}", 300ms)), "refused");
}

// The value of the sample whose name and labels are exactly `series`; NaN when absent.
double valueOf(const std::string& text, const std::string& series) {
  const std::string lead = series + " ";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t eol = text.find('\n', at);
    const std::string_view line = std::string_view(text).substr(at, eol - at);
    if (line.starts_with(lead)) return std::strtod(std::string(line.substr(lead.size())).c_str(), nullptr);
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return NAN;
}

double temperatureOf(const jsonc::Json& device, const char* member) {
  const jsonc::Json& v = device.at(member);
  return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>();
}

// The process figures from a /proc of our making: a command name with spaces and
// parentheses, and files cut short, which leave their figures out.
TEST(MetricsProcess, ReadsProcFigures) {
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Fields 3 to 22: state, then numbers; utime (14) 250 ticks, stime (15) 150,
  // starttime (22) 1000 ticks after boot.
  std::string fields = "S";
  for (int i = 4; i <= 22; ++i)
    fields += " " + std::to_string(i == 14 ? 250 : i == 15 ? 150 : i == 22 ? 1000 : i);
  const struct {
    const char* name;
    std::string stat;
    double cpu, start;  // NaN: left out
  } cases[] = {
      {"whole", "4711 (quilmo (x) y) " + fields + " 23 24\n", 400 / hz, 1700000000 + 1000 / hz},
      {"cut after stime", "4711 (q) " + fields.substr(0, fields.find(" 16 ")) + "\n", 400 / hz, NAN},
      {"cut before stime", "4711 (q) S 4 5 6\n", NAN, NAN},
      {"no command name", "4711 q S 4 5\n", NAN, NAN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir proc{"brasolo-proc"};
    std::filesystem::create_directories(proc.File("self/fd"));
    std::ofstream(proc.File("self/stat")) << c.stat;
    std::ofstream(proc.File("stat")) << "cpu 1 2 3\nbtime 1700000000\nprocesses 9\n";
    std::ofstream(proc.File("self/statm")) << "100 25 3\n";
    std::string out;
    metrics::Writer w(out);
    metrics::WriteProcess(w, proc.Path().string());
    const auto near = [&](const std::string& series, double want) {
      const double got = valueOf(out, series);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << series << "\n" << out;
      } else {
        EXPECT_NEAR(got, want, 1e-6) << series << "\n" << out;
      }
    };
    near("process_cpu_seconds_total", c.cpu);
    near("process_start_time_seconds", c.start);
    near("process_resident_memory_bytes", 25.0 * static_cast<double>(::sysconf(_SC_PAGESIZE)));
    if (!std::isnan(c.cpu)) {
      EXPECT_THAT(out, HasSubstr("# TYPE process_cpu_seconds_total counter\n"));
    }
  }
}

class MetricsEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Ok());
    server::Options opt;
    opt.Hub = hub::New("127.0.0.1", sim.Port(), 500ms);
    opt.History = history::Store::Open(dir.File("history.jsonl"), 120s);
    opt.StatusCache = 1ms;  // every /api/status collects anew
    served = std::make_unique<testsupport::Served>(server::New(std::move(opt)), false);
    port = served->Port();
    ASSERT_NE(port, 0);
  }

  int get(const std::string& target) {
    auto r = testsupport::Get(port, target);
    return r ? r->status : 0;
  }
  std::string scrape() {
    auto r = testsupport::Get(port, "/metrics");
    EXPECT_TRUE(r && r->status == 200);
    if (!r) return "";
    EXPECT_EQ(r->Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    return r->body;
  }

  testsupport::Sim sim{{"--zones", "3"}};
  testsupport::TempDir dir{"brasolo-metrics"};
  std::unique_ptr<testsupport::Served> served;
  int port = 0;
};

TEST_F(MetricsEndpoint, ShowsTheLatestCollectionWithoutAskingTheHub) {
  sim.Command("ZONE_TITLE", jsonc::Json::array({"Living Room", "Den \"B\" \\ 2\nup"}));
  sim.Clear();
  std::string text = scrape();
  EXPECT_EQ(sim.Count(), 0);  // a scrape never talks to the hub
  EXPECT_EQ(valueOf(text, "brasolo_hub_up"), 0);
  EXPECT_THAT(text, Not(HasSubstr("brasolo_zone_temperature_celsius{")));

  // The room temperatures drift from one reply to the next: the ones to compare with
  // are those of the collection, which /api/status shows.
  const auto status = testsupport::Get(port, "/api/status");
  ASSERT_TRUE(status && status->status == 200);
  sim.Clear();
  text = scrape();
  EXPECT_EQ(sim.Count(), 0);
  EXPECT_EQ(valueOf(text, "brasolo_hub_up"), 1);
  const jsonc::Json firmware = sim.Command("FIRMWARE");
  EXPECT_EQ(
      valueOf(text, "brasolo_hub_info{firmware=\"" + firmware["firmware version"].get<std::string>() + "\"}"),
      1);
  const double collected = valueOf(text, "brasolo_hub_last_collection_timestamp_seconds");
  EXPECT_NEAR(collected, static_cast<double>(std::time(nullptr)), 60);

  auto body = jsonc::Parse(status->body);
  ASSERT_TRUE(body);
  const jsonc::Json live = (*body)["live"];
  const jsonc::Json targets = sim.Command("GET_LIVE_DATA")["devices"];
  ASSERT_EQ(live["devices"].size(), 3u);
  ASSERT_EQ(targets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const jsonc::Json& d = live["devices"][i];
    const std::string zone = "{zone=\"" + metrics::EscapeLabelValue(d["ZONE_NAME"].get<std::string>()) +
                             "\",device_id=\"" + std::to_string(d["DEVICE_ID"].get<int64_t>()) + "\"}";
    SCOPED_TRACE(zone);
    EXPECT_EQ(valueOf(text, "brasolo_zone_temperature_celsius" + zone), temperatureOf(d, "ACTUAL_TEMP"));
    EXPECT_EQ(valueOf(text, "brasolo_zone_target_temperature_celsius" + zone),
              temperatureOf(targets[i], "SET_TEMP"));
    EXPECT_EQ(valueOf(text, "brasolo_zone_heating" + zone), d["HEAT_ON"].get<bool>() ? 1 : 0);
    EXPECT_EQ(valueOf(text, "brasolo_zone_online" + zone), d["OFFLINE"].get<bool>() ? 0 : 1);
  }
  // The renamed zone, escaped as the format wants it.
  EXPECT_THAT(text, HasSubstr("brasolo_zone_standby{zone=\"Den \\\"B\\\" \\\\ 2\\nup\",device_id=\""));

  // A change on the hub shows after the next collection, not before.
  std::string kitchen;
  for (const auto& d : live["devices"])
    if (d["ZONE_NAME"] == "Kitchen & Dining")
      kitchen =
          "{zone=\"Kitchen & Dining\",device_id=\"" + std::to_string(d["DEVICE_ID"].get<int64_t>()) + "\"}";
  ASSERT_NE(kitchen, "");
  sim.SetZone(R"({"name":"Kitchen & Dining","offline":true,"lowBattery":true})");
  EXPECT_EQ(valueOf(scrape(), "brasolo_zone_online" + kitchen), 1);
  ASSERT_EQ(get("/api/status"), 200);
  text = scrape();
  EXPECT_EQ(valueOf(text, "brasolo_zone_online" + kitchen), 0);
  EXPECT_EQ(valueOf(text, "brasolo_zone_battery_low" + kitchen), 1);
}

TEST_F(MetricsEndpoint, CountsExchangesCollectionsAndRequests) {
  const std::string liveOK = "brasolo_hub_exchanges_total{command=\"GET_LIVE_DATA\",outcome=\"ok\"}";
  const std::string liveBad = "brasolo_hub_exchanges_total{command=\"GET_LIVE_DATA\",outcome=\"bad_reply\"}";
  const std::string liveSeconds = "brasolo_hub_exchange_duration_seconds_count{command=\"GET_LIVE_DATA\"}";
  const std::string statusOK = "brasolo_http_requests_total{route=\"GET /api/status\",code=\"2xx\"}";
  const std::string statusFailed = "brasolo_http_requests_total{route=\"GET /api/status\",code=\"5xx\"}";
  const std::string collectedOK = "brasolo_status_collections_total{outcome=\"ok\"}";
  const std::string collectedBad = "brasolo_status_collections_total{outcome=\"error\"}";
  // Counters belong to the process: earlier tests may have counted already.
  auto count = [](const std::string& text, const std::string& series) {
    const double v = valueOf(text, series);
    return std::isnan(v) ? 0 : v;
  };
  const std::string before = scrape();

  ASSERT_EQ(get("/api/status?force"), 200);
  ASSERT_EQ(get("/api/status?force"), 200);
  std::string after = scrape();
  EXPECT_EQ(count(after, liveOK) - count(before, liveOK), 2);
  EXPECT_EQ(count(after, liveSeconds) - count(before, liveSeconds), 2);
  EXPECT_EQ(count(after, statusOK) - count(before, statusOK), 2);
  EXPECT_EQ(count(after, collectedOK) - count(before, collectedOK), 2);

  sim.Faults(R"({"garbage":true,"only":"GET_LIVE_DATA"})");
  ASSERT_EQ(get("/api/status?force"), 500);
  std::string failed = scrape();
  EXPECT_EQ(valueOf(failed, "brasolo_hub_up"), 0);
  EXPECT_EQ(count(failed, liveBad) - count(after, liveBad), 1);
  EXPECT_EQ(count(failed, statusFailed) - count(after, statusFailed), 1);
  EXPECT_EQ(count(failed, collectedBad) - count(after, collectedBad), 1);

  // Requests are counted by the route that answered, never by their path.
  ASSERT_EQ(get("/no/such/file-4711?q=1"), 404);
  const std::string routed = scrape();
  EXPECT_THAT(routed, Not(HasSubstr("file-4711")));
  EXPECT_EQ(count(routed, "brasolo_http_requests_total{route=\"none\",code=\"4xx\"}") -
                count(failed, "brasolo_http_requests_total{route=\"none\",code=\"4xx\"}"),
            1);
  // /metrics itself, counted before it answers the next scrape.
  EXPECT_GE(count(routed, "brasolo_http_requests_total{route=\"GET /metrics\",code=\"2xx\"}"), 3);
  EXPECT_GT(valueOf(routed, "process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(valueOf(routed, "process_open_fds"), 3);
  EXPECT_NEAR(valueOf(routed, "process_start_time_seconds"), static_cast<double>(std::time(nullptr)), 3600);
}

// promtool (Debian's prometheus package) reads the whole output as Prometheus
// would, and lints names, types and help texts.
TEST_F(MetricsEndpoint, PromtoolAcceptsTheWholeOutput) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus; scripts/setup installs it)";
  sim.Command("ZONE_TITLE", jsonc::Json::array({"Café", "Den \"B\" \\ 2\nup"}));
  ASSERT_EQ(get("/api/status"), 200);
  const std::string fresh = scrape();
  ASSERT_THAT(fresh, HasSubstr("brasolo_zone_target_temperature_celsius{zone=\"Den"));
  sim.Faults(R"({"drop":true,"only":"GET_ZONES"})");
  ASSERT_EQ(get("/api/status?force"), 500);  // failures as well as successes in the counts
  const std::string outage = scrape();
  ASSERT_THAT(outage, HasSubstr("brasolo_zone_last_update_timestamp_seconds{zone=\"Den"));

  for (const std::string* text : {&fresh, &outage}) {
    const std::string report = dir.File("promtool.txt");
    FILE* p = ::popen(("promtool check metrics >'" + report + "' 2>&1").c_str(), "w");
    ASSERT_NE(p, nullptr);
    std::fwrite(text->data(), 1, text->size(), p);
    const int status = ::pclose(p);
    std::ifstream in(report);
    std::stringstream said;
    said << in.rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said.str() << "\n--- output ---\n" << *text;
    EXPECT_EQ(said.str(), "");
  }
}

// While the latest collection failed the zones' figures are left out (Prometheus
// then marks them stale rather than drawing the last values on); when each zone was
// last read stays, and the figures return with the next collection.
TEST_F(MetricsEndpoint, ZoneFiguresLeaveDuringAnOutageAndReturn) {
  const char* figures[] = {"brasolo_zone_temperature_celsius",
                           "brasolo_zone_target_temperature_celsius",
                           "brasolo_zone_heating",
                           "brasolo_zone_standby",
                           "brasolo_zone_hold",
                           "brasolo_zone_battery_low",
                           "brasolo_zone_online"};
  auto zoneSamples = [](const std::string& text, const std::string& family) {
    int n = 0;
    for (std::size_t at = 0; (at = text.find("\n" + family + "{zone=", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const std::string updated = "brasolo_zone_last_update_timestamp_seconds";

  ASSERT_EQ(get("/api/status"), 200);
  const std::string before = scrape();
  for (const char* f : figures) EXPECT_EQ(zoneSamples(before, f), 3) << f;
  EXPECT_EQ(zoneSamples(before, updated), 3);
  const jsonc::Json first = sim.Command("GET_LIVE_DATA")["devices"][0];
  const double readAt =
      valueOf(before, updated + "{zone=\"" + first["ZONE_NAME"].get<std::string>() + "\",device_id=\"" +
                          std::to_string(first["DEVICE_ID"].get<int64_t>()) + "\"}");
  EXPECT_NEAR(readAt, static_cast<double>(std::time(nullptr)), 60);

  sim.Faults(R"({"drop":true})");
  ASSERT_EQ(get("/api/status?force"), 500);
  const std::string during = scrape();
  EXPECT_EQ(valueOf(during, "brasolo_hub_up"), 0);
  for (const char* f : figures) EXPECT_EQ(zoneSamples(during, f), 0) << f << "\n" << during;
  EXPECT_EQ(zoneSamples(during, updated), 3) << "when each zone was last read stays";
  EXPECT_THAT(during, HasSubstr(updated + "{zone=")) << during;

  sim.Faults("{}");
  ASSERT_EQ(get("/api/status?force"), 200);
  const std::string after = scrape();
  for (const char* f : figures) EXPECT_EQ(zoneSamples(after, f), 3) << f;
  EXPECT_EQ(zoneSamples(after, updated), 3);
}

TEST_F(MetricsEndpoint, TemperaturesAreInCelsiusFromAHubThatWordsThemInFahrenheit) {
  sim.Command("SET_TEMP_FORMAT", "F");
  ASSERT_EQ(get("/api/status"), 200);
  const std::string text = scrape();
  const jsonc::Json d = sim.Command("GET_LIVE_DATA")["devices"][0];
  const std::string zone = "{zone=\"" + metrics::EscapeLabelValue(d["ZONE_NAME"].get<std::string>()) +
                           "\",device_id=\"" + std::to_string(d["DEVICE_ID"].get<int64_t>()) + "\"}";
  const double target = temperatureOf(d, "SET_TEMP");
  ASSERT_GT(target, 40);  // worded in °F
  EXPECT_NEAR(valueOf(text, "brasolo_zone_target_temperature_celsius" + zone), (target - 32) / 1.8, 0.01);
  EXPECT_LT(valueOf(text, "brasolo_zone_temperature_celsius" + zone), 40);
}

}  // namespace
