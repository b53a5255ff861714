// From a fault in the house to its alert at a webhook: the built dashboard, the hub
// simulator and a webhook receiver on loopback in a private network namespace. Each
// round gives a thermostat a low battery (the simulator's fault) and takes it away
// again, timing each until the webhook receives the alert's beginning and its end.
// The aim is at most one history poll plus a second.
//   alerts_bench [QUILMO [QUILMO_SIM [ROUNDS [POLL_MS]]]]   (defaults build/quilmo,
//   build/tools/quilmo-sim, 20, 1000)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
// Only the simulator's exchange is used: the simulator is the one named on the
// command line, not the tests' Sim.
#ifndef QUILMO_SIM_BIN
#define QUILMO_SIM_BIN ""
#endif
#include "support/sim.hpp"
#include "support/tempdir.hpp"
#include "support/webhook_receiver.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int fail(const std::string& what) {
  std::fprintf(stderr, "alerts_bench: %s\n", what.c_str());
  return 1;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const std::size_t i =
      std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string quilmo = argc > 1 ? argv[1] : "build/quilmo";
  const std::string simBin = argc > 2 ? argv[2] : "build/tools/quilmo-sim";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
  const int pollMs = argc > 4 ? std::atoi(argv[4]) : 1000;
  if (!testsupport::NewPrivateNetwork()) return fail("cannot make a private network namespace (root needed)");

  testsupport::Process sim(simBin, {"--listen", "127.0.0.1:4242"}, {}, true);
  if (sim.NextOutLine(10s).value_or("").find("listening") == std::string::npos) return fail("no simulator");
  testsupport::WebhookReceiver receiver;
  testsupport::TempDir data("brasolo-alerts-bench");
  std::ofstream(data.Path() / "config.json")
      << R"({"hubHost":"127.0.0.1","extraPorts":[],"historyPollMs":)" << pollMs
      << R"(,"alerts":{"webhooks":[{"url":")" << receiver.Url() << R"("}]}})";
  testsupport::Process dash(quilmo, {},
                            {{"QUILMO_DATA", data.Path().string()},
                             {"QUILMO_NAME_URL", "\x01unset"},
                             {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brasolo-bench-bus"}},
                            true);
  if (!dash.WaitFor("dashboard on")) return fail("the dashboard did not start: " + dash.Stderr());

  const auto live =
      jsonc::Parse(testsupport::SimExchange("127.0.0.1", 4242, R"({"GET_LIVE_DATA":0})").value_or(""));
  if (!live) return fail("no zones");
  const std::string zone = jsonc::Write((*live)["devices"][0]["ZONE_NAME"]);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * pollMs));  // the first polls' own alerts

  std::vector<double> begins, ends;
  // Each fault at a random moment of the poll's period: a webhook comes just after a
  // poll, and a fault made at once would always wait the whole period.
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> phase(0, pollMs - 1);
  for (int i = 0; i < rounds; ++i) {
    for (const bool low : {true, false}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(phase(rng)));
      const std::size_t from = receiver.Hits().size();
      const auto t0 = Clock::now();
      testsupport::SimExchange(
          "127.0.0.1", 4242,
          R"({"SIM_ZONE":{"name":)" + zone + R"(,"lowBattery":)" + (low ? "true" : "false") + "}}");
      auto hit = receiver.WaitFor({"\"zone\":" + zone, low ? "\"state\":\"begin\"" : "\"state\":\"end\""},
                                  std::chrono::milliseconds(pollMs * 3 + 5000), from);
      if (!hit) return fail("no webhook in round " + std::to_string(i));
      (low ? begins : ends).push_back(std::chrono::duration<double, std::milli>(hit->At - t0).count());
    }
  }

  const double aim = pollMs + 1000;
  std::printf("fault to webhook, %d rounds, history poll %d ms (aim: at most %.0f ms)\n", rounds, pollMs,
              aim);
  std::printf("%-28s %10s %10s %10s\n", "", "median ms", "p99 ms", "max ms");
  for (const auto& [name, v] : {std::pair{"low battery: begins", begins}, {"low battery: ends", ends}})
    std::printf("%-28s %10.0f %10.0f %10.0f%s\n", name, percentile(v, 0.5), percentile(v, 0.99),
                *std::max_element(v.begin(), v.end()), percentile(v, 0.99) <= aim ? "" : "  (over the aim)");
  return 0;
}
