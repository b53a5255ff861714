#pragma once
// Where the program keeps its files (the data folder) and the configuration record
// read from and saved to config.json in that folder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace config {

// The link to a home-automation server's MQTT broker; no link while Url is empty.
struct MqttLink {
  std::string Url;  // mqtt://host[:1883] or mqtts://host[:8883]
  std::string Username;
  std::string Password;  // never shown: not served, not logged
  std::string TopicPrefix = "brasolo";
  std::string DiscoveryPrefix = "homeassistant";
  std::string ClientId;  // empty: "brasolo-" and the hub's id
  bool operator==(const MqttLink&) const = default;
};

// The configuration record: one per process, made by Load before anything else
// starts. The public fields are not locked: after Load only the hub search task
// writes HubHost (and then calls Save from that same task); every other task reads
// fields that never change. A design with further writers must lock the record.
// Not copyable or movable, because the record owns the lock that serialises saves.
class Config {
 public:
  // Stored fields, in the order of the keys of a saved file.
  std::string HubHost;
  std::int32_t HubPort = 4242;
  std::string ListenHost = "0.0.0.0";
  std::int32_t ListenPort = 8484;
  std::int32_t StatusCacheMs = 4000;
  std::int32_t HubTimeoutMs = 15000;
  std::int32_t HistoryPollMs = 60000;
  std::int32_t HistoryHeartbeatMs = 600000;
  std::int32_t TempsRawDays = 31;
  std::int32_t TempsKeepYears = 10;
  std::int32_t StatusRefreshMs = 15000;
  std::string MdnsName;
  std::vector<std::int32_t> ExtraPorts{80};
  // Names the dashboard is also reached by (a reverse proxy's, a house domain's),
  // exact or "*.example.org"; requests for other names are refused.
  std::vector<std::string> AllowedHosts;
  // Who needs the household password: "open" (nobody), "changes" (for every
  // change), "all" (for everything); the program refuses to start with another value.
  std::string Access = "open";
  // Saved only when it differs from the defaults.
  MqttLink Mqtt;
  // A PEM file of the CAs an mqtts:// broker's certificate must come from (a
  // household broker with a CA of its own); empty: the system's CA store. Saved
  // only when set.
  std::string MqttCaFile;
  // HTTPS, saved only when set: its port (0: none); the PEM files of the certificate
  // chain and its key (both empty: a certificate the dashboard makes for itself); and
  // whether page requests on the plain ports, loopback's excepted, are sent there.
  std::int32_t HttpsPort = 0;
  std::string TlsCert;
  std::string TlsKey;
  bool HttpsRedirect = false;
  // For the energy estimate of the insights, saved only when set: the boiler's
  // power in kW and the price of a kWh; 0: not given, no estimate.
  double BoilerKw = 0;
  double PricePerKwh = 0;

  // The alerts' settings as the member "alerts" holds them (read by the alerts
  // package); null when the file has none. Changed from the page while the app
  // runs, so kept under the save lock; saved only when set.
  jsonc::Json Alerts();
  // Sets them and saves the file (as Save does).
  common::Error SaveAlerts(jsonc::Json alerts);

  // A record holding the defaults, saved to `path` (empty: Save fails). Load is the
  // normal way to get one; this is for callers that keep the file elsewhere (tests).
  explicit Config(std::string path = "") : path(std::move(path)) {}
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Full path of the configuration file.
  const std::string& Path() const { return path; }
  // The log line for a file that exists but could not be read (a folder, a FIFO,
  // no permission), whose defaults are in use; empty otherwise.
  const std::string& LoadProblem() const { return loadProblem; }

  // Writes the record to Path() as indented JSON with one trailing line feed. The
  // file is replaced as a whole (temporary file in the same folder, flushed to disk,
  // renamed over the old one), so a crash or power cut leaves either the old or the
  // new file. The file may hold the broker's password, so it is readable by its
  // owner alone: a new file gets 0600, an old one keeps its permission bits less
  // any for others or the group. The record in memory keeps its values whether or not this fails.
  common::Error Save();

 private:
  friend std::unique_ptr<Config> LoadFile(std::string path);
  friend std::string encode(const Config& c);
  std::mutex mu;  // serialises Save, so that two saves never interleave; guards alerts
  jsonc::Json alerts;
  std::string path;
  std::string loadProblem;
};

// The data folder: $QUILMO_DATA verbatim when set and not empty, else the user's
// configuration folder (or /var/lib when there is none) joined with "quilmo".
// Creates the folder (0750) and its missing parents (0755); a failure to create is ignored
// and shows at the first file access. Every call repeats the lookup and creation.
std::string Dir();

// Replaces the file at `path` with `data` as Save replaces config.json (crash-safe),
// readable and writable by its owner alone (0600): for secrets.
common::Error WritePrivateFile(const std::string& path, std::string_view data);

// Reads config.json from the data folder. Never fails: a missing, unreadable or
// malformed file (not one JSON value) gives the defaults, and an unreadable one
// (anything but a regular file or a link to one included) says so in LoadProblem. In
// a well-formed object, keys match fields regardless of case, unknown keys are
// ignored, and a member whose value does not fit its field (wrong type, fraction,
// outside 32 bits, a list with such an element) is skipped while the others apply.
// Then HubPort 0, ListenPort 0 and an empty ListenHost get their defaults back.
std::unique_ptr<Config> Load();

// Load, from the given file instead of the data folder.
std::unique_ptr<Config> LoadFile(std::string path);

}  // namespace config
