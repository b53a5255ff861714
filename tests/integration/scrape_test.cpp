// A Prometheus server (Debian's package) scraping the dashboard: where everything
// needs sign-in, configured as the README shows, the scraper's token (metrics-token)
// reads /metrics, and the same token cannot change the heating; and through a hub
// outage, the zones' figures go stale and come back. All of it inside a private
// network namespace, on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "auth/guard.hpp"
#include "auth/password.hpp"
#include "common/json.hpp"
#include "reliability/program.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPrometheusPort = 9090;

// One request to the dashboard with a bearer token; the reply, or nullopt.
std::optional<testsupport::HttpReply> withToken(const std::string& method, const std::string& target,
                                                const std::string& token) {
  int fd = testsupport::Dial("127.0.0.1", 8484);
  if (fd < 0) return std::nullopt;
  const std::string body = method == "POST" ? R"({"action":"rediscover"})" : "";
  const std::string req = method + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1:8484\r\nConnection: close\r\n" +
                          "Authorization: Bearer " + token +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  const bool sent = write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size());
  std::string raw = sent ? testsupport::ReadAll(fd, 5s) : "";
  close(fd);
  return testsupport::ParseReply(raw);
}

// The value of an instant query's only sample at the Prometheus server, or "" while
// it has none.
std::string queried(const std::string& query) {
  auto r = testsupport::Get(kPrometheusPort, "/api/v1/query?query=" + query);
  if (!r || r->status != 200) return "";
  auto body = jsonc::Parse(r->body);
  if (!body) return "";
  const auto& result = (*body)["data"]["result"];
  if (!result.is_array() || result.size() != 1) return "";
  return result[0]["value"][1].get<std::string>();
}

// Prometheus on kPrometheusPort with the given scrape configs, every second.
std::unique_ptr<testsupport::Process> startPrometheus(const testsupport::TempDir& prom,
                                                      const std::string& scrapeConfigs) {
  std::ofstream(prom.File("prometheus.yml")) << "global:\n"
                                                "  scrape_interval: 1s\n"
                                                "scrape_configs:\n"
                                             << scrapeConfigs;
  return std::make_unique<testsupport::Process>(
      "/usr/bin/prometheus",
      std::vector<std::string>{
          "--config.file=" + prom.File("prometheus.yml"), "--storage.tsdb.path=" + prom.File("data"),
          "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort), "--log.level=warn"},
      std::map<std::string, std::string>{});
}

// Queries until the answer is want, at most 30 seconds; the last answer.
std::string queriedUntil(const std::string& query, const std::string& want) {
  std::string got;
  for (int i = 0; i < 300 && (got = queried(query)) != want; ++i) std::this_thread::sleep_for(100ms);
  return got;
}

// While the hub is away Prometheus has no zone figures to show (the last ones are
// not drawn on), still knows when each zone was last read, and has them again once
// the hub is back.
TEST(Scrape, ZoneFiguresGoStaleDuringAnOutage) {
  REQUIRE_PRIVATE_NETWORK();
  if (std::system("command -v prometheus >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prometheus is not installed (Debian package prometheus; scripts/setup installs it)";
  reliability::DataDir data;
  data.WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "historyPollMs": 300})");
  auto sim = reliability::StartSim();
  auto dashboard = reliability::StartProgram(data.path());
  testsupport::TempDir prom{"brasolo-prometheus"};
  auto prometheus = startPrometheus(prom,
                                    "  - job_name: brasolo\n"
                                    "    static_configs:\n"
                                    "      - targets: [\"localhost:8484\"]\n");
  const std::string temps = "count(brasolo_zone_temperature_celsius)";
  const std::string online = "count(brasolo_zone_online)";
  const std::string lastRead = "count(brasolo_zone_last_update_timestamp_seconds)";

  ASSERT_EQ(queriedUntil(temps, "6"), "6") << prometheus->Stderr();
  EXPECT_EQ(queried(lastRead), "6");

  sim.reset();  // the hub goes away
  EXPECT_EQ(queriedUntil("brasolo_hub_up", "0"), "0");
  EXPECT_EQ(queriedUntil(temps, ""), "") << "the last temperatures are drawn on";
  EXPECT_EQ(queried(online), "");
  EXPECT_EQ(queried(lastRead), "6");
  const std::string age = queried("min(time()-brasolo_zone_last_update_timestamp_seconds)>0");
  EXPECT_NE(age, "") << "the age of the last reading keeps growing";

  sim = reliability::StartSim();
  EXPECT_EQ(queriedUntil(temps, "6"), "6");
  EXPECT_EQ(queriedUntil("brasolo_hub_up", "1"), "1");

  prometheus->Signal(SIGTERM);
  EXPECT_TRUE(prometheus->Wait(10s));
  dashboard->Signal(SIGTERM);
  EXPECT_EQ(dashboard->Wait(5s), 0) << dashboard->Stderr();
}

// The sample of exactly `series` in a scrape's text ("" when absent).
std::string sampleOf(const std::string& text, const std::string& series) {
  const std::string lead = "\n" + series + " ";
  const auto at = text.find(lead);
  if (at == std::string::npos) return "";
  const auto from = at + lead.size();
  return text.substr(from, text.find('\n', from) - from);
}

// Scrapes until `series` reads want, at most 10 seconds; the last scrape.
std::string scrapeUntil(const std::string& series, const std::string& want) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    auto r = testsupport::Get(8484, "/metrics");
    text = r ? "\n" + r->body : "";
    if (sampleOf(text, series) == want) break;
    std::this_thread::sleep_for(100ms);
  }
  return text;
}

// What a fresh program shows before anything went wrong, against Debian's
// mosquitto on loopback: every error outcome at 0, a path no route answers under
// route "none", each zone by name and device id, the bridge's link and the
// process's CPU time; and promtool reads it all.
TEST(Scrape, AFreshProgramShowsEverySeriesAnAlertNeeds) {
  REQUIRE_PRIVATE_NETWORK();
  if (std::system("command -v mosquitto >/dev/null 2>&1 || test -x /usr/sbin/mosquitto") != 0)
    GTEST_SKIP() << "mosquitto is not installed";
  reliability::DataDir data;
  data.WriteConfig(
      R"({"hubHost": "127.0.0.1", "extraPorts": [], "historyPollMs": 300, "mqtt": {"url": "mqtt://127.0.0.1:1883"}})");
  testsupport::TempDir brokerDir{"brasolo-broker"};
  std::ofstream(brokerDir.File("mosquitto.conf")) << "listener 1883 127.0.0.1\nallow_anonymous true\nuser "
                                                  << (::getuid() == 0 ? "root" : ::getenv("USER")) << "\n";
  auto broker = std::make_unique<testsupport::Process>(
      "/usr/sbin/mosquitto", std::vector<std::string>{"-c", brokerDir.File("mosquitto.conf")},
      std::map<std::string, std::string>{});
  auto sim = reliability::StartSim();
  auto dashboard = reliability::StartProgram(data.path());

  std::string text = scrapeUntil("brasolo_hub_up", "1");
  ASSERT_EQ(sampleOf(text, "brasolo_hub_up"), "1") << text;

  const struct {
    const char* series;
    const char* want;  // "+": present and above 0
  } cases[] = {
      {"brasolo_status_collections_total{outcome=\"error\"}", "0"},
      {"brasolo_hub_exchanges_total{command=\"GET_LIVE_DATA\",outcome=\"timeout\"}", "0"},
      {"brasolo_hub_exchanges_total{command=\"GET_LIVE_DATA\",outcome=\"refused\"}", "0"},
      {"brasolo_hub_exchanges_total{command=\"GET_LIVE_DATA\",outcome=\"ok\"}", "+"},
      {"process_cpu_seconds_total", "+"},
      {"process_open_fds", "+"},
      {"process_resident_memory_bytes", "+"},
      {"process_start_time_seconds", "+"},
  };
  for (const auto& c : cases) {
    const std::string got = sampleOf(text, c.series);
    if (std::string(c.want) == "+")
      EXPECT_GT(std::strtod(got.c_str(), nullptr), 0) << c.series << " = '" << got << "'";
    else
      EXPECT_EQ(got, c.want) << c.series;
  }

  // Each zone by its name and its thermostat's device id.
  const auto live = jsonc::Parse(reliability::SimCommand(R"({"GET_LIVE_DATA":0})"));
  ASSERT_TRUE(live);
  for (const auto& d : (*live)["devices"]) {
    const std::string labels = "{zone=\"" + d["ZONE_NAME"].get<std::string>() + "\",device_id=\"" +
                               std::to_string(d["DEVICE_ID"].get<int64_t>()) + "\"}";
    EXPECT_NE(sampleOf(text, "brasolo_zone_online" + labels), "") << labels;
    EXPECT_NE(sampleOf(text, "brasolo_zone_last_update_timestamp_seconds" + labels), "") << labels;
  }

  // A path no route answers.
  auto missing = testsupport::Get(8484, "/no/such/file-4711");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  text = scrapeUntil("brasolo_http_requests_total{route=\"none\",code=\"4xx\"}", "1");
  EXPECT_EQ(sampleOf(text, "brasolo_http_requests_total{route=\"none\",code=\"4xx\"}"), "1") << text;
  EXPECT_EQ(sampleOf(text, "brasolo_http_requests_total{route=\"GET /\",code=\"4xx\"}"), "");

  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    testsupport::TempDir scraped{"brasolo-scraped"};
    std::ofstream(scraped.File("metrics.txt")) << text.substr(1);
    EXPECT_EQ(std::system(("promtool check metrics <'" + scraped.File("metrics.txt") + "'").c_str()), 0)
        << text;
  }

  text = scrapeUntil("brasolo_mqtt_connected", "1");
  EXPECT_EQ(sampleOf(text, "brasolo_mqtt_connected"), "1") << dashboard->Stderr();
  broker.reset();  // the broker goes away
  text = scrapeUntil("brasolo_mqtt_connected", "0");
  EXPECT_EQ(sampleOf(text, "brasolo_mqtt_connected"), "0") << text;

  dashboard->Signal(SIGTERM);
  EXPECT_EQ(dashboard->Wait(5s), 0) << dashboard->Stderr();
}

TEST(Scrape, PrometheusReadsTheMetricsWithTheScraperTokenAlone) {
  REQUIRE_PRIVATE_NETWORK();
  if (std::system("command -v prometheus >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prometheus is not installed (Debian package prometheus; scripts/setup installs it)";
  reliability::DataDir data;
  data.WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "access": "all"})");
  ASSERT_FALSE(auth::SetPassword(data.path().string(), "household-password"));
  auto sim = reliability::StartSim();
  auto dashboard = reliability::StartProgram(data.path());

  const std::string scraper = auth::TokenIn(data.path().string(), auth::ScraperTokenFile);
  const std::string local = auth::LocalToken(data.path().string());
  ASSERT_EQ(scraper.size(), 64u);
  ASSERT_NE(scraper, local);

  // The copy Prometheus may read, as the README's path unit makes it.
  testsupport::TempDir prom{"brasolo-prometheus"};
  std::ofstream(prom.File("quilmo-token")) << scraper << "\n";
  ::chmod(prom.File("quilmo-token").c_str(), 0400);
  auto prometheus = startPrometheus(prom,
                                    "  - job_name: brasolo\n"
                                    "    authorization:\n"
                                    "      credentials_file: " +
                                        prom.File("quilmo-token") +
                                        "\n"
                                        "    static_configs:\n"
                                        "      - targets: [\"localhost:8484\"]\n"
                                        "  - job_name: stranger\n"
                                        "    static_configs:\n"
                                        "      - targets: [\"localhost:8484\"]\n");

  // Both jobs scraped at least once: the scraper's up and with the hub's figures, the
  // one without a token turned away.
  std::string up, hub, stranger;
  for (int i = 0; i < 300 && (up != "1" || hub != "1" || stranger != "0"); ++i) {
    std::this_thread::sleep_for(100ms);
    up = queried("up%7Bjob%3D%22brasolo%22%7D");
    hub = queried("brasolo_hub_up%7Bjob%3D%22brasolo%22%7D");
    stranger = queried("up%7Bjob%3D%22stranger%22%7D");
  }
  EXPECT_EQ(up, "1") << prometheus->Stderr();
  EXPECT_EQ(hub, "1");
  EXPECT_EQ(stranger, "0") << "without the token a scrape is refused";

  // The scraper's token reads, and changes nothing; the command line's still does.
  struct Case {
    const char* method;
    const char* target;
    const std::string* token;
    int status;
  } cases[] = {
      {"GET", "/api/status", &scraper, 200},
      {"POST", "/api/action", &scraper, 401},
      {"POST", "/api/action", &local, 200},
  };
  for (const auto& c : cases) {
    auto r = withToken(c.method, c.target, *c.token);
    ASSERT_TRUE(r) << c.method << " " << c.target;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.target << ": " << r->body;
  }

  prometheus->Signal(SIGTERM);
  EXPECT_TRUE(prometheus->Wait(10s));
  dashboard->Signal(SIGTERM);
  EXPECT_EQ(dashboard->Wait(5s), 0) << dashboard->Stderr();
}

}  // namespace
