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
