#include "mqtt/bridge.hpp"

#include <fcntl.h>
#include <mosquitto.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "common/boundary.hpp"
#include "common/netaddr.hpp"
#include "common/sys.hpp"
#include "hub/hub.hpp"
#include "server/actions.hpp"

namespace mqtt {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;
// Commands waiting for the worker at most; more are dropped (a flood from the broker
// must not grow without bound while the hub is slow).
constexpr std::size_t kMaxQueued = 32;

// The library's global setup must come before its other calls, and once serves every bridge in the
// process.
std::once_flag libraryOnce;

// MOSQ_ERR_ERRNO only points to errno, so call this before anything else can overwrite it.
std::string libraryError(int rc) {
  return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc));
}

}  // namespace

common::Result<Broker> ParseURL(std::string_view url) {
  auto u = boost::urls::parse_absolute_uri(url);
  if (!u) return common::Error("mqtt url " + std::string(url) + ": " + u.error().message());
  Broker b;
  if (u->scheme() == "mqtts") {
    b.Tls = true;
    b.Port = 8883;
  } else if (u->scheme() != "mqtt") {
    return common::Error("mqtt url " + std::string(url) + ": the scheme must be mqtt or mqtts");
  }
  // An IPv6 literal comes without its url brackets, the form the connect call takes.
  b.Host = u->host_address();
  if (b.Host.empty()) return common::Error("mqtt url " + std::string(url) + ": no host");
  if (u->has_port()) {
    // Boost.URL gives 0 for an empty port and for one above 65535 too, so this refuses those as
    // well.
    if (u->port_number() == 0) return common::Error("mqtt url " + std::string(url) + ": bad port");
    b.Port = u->port_number();
  }
  return b;
}

Bridge::Bridge(Options opt, Broker b) : opt_(std::move(opt)), broker_(std::move(b)) {
  topics_.Prefix = opt_.Link.TopicPrefix.empty() ? "brasolo" : opt_.Link.TopicPrefix;
  topics_.Discovery = opt_.Link.DiscoveryPrefix.empty() ? "homeassistant" : opt_.Link.DiscoveryPrefix;
  topics_.HubId = SafeId(opt_.HubId);
  brokerName_ = common::JoinHostPort(broker_.Host, broker_.Port);
}

common::Result<std::unique_ptr<Bridge>> Bridge::Start(Options opt) {
  auto b = ParseURL(opt.Link.Url);
  if (!b) return b.error();
  std::unique_ptr<Bridge> br(new Bridge(std::move(opt), std::move(*b)));
  if (!br->opt_.MemoryFile.empty()) {
    auto m = LoadMemory(br->opt_.MemoryFile);
    if (!m) br->opt_.Logger.Print("mqtt: " + m.error().Message() + "; starting afresh");
    // The id kept from the first start wins over the host name, which may have changed.
    if (m && !m->HubId.empty()) br->topics_.HubId = SafeId(m->HubId);
    if (m) br->stale_ = m->Published;
    br->memory_.HubId = br->topics_.HubId;
    br->memory_.Published = br->stale_;
    if (!m || m->HubId.empty()) br->remember(true);
  }
  if (auto err = br->init()) return err;
  return br;
}

common::Error Bridge::init() {
  std::call_once(libraryOnce, [] { mosquitto_lib_init(); });
  const std::string id = opt_.Link.ClientId.empty() ? "brasolo-" + topics_.HubId : opt_.Link.ClientId;
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (!mosq_) return common::Error("mqtt: cannot make a client: " + libraryError(MOSQ_ERR_ERRNO));
  mosquitto_connect_callback_set(
      mosq_, [](mosquitto*, void* self, int rc) { static_cast<Bridge*>(self)->onConnect(rc); });
  mosquitto_disconnect_callback_set(
      mosq_, [](mosquitto*, void* self, int rc) { static_cast<Bridge*>(self)->onDisconnect(rc); });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
    static_cast<Bridge*>(self)->onMessage(m);
  });
  mosquitto_reconnect_delay_set(mosq_, 1, static_cast<unsigned>(opt_.MaxBackoff.count()), true);
  const std::string offline = "offline";
  int rc = mosquitto_will_set(mosq_, topics_.Availability().c_str(), static_cast<int>(offline.size()),
                              offline.data(), kQos, true);
  if (rc == MOSQ_ERR_SUCCESS && (!opt_.Link.Username.empty() || !opt_.Link.Password.empty()))
    rc = mosquitto_username_pw_set(mosq_, opt_.Link.Username.c_str(),
                                   opt_.Link.Password.empty() ? nullptr : opt_.Link.Password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && broker_.Tls && !opt_.CaFile.empty()) {
    // Checked here: of a file it cannot read, the library says only "invalid
    // function arguments".
    if (auto f = common::Open(opt_.CaFile, O_RDONLY | O_CLOEXEC); !f)
      return common::Error("mqtt: mqttCaFile: " + f.error().Message());
    rc = mosquitto_tls_set(mosq_, opt_.CaFile.c_str(), nullptr, nullptr, nullptr, nullptr);
  } else if (rc == MOSQ_ERR_SUCCESS && broker_.Tls) {
    rc = mosquitto_int_option(mosq_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    if (rc == MOSQ_ERR_SUCCESS)
      rc = mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
  }
  if (broker_.Tls)
    mosquitto_log_callback_set(mosq_, [](mosquitto*, void* self, int level, const char* text) {
      static_cast<Bridge*>(self)->onLibraryLog(level, text);
    });
  if (rc != MOSQ_ERR_SUCCESS) return common::Error("mqtt: " + libraryError(rc));
  {
    std::lock_guard lk(mu_);
    error_ = "connecting";
  }
  worker_ = std::thread([this] { work(); });
  return {};
}

// The order matters. The worker is joined first because it may still be using the client; a
// command under way finishes, while queued ones are dropped. The disconnect then lets the network
// thread's loop end, which loop_stop waits for, and only then can the client be destroyed.
Bridge::~Bridge() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // After a clean disconnect the broker discards the will, so "offline" is published by hand.
    if (connected_) publishOne(topics_.Availability(), "offline");
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (mosq_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
}

void Bridge::work() {
  common::Boundary boundary("mqtt: worker", opt_.Logger);
  for (auto pause = std::chrono::seconds(1);; pause = std::min(pause * 2, opt_.MaxBackoff)) {
    bool started = false;
    boundary.Run([&] { started = connectFirst(); });
    if (!started || !runCommands(boundary)) return;
    // The library's network thread ends at a TLS failure instead of reconnecting
    // (the broker's certificate will not be trusted any better a second later):
    // the retries are the worker's, with the back-off. Should the thread still run,
    // the disconnect ends it within its next round.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    std::unique_lock lk(mu_);
    if (wake_.wait_for(lk, pause, [&] { return stopping_; })) return;
  }
}

bool Bridge::connectFirst() {
  // The first connection is made on the worker, off the caller's path: resolving the
  // broker's name may take a while; later ones are the network thread's reconnects.
  // That thread starts only once an attempt is under way. Started before, it finds
  // no broker named yet and backs off, doubling its pause, so that the answer would
  // be read seconds late; started after an attempt that failed at once, it gives up.
  // Until then, the worker tries again with the same back-off.
  for (auto pause = std::chrono::seconds(1);; pause = std::min(pause * 2, opt_.MaxBackoff)) {
    tlsFailed_ = false;
    const int rc = mosquitto_connect_async(mosq_, broker_.Host.c_str(), broker_.Port, kKeepAliveSeconds);
    std::unique_lock lk(mu_);
    if (rc == MOSQ_ERR_SUCCESS) break;
    down(libraryError(rc));
    if (wake_.wait_for(lk, pause, [&] { return stopping_; })) return false;
  }
  if (const int rc = mosquitto_loop_start(mosq_); rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard lk(mu_);
    down(libraryError(rc));
    return false;
  }
  return true;
}

bool Bridge::runCommands(common::Boundary& boundary) {
  for (;;) {
    std::unique_lock lk(mu_);
    auto ready = [&] { return stopping_ || tlsFailed_ || !commands_.empty(); };
    while (!ready()) {
      // tlsFailed_ is set without mu_ (under the library's locks, which a holder of
      // mu_ may be waiting for), so its wake-up can come between the check and the
      // wait: on a TLS link, the flag is looked at again each second.
      if (broker_.Tls)
        wake_.wait_for(lk, std::chrono::seconds(1));
      else
        wake_.wait(lk);
    }
    if (stopping_) return false;
    if (tlsFailed_) {
      down(libraryError(MOSQ_ERR_TLS));
      return true;
    }
    auto command = std::move(commands_.front());
    commands_.pop_front();
    lk.unlock();
    boundary.Run([&] { runCommand(command.first, command.second); });
  }
}

void Bridge::onLibraryLog(int level, const char* text) {
  constexpr std::string_view prefix = "OpenSSL Error";
  if (level != MOSQ_LOG_ERR || text == nullptr || std::string_view(text).substr(0, prefix.size()) != prefix)
    return;
  {
    std::lock_guard lk(tlsMu_);
    if (tlsError_.empty()) tlsError_ = text;
  }
  tlsFailed_ = true;
  wake_.notify_all();
}

void Bridge::down(const std::string& reason) {
  std::string tls;
  {
    std::lock_guard lk(tlsMu_);
    tls = std::exchange(tlsError_, {});
  }
  std::string why = reason;
  if (!tls.empty()) {
    // "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed"
    if (auto colon = tls.find(": "); colon != std::string::npos) tls.erase(0, colon + 2);
    const std::string trust = opt_.CaFile.empty() ? "the system's CA store" : "mqttCaFile " + opt_.CaFile;
    why = tls.find("certificate verify failed") != std::string::npos
              ? "the broker's certificate is not trusted by " + trust + " (" + tls + ")"
              : "TLS: " + tls;
  }
  // One line per outage: the first failure after a connection (or since the start).
  if (connected_ || error_ == "connecting") {
    opt_.Logger.Print("mqtt: not connected: " + why);
    error_ = why;
  }
  connected_ = false;
}

void Bridge::onConnect(int rc) {
  std::lock_guard lk(mu_);
  if (rc != 0) return down(mosquitto_connack_string(rc));
  connected_ = true;
  error_.clear();
  opt_.Logger.Print("mqtt: connected to broker " + brokerName_);
  publishOne(topics_.Availability(), "online");
  mosquitto_subscribe(mosq_, nullptr, topics_.Commands().c_str(), kQos);
  mosquitto_subscribe(mosq_, nullptr, topics_.AwayCommand().c_str(), kQos);
  mosquitto_subscribe(mosq_, nullptr, topics_.ServerStatus().c_str(), kQos);
  publishLocked(true);
}

void Bridge::onDisconnect(int rc) {
  std::lock_guard lk(mu_);
  // Leaving on purpose is not an outage and is not logged as one.
  if (stopping_) return;
  down(libraryError(rc));
}

void Bridge::onMessage(const mosquitto_message* msg) {
  if (!msg || !msg->topic) return;
  std::string payload(static_cast<const char*>(msg->payload), static_cast<std::size_t>(msg->payloadlen));
  // The automation server says "online" when it starts, having forgotten what it was
  // told: everything goes out again. A retained one was kept by the broker and came
  // with the connection, which has just published everything.
  if (msg->topic == topics_.ServerStatus()) {
    if (!msg->retain && payload == "online") {
      std::lock_guard lk(mu_);
      if (connected_) publishOne(topics_.Availability(), "online");
      publishLocked(true);
    }
    return;
  }
  // A retained message was stored by the broker, maybe long ago, not sent now:
  // acting on it would replay an old command at every connection.
  if (msg->retain) {
    opt_.Logger.Print("mqtt: command on " + std::string(msg->topic) + " ignored: retained by the broker");
    return;
  }
  {
    std::lock_guard lk(mu_);
    if (commands_.size() >= kMaxQueued) {
      opt_.Logger.Print("mqtt: command on " + std::string(msg->topic) + " ignored: too many waiting");
      return;
    }
    commands_.emplace_back(msg->topic, std::move(payload));
  }
  wake_.notify_one();
}

// Retained, so that a subscriber arriving later still gets the latest value of each topic.
void Bridge::publishOne(const std::string& topic, const std::string& payload) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos,
                    true);
}

void Bridge::remember(bool force) {
  if (opt_.MemoryFile.empty()) return;
  std::set<std::string> published = stale_;
  for (const auto& [topic, payload] : held_) published.insert(topic);
  if (!force && published == memory_.Published) return;
  memory_.Published = std::move(published);
  if (auto err = SaveMemory(opt_.MemoryFile, memory_)) opt_.Logger.Print("mqtt: " + err.Message());
}

void Bridge::publishLocked(bool all) {
  if (!connected_) return;
  // What an earlier run published and is no longer wanted, known once a collection
  // has said what is.
  if (last_) {
    for (const auto& topic : stale_)
      if (!wanted_.count(topic)) publishOne(topic, "");
    stale_.clear();
  }
  // Topics of zones that have left: their records are removed by an empty payload.
  for (auto it = held_.begin(); it != held_.end();) {
    if (wanted_.count(it->first)) {
      ++it;
      continue;
    }
    publishOne(it->first, "");
    it = held_.erase(it);
  }
  for (const auto& [topic, payload] : wanted_) {
    auto it = held_.find(topic);
    if (!all && it != held_.end() && it->second == payload) continue;
    publishOne(topic, payload);
    held_[topic] = payload;
  }
  remember(false);
}

void Bridge::Collected(const server::CollectionCache::Answer& a) {
  const Problems problems = opt_.OpenProblems ? opt_.OpenProblems() : Problems{};
  std::lock_guard lk(mu_);
  if (a) last_ = *a;
  hubOnline_ = a.ok();
  if (!last_) return;
  wanted_ = Describe(topics_, opt_.Origin, *last_, hubOnline_, problems);
  publishLocked(false);
}

void Bridge::Alerted(const std::string& body) {
  const Problems problems = opt_.OpenProblems ? opt_.OpenProblems() : Problems{};
  std::lock_guard lk(mu_);
  if (!connected_) return;
  mosquitto_publish(mosq_, nullptr, topics_.Alert().c_str(), static_cast<int>(body.size()), body.data(), kQos,
                    false);
  if (!last_) return;
  wanted_ = Describe(topics_, opt_.Origin, *last_, hubOnline_, problems);
  publishLocked(false);
}

jsonc::Json Bridge::State() const {
  std::lock_guard lk(mu_);
  jsonc::Json j = jsonc::Json::object();
  j["state"] = connected_ ? "connected" : "disconnected";
  j["broker"] = brokerName_;
  if (!connected_) j["error"] = error_;
  return j;
}

void Bridge::runCommand(const std::string& topic, const std::string& payload) {
  auto c = ParseCommand(topics_, topic, payload);
  std::string zone;
  bool fahrenheit = false;
  if (c) {
    std::lock_guard lk(mu_);
    if (last_) {
      for (const auto& d : last_->Live.Devices)
        if (d.DeviceID == c->Zone) zone = d.ZoneName;
      fahrenheit = last_->System.Fahrenheit();
    }
  }
  if (c && c->Zone != 0 && zone.empty()) c = common::Error("no zone " + std::to_string(c->Zone));
  if (!c) {
    opt_.Logger.Print("mqtt: command on " + topic + " ignored: " + c.error().Message());
    return;
  }
  if (c->Zone != 0) c->Params["zones"] = jsonc::Json::array({zone});
  if (fahrenheit) InHubUnit(*c);
  auto r = server::RunAction(*opt_.Hub, c->Action, c->Params);
  if (!r) {
    opt_.Logger.Print("mqtt: command on " + topic + " failed: " + r.error().Message());
    return;
  }
  opt_.Logger.Print("mqtt: command on " + topic + " done: " + payload.substr(0, 64));
  if (opt_.Refresh) opt_.Refresh();
}

}  // namespace mqtt
