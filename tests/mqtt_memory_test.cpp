// The MQTT bridge's memory file: a first start, a file it wrote, and damage.

#include <gtest/gtest.h>

#include <fstream>

#include "mqtt/memory.hpp"
#include "support/tempdir.hpp"

namespace {

// A path with no file yet must load as a success with empty fields, not as an error.
TEST(MqttMemory, MissingIsAFirstStartAndItsOwnFileReadsBack) {
  testsupport::TempDir dir("brasolo-mqtt-memory");
  const std::string path = (dir.Path() / "mqtt.json").string();
  auto none = mqtt::LoadMemory(path);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->HubId.empty());
  EXPECT_TRUE(none->Published.empty());

  const mqtt::Memory kept{
      "old_pi", {"brasolo/old_pi/zone/3/state", "homeassistant/climate/brasolo_old_pi_zone_3/config"}};
  // SaveMemory's result is false on success, the reverse of LoadMemory's, which is true when it
  // holds a Memory.
  ASSERT_FALSE(mqtt::SaveMemory(path, kept));
  auto back = mqtt::LoadMemory(path);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->HubId, kept.HubId);
  EXPECT_EQ(back->Published, kept.Published);
}

// A text that is not a whole JSON object is an error; inside an object, a bad part is dropped
// alone. With hubId 7 the id reads as empty, yet the list keeps "a" and "b" of its five entries.
TEST(MqttMemory, DamagedFilesAreErrorsOrLoseOnlyTheirBadParts) {
  const struct {
    const char* text;
    bool ok;
    std::string hubId;
    std::size_t published;
  } cases[] = {
      {"", false, "", 0},
      {R"({"hubId":"pi","published":["a")", false, "", 0},  // cut short
      {"[]", false, "", 0},
      {R"({"hubId":7,"published":["a",3,"",null,"b"]})", true, "", 2},
      {R"({"hubId":"pi","published":"a"})", true, "pi", 0},
  };
  testsupport::TempDir dir("brasolo-mqtt-memory");
  const std::string path = (dir.Path() / "mqtt.json").string();
  for (const auto& c : cases) {
    // The unnamed stream closes as this statement ends, so the text is written out before
    // LoadMemory opens the file.
    std::ofstream(path, std::ios::trunc) << c.text;
    auto m = mqtt::LoadMemory(path);
    ASSERT_EQ(bool(m), c.ok) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->HubId, c.hubId) << c.text;
    EXPECT_EQ(m->Published.size(), c.published) << c.text;
  }
}

}  // namespace
