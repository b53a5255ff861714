#pragma once
// What the application gives the web service.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/guard.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "embed/embed.hpp"
#include "httpd/hostnames.hpp"
#include "server/collection_cache.hpp"
#include "server/hubinfo.hpp"

namespace hub {
class Hub;
}
namespace history {
class Store;
}
namespace temps {
class Store;
}
namespace alerts {
class Engine;
}

namespace server {

// Durations of zero take the defaults of New; negative ones are kept as they are.
struct Options {
  std::shared_ptr<hub::Hub> Hub;              // the hub client; required
  std::shared_ptr<history::Store> History;    // the history store; required
  std::shared_ptr<temps::Store> Temps;        // temperature history; absent: none kept, /api/temps 404
  embed::Tree Public;                         // front-end files (embed::Root().Sub("public"))
  embed::Tree Img;                            // photographs (embed::Root().Sub("img"))
  std::chrono::milliseconds StatusCache{0};   // how long a hub status is reused; 0: 4 s
  std::chrono::milliseconds PollInterval{0};  // history poller period; 0: 60 s
  // While an event stream is open, the hub's status is collected at most this often
  // (and at least this often, give or take a second); 0: 15 s.
  std::chrono::milliseconds StatusRefresh{0};
  // Open event streams at most; 0: 64.
  std::size_t MaxStreams = 0;
  // A stream's keep-alive comment after this much quiet; 0: 15 s.
  std::chrono::milliseconds StreamHeartbeat{0};
  // Bytes a stream may have waiting before its page is dropped; 0: 256 KiB.
  std::size_t StreamBuffer = 0;
  // Called with the answer of every status collection, on the thread that ends it;
  // must not wait (it holds up the collection's callers) and must not throw.
  std::function<void(const CollectionCache::Answer&)> Collected;
  std::function<server::HubInfo()> HubInfo;  // state of the hub search, for /api/hub
  // Whether the MQTT bridge is connected, for /metrics; nullopt (or unset) when MQTT is off.
  std::function<std::optional<bool>()> MqttConnected;
  std::function<void()> Rediscover;                     // starts a new hub search
  std::function<std::vector<std::string>()> Addresses;  // LAN addresses, best first
  std::string NameURL;                                  // memorable address for the phone page
  // The names requests may carry in Host besides the built-in ones and NameURL's;
  // absent: those alone. Any other name is answered 421 before any route runs.
  std::shared_ptr<httpd::HostNames> Hosts;
  // Sign-in: the access mode and the sessions; absent: open to everyone (the
  // sign-in routes are not there either).
  std::shared_ptr<auth::Guard> Guard;
  std::function<jsonc::Json()> Host;  // host report; absent: /api/host is 404
  int ListenPort = 0;                 // the HTTP port, for phone links
  // The HTTPS port as served, asked at each request as it opens after the service is
  // made; absent or 0: no HTTPS. Its certificate's SHA-256 fingerprint, for the phone
  // page; and whether page requests on the plain ports (loopback's excepted) are sent
  // there.
  std::function<int()> HttpsPort;
  std::string TlsFingerprint;
  bool HttpsRedirect = false;
  // The boiler's power (kW) and the price of a kWh, for the estimate of
  // /api/insights; 0: not given, no estimate.
  double BoilerKw = 0;
  double PricePerKwh = 0;
  std::string Version;  // served at /api/config
  // The alerts, judged from every collection; absent: none (and no /api/alerts).
  std::shared_ptr<alerts::Engine> Alerts;
  common::Logger Logger;  // standard error unless replaced
};

// The options with the defaults applied: zero durations and sizes, and the host
// names (NameURL's host among them).
Options WithDefaults(Options o);

// The period the history poller actually uses: PollInterval, or 60 s when it is
// not positive.
std::chrono::milliseconds PollPeriod(const Options& o);

}  // namespace server
