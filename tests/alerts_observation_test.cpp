// What a status collection hands to the alert rules: readings in °C whatever the
// hub's unit, a hold's temperature as the target, and texts in the household's unit.

#include <gtest/gtest.h>

#include "alerts/rules.hpp"
#include "server/alerts_endpoint.hpp"

namespace {

server::HubStatus::Answer collected(const std::string& unit, server::LiveDevice d) {
  auto s = std::make_shared<server::StatusResult>();
  s->System.Unit = unit;
  s->Live.Devices.push_back(std::move(d));
  return server::StatusPtr(s);
}

server::LiveDevice den(double temp, double target) {
  server::LiveDevice d;
  d.ZoneName = "Den";
  d.ActualTemp = temp;
  d.SetTemp = target;
  d.HeatOn = true;
  return d;
}

TEST(AlertsObservation, ReadingsAreJudgedInCelsiusAndWordedInTheHubsUnit) {
  struct Case {
    const char* Name;
    std::string Unit;
    server::LiveDevice Device;
    std::vector<std::string> Texts;  // the symptoms' texts, in order
  };
  auto held = [](server::LiveDevice d, std::optional<double> temp) {
    d.HoldOn = true;
    d.HoldTemp = temp;
    return d;
  };
  const Case cases[] = {
      {"celsius", "C", den(4, 6), {"Den is at 4.0 °C, below 7.0 °C"}},
      // 41 °F is 5 °C: frost, and 2 °F short of 43 °F is not 2 °C short.
      {"fahrenheit", "F", den(41, 43), {"Den is at 41 °F, below 45 °F"}},
      {"fahrenheit warm", "F", den(68, 70), {}},
      // 61 °F against a schedule's 61 °F, but a hold of 68 °F: 3.9 °C short.
      {"a hold is the target",
       "F",
       held(den(61, 61), 68),
       {"Den cannot keep up: 61 °F against a target of 68 °F after 3 h of heating"}},
      {"a hold of no temperature leaves the schedule's",
       "C",
       held(den(15, 20), std::nullopt),
       {"Den cannot keep up: 15.0 °C against a target of 20.0 °C after 3 h of heating"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const alerts::Observation o = server::ObservationOf(collected(c.Unit, c.Device), {});
    const alerts::Findings f = alerts::Judge(o, alerts::Settings{});
    std::vector<std::string> texts;
    for (const auto& s : f.Symptoms) texts.push_back(s.Text);
    EXPECT_EQ(texts, c.Texts);
  }
}

}  // namespace
