// GET /api/insights on the running program against the simulator, inside a private
// network namespace on loopback: a zone's heating hours are its heating samples in
// /api/temps times the poll interval, and /metrics counts the same time.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "reliability/program.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kPollMs = 100;

jsonc::Json getJson(const std::string& target) {
  auto r = testsupport::Get(8484, target);
  EXPECT_TRUE(r && r->status == 200) << target << ": " << (r ? r->body : "no answer");
  if (!r || r->status != 200) return nullptr;
  auto j = jsonc::Parse(r->body);
  EXPECT_TRUE(j.ok()) << r->body;
  return j.ok() ? *j : jsonc::Json(nullptr);
}

std::string queryEscaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The counter's value for a zone in a scrape; -1 when absent.
double heatingCounter(const std::string& scrape, const std::string& zone) {
  const std::string lead = "brasolo_zone_heating_seconds_total{zone=\"" + zone + "\",";
  const auto at = scrape.find(lead);
  if (at == std::string::npos) return -1;
  const auto space = scrape.find("} ", at);
  return std::stod(scrape.substr(space + 2, scrape.find('\n', space) - space - 2));
}

TEST(Insights, HeatingHoursAreTheHeatingSamplesTimesThePollInterval) {
  REQUIRE_PRIVATE_NETWORK();
  reliability::DataDir data;
  data.WriteConfig(R"({"hubHost": "127.0.0.1", "extraPorts": [], "historyPollMs": 100})");
  auto sim = reliability::StartSim();
  // A hub nine and a half hours ahead of UTC, without daylight saving: its days start
  // at 14:30 UTC.
  ASSERT_FALSE(reliability::SimCommand(R"({"TIME_ZONE":9.5})").empty());
  ASSERT_FALSE(reliability::SimCommand(R"({"DST_OFF":0})").empty());
  const int64_t from = common::UnixMillisNow();
  auto dashboard = reliability::StartProgram(data.path());
  // The living room calls for heat all along: a target far above it.
  ASSERT_FALSE(reliability::SimCommand(R"({"SET_TEMP":[30,["Living Room"]]})").empty());
  std::this_thread::sleep_for(6s);
  const int64_t to = common::UnixMillisNow();

  const jsonc::Json in =
      getJson("/api/insights?by=day&from=" + std::to_string(from) + "&to=" + std::to_string(to + 1));
  ASSERT_TRUE(in.is_object());
  const auto scrape = testsupport::Get(8484, "/metrics");
  ASSERT_TRUE(scrape && scrape->status == 200);
  ASSERT_FALSE(in["zones"].empty());
  double house = 0;
  for (const auto& z : in["zones"]) {
    const std::string name = z["zone"].get<std::string>();
    SCOPED_TRACE(name);
    const jsonc::Json t = getJson("/api/temps?zone=" + queryEscaped(name) + "&from=" + std::to_string(from) +
                                  "&to=" + std::to_string(to) + "&points=10000");
    ASSERT_TRUE(t["raw"].get<bool>());
    int heating = 0;
    for (const auto& h : t["heating"]) heating += h.get<int>();
    const double fromSamples = heating * kPollMs / 3600000.0;
    const double hours = z["heatingHours"].get<double>();
    EXPECT_NEAR(hours, fromSamples, fromSamples * 0.01 + 1e-6);
    ASSERT_EQ(z["periods"].size(), 1u);
    EXPECT_EQ(z["periods"][0]["heatingHours"].get<double>(), hours);
    house += hours;
    // The counter counts every poll since the start; the range began a moment before.
    const double counted = heatingCounter(scrape->body, name);
    EXPECT_GE(counted, 0) << "no heating counter";
    EXPECT_NEAR(counted, hours * 3600, std::max(1.0, hours * 3600 * 0.1));
    if (name == "Living Room") {
      EXPECT_GT(hours, 0) << "the living room called for heat";
    }
  }
  EXPECT_NEAR(in["house"]["heatingHours"].get<double>(), house, 1e-5);
  EXPECT_FALSE(in.contains("estimate")) << "no boiler power or price given";

  const jsonc::Json week = getJson("/api/insights?range=week");
  ASSERT_TRUE(week.is_object());
  EXPECT_EQ(week["utcOffset"], 570);
  ASSERT_EQ(week["house"]["periods"].size(), 7u);
  for (const auto& p : week["house"]["periods"])
    EXPECT_EQ((p["start"].get<int64_t>() + 570 * 60000) % 86400000, 0) << p["start"];
  EXPECT_NEAR(week["house"]["periods"][6]["heatingHours"].get<double>() +
                  week["house"]["periods"][5]["heatingHours"].get<double>(),
              house, house * 0.05 + 1e-5)
      << "today's, or yesterday's when the run met the hub's midnight";

  dashboard->Signal(SIGTERM);
  EXPECT_EQ(dashboard->Wait(5s), 0) << dashboard->Stderr();
}

}  // namespace
