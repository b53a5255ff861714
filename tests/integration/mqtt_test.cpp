// The MQTT bridge against a real broker: the dashboard, the hub simulator and
// Debian's mosquitto, all on loopback in a private network namespace.

#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "mqtt/messages.hpp"
#include "support/http_client.hpp"
#include "support/netns.hpp"
#include "support/process.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace std::chrono_literals;
using jsonc::Json;
namespace fs = std::filesystem;

constexpr int kBrokerPort = 1883;

// A broker of its own on 127.0.0.1:port, without persistence: a restart forgets
// every retained message.
// `more` holds further lines of its configuration (another listener).
class Broker {
 public:
  // Writes the configuration, starts mosquitto and returns once the port accepts a connection, so
  // a caller may connect right away. After ten seconds without one it records a test failure but
  // does not throw, and the test goes on.
  Broker(const fs::path& dir, int port, const std::string& more = "") {
    // The port is in the file's name so that two brokers can share one folder: 1883 gives
    // mosquitto-1883.conf and 1884 gives mosquitto-1884.conf.
    const fs::path conf = dir / ("mosquitto-" + std::to_string(port) + ".conf");
    // Started as root, mosquitto switches to the user its configuration names. Naming the user who
    // runs the test keeps the files in the test's folder readable to it, the TLS key among them.
    const passwd* pw = ::getpwuid(::getuid());
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before mosquitto reads it.
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n"
                        << "user " << (pw ? pw->pw_name : "root") << "\n"
                        << more;
    proc_ =
        std::make_unique<testsupport::Process>("/usr/sbin/mosquitto", std::vector<std::string>{"-c", conf},
                                               std::map<std::string, std::string>{}, true);
    // The loop has no step of its own: it tries, sleeps 20 ms and tries again until the deadline.
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      const int fd = testsupport::Dial("127.0.0.1", port);
      // The connection is only a probe. It is closed without a word of MQTT being sent, and the
      // constructor ends here.
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the broker did not start";
  }

 private:
  // Owns the broker's process. The tests stop a broker by resetting the Broker, and start the next
  // one on the same port after that.
  std::unique_ptr<testsupport::Process> proc_;
};

// A client that subscribes to everything and keeps the last payload of each topic.
class Watch {
 public:
  // Returns once the broker has confirmed the subscription, or records a failure after ten
  // seconds. The callbacks run on the library's network thread and get this object as their void
  // pointer, so it must stay at one address while that thread runs.
  explicit Watch(int port) {
    // The library wants this before any other of its calls.
    mosquitto_lib_init();
    // No client id is given, so the library makes one up, which it allows only with a clean
    // session (the true). The broker then remembers nothing of this client between connections.
    m_ = mosquitto_new(nullptr, true, this);
    // Subscribing here and not once after connecting renews the subscription at each reconnect.
    // Without that the watch would hear nothing after a broker restart, because its clean session
    // is gone with the connection.
    mosquitto_connect_callback_set(m_, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
    });
    // The broker's acknowledgement of the subscription. The flag is never cleared, so it tells of
    // the first subscription, not of the one after a reconnect.
    mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
      auto* w = static_cast<Watch*>(self);
      std::lock_guard lk(w->mu_);
      w->subscribed_ = true;
      w->cv_.notify_all();
    });
    // Runs for live messages and for the retained ones the broker hands over on subscribing. Each
    // payload replaces the one before it on its topic.
    mosquitto_message_callback_set(m_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      auto* w = static_cast<Watch*>(self);
      std::lock_guard lk(w->mu_);
      // The payload is bytes with a length, not a terminated string. An empty one is kept as an
      // empty string, which is how the tests see that a retained record was removed.
      w->seen_[msg->topic] = std::string(static_cast<const char*>(msg->payload), msg->payloadlen);
      w->cv_.notify_all();
    });
    // One second between attempts, without growing, so that the watch is soon back after a test
    // restarts the broker.
    mosquitto_reconnect_delay_set(m_, 1, 1, false);
    // Connect first: a network thread started before has no broker to go to and
    // backs off for seconds.
    mosquitto_connect_async(m_, "127.0.0.1", port, 30);
    // From here on the callbacks may run at the same time as the test, so seen_ and subscribed_
    // are touched only under mu_.
    mosquitto_loop_start(m_);
    // Nothing published before the subscription is in place may be missed.
    std::unique_lock lk(mu_);
    // The condition is looked at before waiting, so an acknowledgement that came before this line
    // is not lost. Waiting releases mu_, which the callback needs to set the flag.
    if (!cv_.wait_for(lk, 10s, [&] { return subscribed_; })) ADD_FAILURE() << "the watch did not subscribe";
  }
  // The order matters. Disconnecting lets the network thread finish, stopping the loop without
  // force waits for it to do so, and only then may the client be freed. A thread still running
  // would call back into members already destroyed.
  ~Watch() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, false);
    mosquitto_destroy(m_);
  }
  // The payload of topic once pred holds for it; nullopt when it did not within limit.
  std::optional<std::string> Until(const std::string& topic, std::function<bool(const std::string&)> pred,
                                   std::chrono::milliseconds limit = 10s) {
    // A payload that is already there counts at once, however old it is; call Forget first when
    // only a new one will do. Only the last payload is looked at, so pred should describe a state
    // that lasts, as one replaced quickly may never be seen. pred runs with mu_ held and must not
    // call back into this object.
    std::unique_lock lk(mu_);
    const bool ok = cv_.wait_for(lk, limit, [&] {
      auto it = seen_.find(topic);
      return it != seen_.end() && pred(it->second);
    });
    if (!ok) return std::nullopt;
    // The lock has been held since pred succeeded, so this is the very payload it approved.
    return seen_[topic];
  }
  // The JSON payload of topic once it is there and pred holds.
  Json UntilJson(const std::string& topic, std::function<bool(const Json&)> pred = nullptr) {
    // A payload that is empty, does not parse or is not an object is passed over and the wait goes
    // on, so pred can rely on being given an object. Without a pred the first object will do.
    auto got = Until(topic, [&](const std::string& p) {
      auto j = jsonc::Parse(p);
      return j && j->is_object() && (!pred || pred(*j));
    });
    // A timeout is recorded as a failure here and gives a null value. Callers that test
    // is_object() on the result do so to tie the failure to their own line, or to stop there.
    EXPECT_TRUE(got) << "nothing fitting on " << topic;
    return got ? *jsonc::Parse(*got) : Json(nullptr);
  }
  // Makes the next Until wait for a message that arrives after this call. The broker sends
  // retained messages only to a new subscription, so what shows up again while the watch stays
  // connected was published again.
  void Forget() {
    std::lock_guard lk(mu_);
    seen_.clear();
  }
  // Only hands the message to the network thread, with at-least-once delivery. Returning says
  // nothing about its arrival, so the tests wait for its effect in a state topic or in the
  // dashboard's log. The watch subscribes to everything and so gets its own commands back too.
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                      retain);
  }

 private:
  mosquitto* m_ = nullptr;
  // Guards seen_ and subscribed_, which the test's thread and the library's thread share.
  std::mutex mu_;
  std::condition_variable cv_;
  // The last payload by topic, empty strings for removed records included.
  std::map<std::string, std::string> seen_;
  bool subscribed_ = false;
};

// The hub id a dashboard is expected to take on its first start: the host name passed through
// mqtt::SafeId. The tests build the topics they expect from it.
std::string hostId() {
  // Filled with zeros and read into with one byte to spare, so the name is terminated even if it
  // had to be cut.
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return mqtt::SafeId(name);
}

// Gives each test its own broker, simulator, watch and data folder. The dashboard is left to the
// test, which may first have to prepare the simulator, the broker or the data folder. Members are
// destroyed from the last to the first, so the watch disconnects while its broker still runs, and
// the folder goes after the programs that use it.
class MqttBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PRIVATE_NETWORK();
    broker_ = std::make_unique<Broker>(dir_.Path(), kBrokerPort);
    sim_ = std::make_unique<testsupport::Sim>();
    ASSERT_TRUE(sim_->Ok());
    // The watch subscribes before any dashboard starts, so it sees that dashboard's publications
    // from the first one on.
    watch_ = std::make_unique<Watch>(kBrokerPort);
    // Only the hub id is filled in; the prefixes keep the defaults of mqtt::Topics.
    topics_.HubId = hostId();
  }

  // The dashboard with the broker at port; its data folder under name. With a
  // scheme of "mqtts", caFile is its mqttCaFile.
  std::unique_ptr<testsupport::Process> startDashboard(const std::string& name, int listenPort,
                                                       int brokerPort, const std::string& prefix = "brasolo",
                                                       const std::string& scheme = "mqtt",
                                                       const std::string& caFile = "") {
    // The name picks the data folder. Calling again with the same name is a restart that finds
    // what the last run kept; a new name is a first start.
    const fs::path data = dir_.Path() / name;
    fs::create_directories(data);
    // Written anew at each call, so a restart also picks up the port of a simulator replaced
    // meanwhile. The values go in without JSON escaping and must need none. The name is the client
    // id as well: a broker drops a client when another connects with the same id, so two
    // dashboards running together need different names as well as different ports.
    std::ofstream(data / "config.json")
        << R"({"hubHost":"127.0.0.1","hubPort":)" << sim_->Port() << R"(,"listenPort":)" << listenPort
        << R"(,"extraPorts":[],"historyPollMs":1000,"mqttCaFile":")" << caFile << R"(","mqtt":{"url":")"
        << scheme << "://127.0.0.1:" << brokerPort << R"(","topicPrefix":")" << prefix << R"(","clientId":")"
        << name << R"("}})";
    auto p = std::make_unique<testsupport::Process>(
        QUILMO_BIN, std::vector<std::string>{},
        std::map<std::string, std::string>{
            {"QUILMO_DATA", data.string()},
            {"QUILMO_NAME_URL", "\x01unset"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/brasolo-test-bus"}},
        true);
    // A dashboard that does not start is recorded as a failure, but the process is returned all
    // the same so that the caller can show its log.
    EXPECT_TRUE(p->WaitFor("dashboard on")) << "the dashboard did not start";
    return p;
  }

  // Whether the dashboard has connected to the broker since it started: the line may
  // come before "dashboard on", which startDashboard has already read past. The log
  // is on standard error, every line read so far included.
  static bool firstConnected(testsupport::Process& dash) {
    // The line names the fixture's usual port. Tests with a broker elsewhere look for their own
    // line.
    const std::string line = "mqtt: connected to broker 127.0.0.1:" + std::to_string(kBrokerPort);
    return dash.Stderr().find(line) != std::string::npos || dash.WaitFor(line);
  }

  // The first zone of the simulator: its device id and name.
  std::pair<int64_t, std::string> firstZone() const {
    // Asks the simulator itself, not the dashboard, so the expected id and name do not depend on
    // the program under test. Later checks read devices[0] again and rely on it being this same
    // zone.
    const Json live = sim_->Command("GET_LIVE_DATA");
    const Json& d = live["devices"][0];
    return {d["DEVICE_ID"].get<int64_t>(), d["ZONE_NAME"].get<std::string>()};
  }
  // With the hub id old_pi and zone 3 this gives
  // homeassistant/climate/brasolo_old_pi_zone_3/config. It takes the id from topics_, so a test
  // whose dashboard uses another hub id has to spell the topic itself.
  std::string climateTopic(int64_t zone) const {
    return "homeassistant/climate/brasolo_" + topics_.HubId + "_zone_" + std::to_string(zone) + "/config";
  }

  // Declared first and so destroyed last: it holds the brokers' configuration and the data folder
  // of each dashboard.
  testsupport::TempDir dir_{"brasolo-mqtt"};
  std::unique_ptr<Broker> broker_;
  std::unique_ptr<testsupport::Sim> sim_;
  std::unique_ptr<Watch> watch_;
  mqtt::Topics topics_;
};

// Follows one zone from its discovery records through its state to a rename. The records point at
// topics, so the test checks both that the topics named are the expected ones and that a state
// really arrives there.
TEST_F(MqttBridge, PublishesDiscoveryAndStateAndKeepsIdsAcrossRename) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  const std::string state = topics_.ZoneState(zone);

  EXPECT_EQ(watch_->Until(topics_.Availability(), [](auto& p) { return p == "online"; }), "online");
  Json climate = watch_->UntilJson(climateTopic(zone));
  const std::string object = "brasolo_" + topics_.HubId + "_zone_" + std::to_string(zone);
  EXPECT_EQ(climate["unique_id"], object);
  EXPECT_EQ(climate["name"], nullptr);  // the zone's device's name alone
  EXPECT_EQ(climate["device"]["name"], name);
  // The limits and the step promised here are the ones the command test leans on when it expects
  // 4.9, 50 and 21.3 to be refused.
  EXPECT_EQ(climate["min_temp"], 5);
  EXPECT_EQ(climate["max_temp"], 35);
  EXPECT_EQ(climate["temp_step"], 0.5);
  // There is no "auto": the command test sends it and expects it to be ignored. "off" is what puts
  // the zone in standby.
  EXPECT_EQ(climate["modes"], Json::array({"heat", "off"}));
  EXPECT_EQ(climate["current_temperature_topic"], state);
  EXPECT_EQ(climate["temperature_command_topic"],
            topics_.Base() + "/zone/" + std::to_string(zone) + "/target/set");
  EXPECT_EQ(climate["mode_command_topic"], topics_.Base() + "/zone/" + std::to_string(zone) + "/mode/set");

  // Neither sensor has a state topic of its own. Both read the zone's one state object, as the
  // climate entity does.
  for (const auto& [suffix, deviceClass] : {std::pair{"_battery", "battery"}, {"_online", "connectivity"}}) {
    Json sensor = watch_->UntilJson("homeassistant/binary_sensor/" + object + suffix + "/config");
    EXPECT_EQ(sensor["device_class"], deviceClass) << suffix;
    EXPECT_EQ(sensor["state_topic"], state) << suffix;
  }
  EXPECT_EQ(watch_->UntilJson("homeassistant/sensor/brasolo_" + topics_.HubId +
                              "_hub_firmware/config")["state_topic"],
            topics_.HubState());
  Json hubState = watch_->UntilJson(topics_.HubState());
  EXPECT_EQ(hubState["online"], true);
  EXPECT_FALSE(hubState["firmware"].get<std::string>().empty());

  const Json zoneState = watch_->UntilJson(state);
  // The discovery templates pick their values out of this object by key, so a key that is missing
  // would leave an entity without a value. Only the presence is checked, as most values depend on
  // the simulator.
  for (const char* key : {"temperature", "target", "heating", "standby", "hold", "batteryLow", "online"})
    EXPECT_TRUE(zoneState.contains(key)) << key;
  EXPECT_EQ(zoneState["online"], true);

  // /api/hub carries the link's state for the Hub view.
  auto hub = testsupport::Request("127.0.0.1", 8484, "GET", "/api/hub", "", 5s);
  ASSERT_TRUE(hub);
  Json mq = (*jsonc::Parse(hub->body))["mqtt"];
  EXPECT_EQ(mq["state"], "connected");
  EXPECT_EQ(mq["broker"], "127.0.0.1:1883");

  // A renamed zone keeps its topic and unique id; only its name changes.
  sim_->Command("ZONE_TITLE", Json::array({name, "Renamed room"}));
  // The record with the old name is still the last payload seen, so the wait is for the new name
  // and not just for any object.
  climate = watch_->UntilJson(climateTopic(zone),
                              [](const Json& j) { return j["device"]["name"] == "Renamed room"; });
  EXPECT_EQ(climate["unique_id"], object);
}

// Home Assistant greys an entity out unless every topic of its availability list
// says available: the bridge, the hub (from its state's "online") and the zone.
TEST_F(MqttBridge, EntitiesAreUnavailableWhileWhatTheyDescribeIsSilent) {
  // Checks first which topics each record lists, then that those topics really change when a
  // thermostat, and after it the hub, goes silent.
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  const std::string object = "brasolo_" + topics_.HubId + "_zone_" + std::to_string(zone);
  const std::string hubObject = "brasolo_" + topics_.HubId + "_hub";
  const std::string hub = topics_.HubState(), state = topics_.ZoneState(zone);
  // What each entity depends on besides the bridge. The battery sensor has three entries: bridge,
  // hub and zone. The zone's "online" sensor leaves out the zone's own state, since otherwise it
  // would turn unavailable just when it should say that the zone is offline. The hub's "online"
  // sensor leaves out the hub for the same reason.
  const struct {
    std::string config;
    std::vector<std::string> topics;  // after the bridge's status
  } cases[] = {
      {climateTopic(zone), {hub, state}},
      {"homeassistant/binary_sensor/" + object + "_battery/config", {hub, state}},
      {"homeassistant/binary_sensor/" + object + "_online/config", {hub}},
      {"homeassistant/binary_sensor/" + hubObject + "_online/config", {}},
      {"homeassistant/sensor/" + hubObject + "_firmware/config", {hub}},
  };
  for (const auto& c : cases) {
    const Json config = watch_->UntilJson(c.config);
    // Home Assistant takes either a single availability topic or a list, not both in one record.
    EXPECT_FALSE(config.contains("availability_topic")) << c.config;
    EXPECT_EQ(config["availability_mode"], "all") << c.config;
    const Json& list = config["availability"];
    // Stops the test on a wrong length, because the lines below index into the list.
    ASSERT_TRUE(list.is_array() && list.size() == c.topics.size() + 1) << c.config << ": " << config;
    EXPECT_EQ(list[0]["topic"], topics_.Availability()) << c.config;
    EXPECT_EQ(list[0]["payload_available"], "online") << c.config;
    EXPECT_EQ(list[0]["payload_not_available"], "offline") << c.config;
    // Entry 0 is the bridge's own status, so the topics of the case start at entry 1.
    for (std::size_t i = 0; i < c.topics.size(); ++i) {
      EXPECT_EQ(list[i + 1]["topic"], c.topics[i]) << c.config;
      // The state topics carry JSON and not a bare word. The template turns it into "online" or
      // "offline", the words Home Assistant expects when a record names no others.
      EXPECT_EQ(list[i + 1]["value_template"], "{{ 'online' if value_json.online else 'offline' }}")
          << c.config;
    }
  }

  // What the templates read: a thermostat gone offline, then the hub silent.
  sim_->SetZone(jsonc::Write(Json{{"name", name}, {"offline", true}}));
  EXPECT_TRUE(watch_->UntilJson(state, [](const Json& j) { return j["online"] == false; }).is_object());
  // One silent thermostat must not take the hub, and with it the other zones, offline.
  EXPECT_EQ(watch_->UntilJson(hub)["online"], true);
  sim_->Stop();
  EXPECT_TRUE(watch_->UntilJson(hub, [](const Json& j) { return j["online"] == false; }).is_object());
  // The dashboard is still running and connected, so its own status stays "online" while the hub's
  // is not.
  EXPECT_EQ(watch_->Until(topics_.Availability(), [](auto& p) { return p == "online"; }), "online");
}

// The entity id Home Assistant gives a new entity comes from default_entity_id (the
// domain, a dot, a slug); object_id is no longer read. Names leave out the device's.
TEST_F(MqttBridge, EntitiesSuggestTheirIdsAndNameThemselvesOnly) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  // A name chosen to be hard to turn into a slug. The apostrophe becomes an underscore, the two
  // spaces become a single one and the final exclamation mark leaves nothing behind: kid_s_room_2.
  sim_->Command("ZONE_TITLE", Json::array({name, "Kid's  Room 2!"}));
  // Called for the wait alone. The result is not needed, and a timeout is already recorded inside.
  watch_->UntilJson(climateTopic(zone),
                    [](const Json& j) { return j["device"]["name"] == "Kid's  Room 2!"; });
  const std::string object = "brasolo_" + topics_.HubId + "_zone_" + std::to_string(zone);
  const std::string hubObject = "brasolo_" + topics_.HubId + "_hub";
  // A null name is expected where the entity goes by its device's name alone, as the thermostat
  // does.
  const struct {
    std::string config, entityId;
    Json name;
  } cases[] = {
      {climateTopic(zone), "climate.brasolo_kid_s_room_2", nullptr},
      {"homeassistant/binary_sensor/" + object + "_battery/config",
       "binary_sensor.brasolo_kid_s_room_2_battery", "Battery low"},
      {"homeassistant/binary_sensor/" + object + "_online/config",
       "binary_sensor.brasolo_kid_s_room_2_online", "Online"},
      {"homeassistant/binary_sensor/" + hubObject + "_online/config", "binary_sensor.brasolo_hub_online",
       "Online"},
      {"homeassistant/sensor/" + hubObject + "_firmware/config", "sensor.brasolo_hub_firmware", "Firmware"},
  };
  for (const auto& c : cases) {
    // Asks for a record with a device, since the device's name is read from it below.
    const Json config = watch_->UntilJson(c.config, [](const Json& j) { return j.contains("device"); });
    EXPECT_FALSE(config.contains("object_id")) << c.config;
    EXPECT_EQ(config["default_entity_id"], c.entityId) << c.config;
    EXPECT_EQ(config["name"], c.name) << c.config;
    const std::string device = config["device"]["name"].get<std::string>();
    // Home Assistant puts the device's name in front of the entity's, so a name that repeated it
    // would show the room twice. The thermostat has a null name and nothing to compare.
    if (c.name.is_string()) {
      EXPECT_EQ(c.name.get<std::string>().find(device), std::string::npos)
          << c.config << " repeats " << device;
    }
  }
}

// Each zone is a device of its own, reached through the hub's, so that a household
// can give it a room; every record says who published it and where its page is.
TEST_F(MqttBridge, ZonesAreDevicesReachedThroughTheHub) {
  // Builds the expected records from the simulator's own list of zones: two for the hub and three
  // for each zone, so two zones would make eight cases.
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const Json zones = sim_->Command("GET_LIVE_DATA")["devices"];
  // With a single zone the test could not tell a device per zone from one device shared by them.
  ASSERT_GE(zones.size(), 2u);
  const std::string hubId = "brasolo_" + topics_.HubId;
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // The page's address uses the host name as it is, not the cleaned form that goes into the
  // topics. The port is the listenPort given to startDashboard above.
  const std::string page = "http://" + std::string(host) + ".local:8484/";
  // An empty area marks a record of the hub, which hangs below no other device. For a zone the
  // area is the zone's name.
  struct Case {
    std::string config, device, name, area;
    std::string category;  // "" for none
  };
  // The first case leaves its category out, which makes it empty: the hub's "online" sensor must
  // carry no entity_category, while the firmware sensor is a diagnostic one.
  std::vector<Case> cases = {
      {"homeassistant/binary_sensor/" + hubId + "_hub_online/config", hubId, "Heating hub " + topics_.HubId,
       ""},
      {"homeassistant/sensor/" + hubId + "_hub_firmware/config", hubId, "Heating hub " + topics_.HubId, "",
       "diagnostic"},
  };
  for (const Json& z : zones) {
    const std::string object = hubId + "_zone_" + std::to_string(z["DEVICE_ID"].get<int64_t>());
    const std::string name = z["ZONE_NAME"].get<std::string>();
    // The thermostat and both sensors below share one device id, which is what joins them into one
    // device. The thermostat has no category, so that it counts as a main control.
    cases.push_back({"homeassistant/climate/" + object + "/config", object, name, name});
    cases.push_back(
        {"homeassistant/binary_sensor/" + object + "_battery/config", object, name, name, "diagnostic"});
    cases.push_back(
        {"homeassistant/binary_sensor/" + object + "_online/config", object, name, name, "diagnostic"});
  }
  for (const auto& c : cases) {
    const Json config = watch_->UntilJson(c.config);
    const Json& device = config["device"];
    // Home Assistant tells devices apart by their identifiers. Exactly one is expected, so that
    // records of the same zone meet and those of different zones do not.
    EXPECT_EQ(device["identifiers"], Json::array({c.device})) << c.config;
    EXPECT_EQ(device["name"], c.name) << c.config;
    EXPECT_EQ(device["configuration_url"], page) << c.config;
    if (c.area.empty()) {
      EXPECT_FALSE(device.contains("via_device")) << c.config;
      EXPECT_FALSE(device.contains("suggested_area")) << c.config;
    } else {
      // This must be the very identifier the hub's own records carry, or the link leads to no
      // device.
      EXPECT_EQ(device["via_device"], hubId) << c.config;
      EXPECT_EQ(device["suggested_area"], c.area) << c.config;
    }
    if (c.category.empty())
      EXPECT_FALSE(config.contains("entity_category")) << c.config;
    else
      EXPECT_EQ(config["entity_category"], c.category) << c.config;
    const Json& origin = config["origin"];
    EXPECT_EQ(origin["name"], "Brasolo") << c.config;
    // Only that there is a version is checked, so that a release does not break the test.
    EXPECT_FALSE(origin.value("sw_version", "").empty()) << c.config;
    EXPECT_EQ(origin["support_url"], page) << c.config;
  }
}

// What a household expects beside the thermostat: a temperature sensor with long-term
// statistics, heating demand, when a hold ends, and the hub's away and holiday.
TEST_F(MqttBridge, PublishesTheSensorsAHouseholdExpects) {
  // Compares the records with a table, then checks that the state object holds values the
  // templates can use.
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  const std::string object = "brasolo_" + topics_.HubId + "_zone_" + std::to_string(zone);
  const std::string hubObject = "brasolo_" + topics_.HubId + "_hub";
  const std::string state = topics_.ZoneState(zone), hub = topics_.HubState();
  // Only the keys listed are compared; a record may hold more.
  const struct {
    std::string config, stateTopic;
    std::map<std::string, Json> keys;
  } cases[] = {
      {"homeassistant/sensor/" + object + "_temperature/config",
       state,
       {{"device_class", "temperature"},
        {"state_class", "measurement"},
        {"unit_of_measurement", "°C"},
        {"value_template", "{{ value_json.temperature }}"}}},
      {"homeassistant/binary_sensor/" + object + "_heating/config",
       state,
       {{"device_class", "heat"}, {"value_template", "{{ 'ON' if value_json.heating else 'OFF' }}"}}},
      {"homeassistant/sensor/" + object + "_hold_until/config",
       state,
       {{"device_class", "timestamp"},
        {"value_template", "{{ value_json.holdUntil if value_json.holdUntil else None }}"}}},
      {"homeassistant/switch/" + hubObject + "_away/config",
       hub,
       {{"value_template", "{{ 'ON' if value_json.away else 'OFF' }}"},
        {"command_topic", topics_.Base() + "/hub/away/set"}}},
      {"homeassistant/binary_sensor/" + hubObject + "_holiday/config",
       hub,
       {{"value_template", "{{ 'ON' if value_json.holiday else 'OFF' }}"}}},
  };
  // A button has no state to show, so it is checked apart from the table, which expects a state
  // topic in each record.
  const Json cancel = watch_->UntilJson("homeassistant/button/" + object + "_cancel_hold/config");
  EXPECT_EQ(cancel["command_topic"], topics_.Base() + "/zone/" + std::to_string(zone) + "/hold/set");
  // The command test sends this same word to end a hold, and expects Home Assistant's default word
  // for a button, "PRESS", to be refused. The record therefore has to name its own.
  EXPECT_EQ(cancel["payload_press"], "cancel");
  for (const auto& c : cases) {
    const Json config = watch_->UntilJson(c.config);
    EXPECT_EQ(config["state_topic"], c.stateTopic) << c.config;
    for (const auto& [key, value] : c.keys) EXPECT_EQ(config[key], value) << c.config << " " << key;
  }
  const Json zoneState = watch_->UntilJson(state);
  // The sensor is declared a measurement, and statistics need a number, not a string with one in
  // it.
  EXPECT_TRUE(zoneState["temperature"].is_number()) << zoneState;

  // A hold's end is a time the server can read.
  ASSERT_TRUE(
      sim_->Command("HOLD", Json::array({Json{{"hours", 2}, {"id", name}, {"minutes", 0}, {"temp", 23}},
                                         Json::array({name})}))
          .is_object());
  // Before the hold there is no string under this key, so waiting for one is waiting for the hold
  // to show.
  const Json held = watch_->UntilJson(state, [](const Json& j) { return j["holdUntil"].is_string(); });
  // The moment depends on the clock, so only the form is checked, by its length of 20 characters.
  // The same time written with +00:00 in place of Z would have 25 and fail.
  EXPECT_EQ(held["holdUntil"].get<std::string>().size(), std::string("2024-11-03T06:15:00Z").size()) << held;
}

// Sends commands that must be refused and checks that the hub heard nothing of them, then four
// good ones, each followed from the topic to the simulator and back into the published state.
TEST_F(MqttBridge, CommandsReachTheHubAndBadOnesAreIgnored) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  const std::string base = topics_.Base() + "/zone/" + std::to_string(zone);
  watch_->UntilJson(topics_.ZoneState(zone));  // the bridge knows the zone

  // Each is refused for a reason of its own: not a number, above 35, below 5, off the half-degree
  // step, empty, a zone that does not exist, a mode not offered, and words that the hold and away
  // topics do not take.
  const struct {
    std::string topic, payload;
  } bad[] = {
      {base + "/target/set", "warm"},
      {base + "/target/set", "50"},
      {base + "/target/set", "4.9"},
      {base + "/target/set", "21.3"},
      {base + "/target/set", ""},
      {topics_.Base() + "/zone/999999/target/set", "21"},
      {base + "/mode/set", "auto"},
      {base + "/hold/set", "PRESS"},
      {topics_.Base() + "/hub/away/set", "yes"},
  };
  // Drops the simulator's record of earlier commands, so that the check after the loop looks at
  // what came since.
  sim_->Clear();
  for (const auto& c : bad) {
    watch_->Publish(c.topic, c.payload);
    // Waiting for the log line proves that the bridge has dealt with the command. Without it, the
    // check that nothing reached the hub could pass simply by coming too early.
    EXPECT_TRUE(dash->WaitFor("mqtt: command on " + c.topic)) << c.payload;
  }
  // The dashboard goes on reading the hub meanwhile, so the list need not be empty. It must only
  // hold none of the words of a command that changes a zone or the hub.
  for (const auto& cmd : sim_->Commands())
    EXPECT_TRUE(cmd.find("SET_TEMP") == std::string::npos && cmd.find("FROST") == std::string::npos &&
                cmd.find("HOLD") == std::string::npos && cmd.find("AWAY") == std::string::npos)
        << cmd;

  watch_->Publish(base + "/target/set", "23.5");
  EXPECT_TRUE(watch_->UntilJson(topics_.ZoneState(zone), [](const Json& j) { return j["target"] == 23.5; })
                  .is_object());
  // Looks at the simulator too, since the published state is only the dashboard's view. The hub
  // words its target as a string.
  EXPECT_EQ(sim_->Command("GET_LIVE_DATA")["devices"][0]["SET_TEMP"], "23.5");
  // One line for the command that was carried out.
  ASSERT_TRUE(dash->WaitFor("mqtt: command on " + base + "/target/set done: 23.5"));

  watch_->Publish(base + "/mode/set", "off");
  EXPECT_TRUE(watch_->UntilJson(topics_.ZoneState(zone), [](const Json& j) { return j["standby"] == true; })
                  .is_object());
  EXPECT_EQ(sim_->Command("GET_LIVE_DATA")["devices"][0]["STANDBY"], true);
  ASSERT_TRUE(dash->WaitFor("mqtt: command on " + base + "/mode/set done: off"));

  // The hub's away, and the end of a zone's hold, through the page's actions.
  watch_->Publish(topics_.Base() + "/hub/away/set", "ON");
  EXPECT_TRUE(
      watch_->UntilJson(topics_.HubState(), [](const Json& j) { return j["away"] == true; }).is_object());
  EXPECT_EQ(sim_->Command("GET_LIVE_DATA")["HUB_AWAY"], true);
  // The hold is set at the simulator directly, so the cancel below is the only part of it that
  // goes through the bridge.
  sim_->Command("HOLD", Json::array({Json{{"hours", 2}, {"id", name}, {"minutes", 0}, {"temp", 23}},
                                     Json::array({name})}));
  // The hold has to be seen first. The state before it already said false, and the wait for false
  // after the cancel would otherwise succeed on that old payload.
  EXPECT_TRUE(watch_->UntilJson(topics_.ZoneState(zone), [](const Json& j) { return j["hold"] == true; })
                  .is_object());
  watch_->Publish(base + "/hold/set", "cancel");
  EXPECT_TRUE(watch_->UntilJson(topics_.ZoneState(zone), [](const Json& j) { return j["hold"] == false; })
                  .is_object());
  // Ending the program first gives its complete log to count in.
  dash->Signal(SIGTERM);
  ASSERT_EQ(dash->Wait(5s), 0);
  const std::string err = dash->Stderr();
  std::size_t done = 0;
  // Steps on by one character from each find, so each occurrence is counted once.
  for (auto at = err.find(" done: "); at != std::string::npos; at = err.find(" done: ", at + 1)) ++done;
  // The target, the mode, the away and the cancelled hold make four. A refused command that was
  // logged as done would make it more.
  EXPECT_EQ(done, 4u) << err;
}

// The entities declare °C: a hub that words its temperatures in °F is read and set
// through them in °C all the same.
TEST_F(MqttBridge, AFahrenheitHubIsShownAndSetInCelsius) {
  // Set before the dashboard starts, so that it meets a hub already wording its temperatures in
  // °F.
  sim_->Command("SET_TEMP_FORMAT", "F");
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const int64_t zone = firstZone().first;
  const std::string state = topics_.ZoneState(zone);
  const Json shown = watch_->UntilJson(state);
  ASSERT_TRUE(shown["temperature"].is_number()) << shown;
  // Tells the two scales apart without knowing the exact value: a room at 68 °F has to appear as
  // 20, and 68 itself would fail.
  EXPECT_LT(shown["temperature"].get<double>(), 40) << shown;

  watch_->Publish(topics_.Base() + "/zone/" + std::to_string(zone) + "/target/set", "21");
  // 21 °C is 69.8 °F: the hub is set to 70 °F, which is shown as 21.11 °C.
  EXPECT_TRUE(watch_->UntilJson(state, [](const Json& j) { return j["target"] == 21.11; }).is_object());
  EXPECT_EQ(sim_->Command("GET_LIVE_DATA")["devices"][0]["SET_TEMP"], "70.0");
}

// A command the broker kept (published with the retain flag) is delivered again at
// every connection; only the ones sent while the dashboard listens count.
TEST_F(MqttBridge, RetainedCommandIsNotReplayedAtRestart) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  const std::string set = topics_.Base() + "/zone/" + std::to_string(zone) + "/target/set";
  // The bridge has to know the zone before a command for it can be carried out.
  watch_->UntilJson(topics_.ZoneState(zone));

  const std::string state = topics_.ZoneState(zone);
  // The dashboard is already subscribed, so the broker passes this on as an ordinary message,
  // without the retain flag, and it is obeyed. The broker also keeps it and will deliver it with
  // the flag set to whoever subscribes later.
  watch_->Publish(set, "19", true);
  ASSERT_TRUE(watch_->UntilJson(state, [](const Json& j) { return j["target"] == 19.0; }).is_object());
  // Not retained, so the broker still holds 19. The two values differ so that a replay would show:
  // the target would go back from 17.5 to 19.
  watch_->Publish(set, "17.5");
  ASSERT_TRUE(watch_->UntilJson(state, [](const Json& j) { return j["target"] == 17.5; }).is_object());
  dash->Signal(SIGTERM);
  ASSERT_EQ(dash->Wait(5s), 0);

  sim_->Clear();
  // The new process starts before the old object is let go, which works because the old program
  // has already ended above and freed its port.
  dash = startDashboard("dash", 8484, kBrokerPort);
  // The line may have been read past while waiting for the start, so the log so far is searched
  // first. It also shows that the retained command has arrived, without which the checks below
  // would prove nothing.
  EXPECT_TRUE(dash->Stderr().find(set + " ignored: retained") != std::string::npos ||
              dash->WaitFor(set + " ignored: retained"))
      << dash->Stderr();
  EXPECT_EQ(sim_->Command("GET_LIVE_DATA")["devices"][0]["SET_TEMP"], "17.5");
  for (const auto& cmd : sim_->Commands()) EXPECT_EQ(cmd.find("SET_TEMP"), std::string::npos) << cmd;
}

// Takes the broker away and brings back one that remembers nothing. The dashboard has to notice
// both and publish its records again, though none of them has changed.
TEST_F(MqttBridge, RepublishesAfterBrokerRestart) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const int64_t zone = firstZone().first;
  // Makes sure the records were published once before the broker goes.
  watch_->UntilJson(climateTopic(zone));

  broker_.reset();
  EXPECT_TRUE(dash->WaitFor("mqtt: not connected"));
  // Done while no broker runs, so nothing can arrive in between and whatever is seen later came
  // through the new one.
  watch_->Forget();
  broker_ = std::make_unique<Broker>(dir_.Path(), kBrokerPort);  // empty: nothing retained
  // The longer limit leaves room for the pause between the dashboard's attempts. The watch
  // reconnects and subscribes by itself.
  EXPECT_TRUE(dash->WaitFor("mqtt: connected", 15s));
  EXPECT_TRUE(watch_->UntilJson(climateTopic(zone), nullptr).is_object());
  EXPECT_TRUE(watch_->UntilJson(topics_.ZoneState(zone)).is_object());
  EXPECT_EQ(watch_->Until(topics_.Availability(), [](auto& p) { return p == "online"; }), "online");
}

// A restarted automation server says "online" on <discovery prefix>/status and must
// be told everything again, though nothing has changed.
TEST_F(MqttBridge, RepublishesWhenTheAutomationServerAnnouncesItself) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const int64_t zone = firstZone().first;
  const std::string hubObject = "brasolo_" + topics_.HubId + "_hub";
  const std::string topics[] = {
      climateTopic(zone),
      "homeassistant/binary_sensor/" + hubObject + "_online/config",
      topics_.HubState(),
      topics_.Availability(),
  };
  // Each topic has to have been published before it is forgotten, or a late first publication
  // could pass for a repeated one.
  for (const auto& t : topics) ASSERT_TRUE(watch_->Until(t, [](auto&) { return true; })) << t;

  watch_->Forget();
  // The two messages a server's restart produces, in their order.
  watch_->Publish("homeassistant/status", "offline");
  watch_->Publish("homeassistant/status", "online");
  // The watch has stayed connected, so the broker repeats no retained message to it: what arrives
  // was published anew. An empty payload would be a removal and does not count.
  for (const auto& t : topics)
    EXPECT_TRUE(watch_->Until(
        t, [](auto& p) { return !p.empty(); }, 5s))
        << t;
}

// Zones that left the hub while the dashboard was not running: their retained
// records are removed at its next start, from what it kept in its data folder.
TEST_F(MqttBridge, ZonesRemovedWhileStoppedLeaveNoRecords) {
  // Runs the dashboard against the full simulator, stops it, swaps in a hub with fewer zones and
  // starts it again on the same data folder.
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  std::vector<int64_t> before;
  const Json first = sim_->Command("GET_LIVE_DATA");
  for (const Json& z : first["devices"]) before.push_back(z["DEVICE_ID"].get<int64_t>());
  // The second simulator is started with two zones, so there must be more than two now for one to
  // be missing later.
  ASSERT_GT(before.size(), 2u);
  for (int64_t id : before) ASSERT_TRUE(watch_->UntilJson(climateTopic(id)).is_object()) << id;
  dash->Signal(SIGTERM);
  ASSERT_EQ(dash->Wait(5s), 0);

  sim_ = std::make_unique<testsupport::Sim>(std::vector<std::string>{"--zones", "2"});
  ASSERT_TRUE(sim_->Ok());
  std::set<int64_t> after;
  const Json second = sim_->Command("GET_LIVE_DATA");
  // Which ids remain is asked of the simulator and not assumed.
  for (const Json& z : second["devices"]) after.insert(z["DEVICE_ID"].get<int64_t>());
  ASSERT_FALSE(after.empty());
  // The same name as before, and so the same data folder, from which the program learns what it
  // published last time.
  dash = startDashboard("dash", 8484, kBrokerPort);
  const std::string object = "brasolo_" + topics_.HubId + "_zone_";
  for (int64_t id : before) {
    const std::string zone = std::to_string(id);
    const std::vector<std::string> topics = {
        climateTopic(id),
        "homeassistant/binary_sensor/" + object + zone + "_battery/config",
        "homeassistant/binary_sensor/" + object + zone + "_online/config",
        topics_.ZoneState(id),
    };
    for (const auto& t : topics) {
      // A retained record is removed by publishing an empty payload to its topic, and a client
      // already subscribed receives that empty payload. The watch has been subscribed throughout,
      // so a zone that left must end with one on each of its topics.
      if (after.count(id))
        EXPECT_TRUE(watch_->Until(t, [](auto& p) { return !p.empty(); })) << t;
      else
        EXPECT_TRUE(watch_->Until(t, [](auto& p) { return p.empty(); })) << t << " is still held";
    }
  }
}

// The hub's id is kept in the data folder: a machine renamed since keeps its device.
TEST_F(MqttBridge, HubIdKeptInTheDataFolderOutlivesTheHostName) {
  // The file is put in place before the first start, as an earlier run under another host name
  // would have left it.
  fs::create_directories(dir_.Path() / "dash");
  std::ofstream(dir_.Path() / "dash" / "mqtt.json") << R"({"hubId":"Old Pi","published":[]})";
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const int64_t zone = firstZone().first;
  // The prefix, the discovery prefix and the hub id. The stored "Old Pi" is expected in its
  // cleaned form, old_pi.
  const mqtt::Topics kept{"brasolo", "homeassistant", "old_pi"};
  EXPECT_EQ(watch_->Until(kept.Availability(), [](auto& p) { return p == "online"; }), "online");
  const Json climate =
      watch_->UntilJson("homeassistant/climate/brasolo_old_pi_zone_" + std::to_string(zone) + "/config");
  EXPECT_EQ(climate["unique_id"], "brasolo_old_pi_zone_" + std::to_string(zone));
  EXPECT_EQ(climate["device"]["via_device"], "brasolo_old_pi");
  EXPECT_TRUE(watch_->UntilJson(kept.ZoneState(zone)).is_object());

  // A first start keeps the id it used, the host name's.
  auto fresh = startDashboard("fresh", 8485, kBrokerPort, "fresh");
  // This dashboard runs beside the first one, so it has a port, a client id and a topic prefix of
  // its own.
  ASSERT_TRUE(firstConnected(*fresh)) << fresh->Stderr();
  const mqtt::Topics topics{"fresh", "homeassistant", topics_.HubId};
  EXPECT_TRUE(watch_->UntilJson(topics.HubState()).is_object());
  std::ifstream in(dir_.Path() / "fresh" / "mqtt.json");
  // The extra parentheses around the first argument keep this from being read as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto j = jsonc::Parse(text);
  ASSERT_TRUE(j && j->is_object()) << text;
  EXPECT_EQ((*j)["hubId"], topics_.HubId);
}

// Starts the dashboard with no broker on its port, checks that the pages answer without delay, and
// then brings the broker up late.
TEST_F(MqttBridge, BrokerAbsentAtStartDelaysNothing) {
  constexpr int kLatePort = 1884;
  auto dash = startDashboard("late", 8484, kLatePort, "late");
  // Taken after the start, so the second allowed below covers the two requests together and not
  // the start itself.
  const auto start = std::chrono::steady_clock::now();
  auto page = testsupport::Request("127.0.0.1", 8484, "GET", "/", "", 5s);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto hub = testsupport::Request("127.0.0.1", 8484, "GET", "/api/hub", "", 5s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_TRUE(hub);
  EXPECT_EQ((*jsonc::Parse(hub->body))["mqtt"]["state"], "disconnected");

  Broker late(dir_.Path(), kLatePort);
  // The limit leaves room for the pause between attempts. The line spells out kLatePort, so the
  // two must change together.
  EXPECT_TRUE(dash->WaitFor("mqtt: connected to broker 127.0.0.1:1884", 15s));
}

// A household broker with a CA of its own, made here: a server certificate for
// 127.0.0.1 signed by it, and a second CA that signed nothing.
class TlsFiles {
 public:
  // Makes the files with the openssl command line. A failure is only remembered, so a test must
  // ask Ok() before it uses them.
  explicit TlsFiles(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    // A client that connects to an address looks for it among the certificate's alternative names,
    // so the common name alone would not do.
    std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The folder stands in single quotes for the shell, so its path must not contain one.
    const std::string in = "cd '" + dir.string() + "' && ";
    // The four steps are chained so that the first failure stops the rest, and the result is zero
    // only if each of them worked. The order is needed: the last step signs the server's request
    // with the CA made in the first.
    ok_ = std::system((in + "openssl req -x509 " + key +
                       " -keyout ca.key -out ca.pem -days 2 -subj '/CN=House CA' 2>/dev/null && "
                       "openssl req -x509 " +
                       key +
                       " -keyout other.key -out other.pem -days 2 -subj '/CN=Other CA' 2>/dev/null && "
                       "openssl req " +
                       key +
                       " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' 2>/dev/null && "
                       "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                       "-out server.pem -days 2 -extfile san.ext 2>/dev/null")
                          .c_str()) == 0;
  }
  bool Ok() const { return ok_; }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  // The broker's TLS listener on port.
  std::string Listener(int port) const {
    // Goes into the broker's configuration after the plain listener. The certificate lines belong
    // to the listener named just before them, so the plain port stays without TLS.
    return "listener " + std::to_string(port) + " 127.0.0.1\ncafile " + File("ca.pem") + "\ncertfile " +
           File("server.pem") + "\nkeyfile " + File("server.key") + "\n";
  }

 private:
  fs::path dir_;
  bool ok_ = false;
};

// Connects to the same TLS broker with four settings for the CA file. Just one of them may lead to
// a connection; the others must each say why in a single line and publish nothing.
TEST_F(MqttBridge, TlsBrokerIsTrustedThroughItsCaFileOnly) {
  constexpr int kTlsPort = 8883;
  const TlsFiles tls(dir_.Path() / "tls");
  ASSERT_TRUE(tls.Ok()) << "openssl could not make the certificates";
  watch_.reset();
  // The old broker must be gone before the next line, because an assignment alone would start the
  // new one first and find the port taken.
  broker_.reset();  // the new broker takes the same port
  broker_ = std::make_unique<Broker>(dir_.Path(), kBrokerPort, tls.Listener(kTlsPort));
  // The watch uses the plain listener of the same broker, so it sees what a dashboard publishes
  // over TLS without needing the CA.
  watch_ = std::make_unique<Watch>(kBrokerPort);
  const std::string missing = tls.File("absent.pem");
  const std::string refused = "mqtt: not connected: the broker's certificate is not trusted by ";
  const struct {
    const char* name;
    std::string caFile, line;
    bool publishes;
  } cases[] = {
      {"own", tls.File("ca.pem"), "mqtt: connected to broker 127.0.0.1:8883", true},
      {"system", "", refused + "the system's CA store (", false},
      {"other", tls.File("other.pem"), refused + "mqttCaFile " + tls.File("other.pem") + " (", false},
      {"missing", missing, "mqtt: mqttCaFile: open " + missing + ": No such file or directory; no MQTT",
       false},
  };
  for (const auto& c : cases) {
    // A topic prefix for each case, so that records retained from the successful one cannot be
    // taken for those of a later one.
    const mqtt::Topics topics{c.name, "homeassistant", topics_.HubId};
    // The cases share one listen port, so each dashboard has to be gone before the next starts. It
    // is, at the latest at the end of its turn in the loop.
    auto dash = startDashboard(c.name, 8484, kTlsPort, c.name, "mqtts", c.caFile);
    // The line may come before "dashboard on", which startDashboard has read past.
    ASSERT_TRUE(dash->Stderr().find(c.line) != std::string::npos || dash->WaitFor(c.line)) << c.name << ":\n"
                                                                                           << dash->Stderr();
    if (c.publishes) {
      EXPECT_EQ(watch_->Until(topics.Availability(), [](auto& p) { return p == "online"; }), "online");
      EXPECT_TRUE(watch_->UntilJson(topics.HubState()).is_object());
      continue;
    }
    // The retries that follow fail the same way and say nothing more.
    EXPECT_FALSE(watch_->Until(
        topics.Availability(), [](auto&) { return true; }, 3s))
        << c.name;
    dash->Signal(SIGTERM);
    ASSERT_EQ(dash->Wait(5s), 0) << c.name;
    const std::string err = dash->Stderr();
    std::size_t lines = 0;
    // Looks for the log's prefix with its colon and space. The word mqttCaFile inside a message
    // does not match, so one line counts once.
    for (auto at = err.find("mqtt: "); at != std::string::npos; at = err.find("mqtt: ", at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << c.name << ":\n" << err;
  }
}

// The broker publishes the last will for a client whose connection ends without a proper goodbye.
// The client hands it over while connecting, so waiting for "online" makes sure it is in place.
TEST_F(MqttBridge, LastWillSaysOfflineWhenTheDashboardIsKilled) {
  auto dash = startDashboard("dash", 8484, kBrokerPort);
  ASSERT_TRUE(watch_->Until(topics_.Availability(), [](auto& p) { return p == "online"; }));
  // This signal cannot be caught, so the program has no chance to say "offline" itself and the
  // word can only come from the broker.
  dash->Signal(SIGKILL);
  EXPECT_EQ(watch_->Until(topics_.Availability(), [](auto& p) { return p == "offline"; }), "offline");
}

}  // namespace

namespace {

// An alert reaches the broker on the alert topic, and the problem sensors of the hub
// and of the zone it is about follow it.
TEST_F(MqttBridge, AlertTopicAndProblemSensors) {
  // Makes the zone too cold and then puts the hub's clock off, and follows each into the alert
  // topic or the problem flag of the state it belongs to.
  auto dash = startDashboard("alerts", 8484, kBrokerPort);
  ASSERT_TRUE(firstConnected(*dash)) << dash->Stderr();
  const auto [zone, name] = firstZone();
  const std::string object = "brasolo_" + topics_.HubId + "_zone_" + std::to_string(zone);
  for (const std::string& o : {object, "brasolo_" + topics_.HubId + "_hub"}) {
    Json sensor = watch_->UntilJson("homeassistant/binary_sensor/" + o + "_problem/config");
    EXPECT_EQ(sensor["device_class"], "problem") << o;
    // Only that the template reads the problem flag is checked, not its exact wording.
    EXPECT_NE(sensor["value_template"].get<std::string>().find("problem"), std::string::npos) << o;
  }
  // Clear at first, so that the true further down is the work of the cold zone.
  EXPECT_EQ(watch_->UntilJson(topics_.ZoneState(zone))["problem"], false);

  // The name goes through the JSON writer, which adds the quotes and escapes what needs it.
  sim_->SetZone(R"({"name":)" + jsonc::Write(Json(name)) + R"(,"temp":3})");
  // name comes from a structured binding, which not each compiler lets a lambda capture by
  // reference, so it is copied under the same name.
  const Json alert = watch_->UntilJson(topics_.Alert(), [&, name = name](const Json& j) {
    return j["kind"] == "frost" && j["zone"] == name && j["state"] == "begin";
  });
  EXPECT_TRUE(alert["open"].get<bool>());
  EXPECT_EQ(watch_->UntilJson(topics_.ZoneState(zone),
                              [](const Json& j) { return j["problem"] == true; })["problem"],
            true);
  sim_->SetHub(R"({"clockOffset":900})");
  EXPECT_EQ(
      watch_->UntilJson(topics_.HubState(), [](const Json& j) { return j["problem"] == true; })["problem"],
      true);
  sim_->SetHub(R"({"clockOffset":0})");
  // The hub's flag clears with its clock, though the zone has been left at 3 degrees: a zone's
  // problem does not show as the hub's.
  EXPECT_EQ(
      watch_->UntilJson(topics_.HubState(), [](const Json& j) { return j["problem"] == false; })["problem"],
      false);
}

}  // namespace
