// The alerts' member of config.json: kept as the file has it, saved with the rest of
// the file, and left out while it is not set.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json.hpp"
#include "config/config.hpp"
#include "support/tempdir.hpp"

namespace {

using jsonc::Json;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigAlertsTest, LoadedSavedAndLeftOutWhenUnset) {
  struct Row {
    const char* File;
    const char* Alerts;  // what Alerts() gives, compact; "null" for none
  } rows[] = {
      {R"({"hubHost":"h.lan","alerts":{"reminderHours":6,"webhooks":[{"url":"http://a.lan/x"}]}})",
       R"({"reminderHours":6,"webhooks":[{"url":"http://a.lan/x"}]})"},
      {R"({"hubHost":"h.lan","ALERTS":{"reminderHours":1}})", R"({"reminderHours":1})"},
      {R"({"hubHost":"h.lan","alerts":[1,2]})", "null"},
      {R"({"hubHost":"h.lan"})", "null"},
  };
  for (const Row& r : rows) {
    testsupport::TempDir dir;
    const std::string path = dir.File("config.json");
    std::ofstream(path) << r.File;
    auto c = config::LoadFile(path);
    EXPECT_EQ(jsonc::Write(c->Alerts()), r.Alerts) << r.File;
    ASSERT_FALSE(c->Save());
    const auto saved = jsonc::Parse(slurp(path));
    ASSERT_TRUE(saved) << slurp(path);
    EXPECT_EQ((*saved)["hubHost"], "h.lan");
    EXPECT_EQ(saved->contains("alerts"), std::string(r.Alerts) != "null") << slurp(path);

    // Changed from the page: the rest of the file stays.
    ASSERT_FALSE(c->SaveAlerts(Json{{"rules", {{"frost", {{"on", false}}}}}}));
    auto again = config::LoadFile(path);
    EXPECT_EQ(again->HubHost, "h.lan");
    EXPECT_EQ(jsonc::Write(again->Alerts()), R"({"rules":{"frost":{"on":false}}})");
    // On lines of their own, indented as the rest of the file.
    EXPECT_NE(
        slurp(path).find("  \"alerts\": {\n    \"rules\": {\n      \"frost\": {\n        \"on\": false\n"
                         "      }\n    }\n  }\n}\n"),
        std::string::npos)
        << slurp(path);
  }
}

}  // namespace
