// The system's mDNS responder, avahi-daemon, reached through libavahi-client.
//
// One registration is one client connection with its own event-loop thread and two
// entry groups: the host name's address records, and the service. They are kept
// apart so that a service name taken by another device is renamed ("Quilmo #2", as
// DNS-SD asks) while a host name taken by another device fails the registration:
// the configured name is the address users type, and another would be useless.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mdns/mdns.hpp"

namespace mdns {
namespace {

// How long a registration waits for the daemon to finish probing the names. Probing
// takes about a second; a registration still probing after this is taken as made,
// and a later conflict shows through Failure at the next re-check.
constexpr auto settleLimit = std::chrono::seconds(5);
// Renames of the service instance tried before the registration gives up.
constexpr int maxRenames = 20;

std::string avahiError(int code) { return avahi_strerror(code); }

class AvahiRegistration final : public Registration {
 public:
  explicit AvahiRegistration(const Service& s)
      : service_(s),
        instance_(s.Instance),
        hostName_(s.Host + "." + s.Domain),
        shownName_(hostName_.ends_with('.') ? hostName_.substr(0, hostName_.size() - 1) : hostName_) {}
  ~AvahiRegistration() override;

  common::Error start();
  common::Error Failure() const override {
    std::lock_guard lock(mu_);
    return failure_;
  }

 private:
  static void onClient(AvahiClient* c, AvahiClientState state, void* self);
  static void onHostGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self);
  static void onServiceGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self);

  // The interface indexes to publish on; AVAHI_IF_UNSPEC alone lets the daemon choose.
  std::vector<AvahiIfIndex> interfaces() const;
  int addHost(AvahiEntryGroup* g);
  // Adds the service under instance_, renaming it while the name is taken locally.
  int addService(AvahiEntryGroup* g);
  // "Quilmo" → "Quilmo #2" → "Quilmo #3"...
  void rename();
  void fail(std::string message);
  void established(bool& groupUp);

  const Service service_;
  std::string instance_;         // the service name in use; changes only on a collision
  const std::string hostName_;   // "den.local."
  const std::string shownName_;  // "den.local", for messages

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* hostGroup_ = nullptr;
  AvahiEntryGroup* serviceGroup_ = nullptr;
  bool running_ = false;  // the event-loop thread runs

  // Guards what the event-loop thread reports. Taken inside avahi's loop lock (in
  // callbacks), never the other way round.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  common::Error failure_;
  bool hostUp_ = false, serviceUp_ = false;
  bool closing_ = false;  // callbacks during teardown report nothing
};

AvahiRegistration::~AvahiRegistration() {
  if (running_) avahi_threaded_poll_stop(poll_);  // joins the loop thread
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  if (client_) avahi_client_free(client_);  // frees the groups: the records are withdrawn
  if (poll_) avahi_threaded_poll_free(poll_);
}

void AvahiRegistration::fail(std::string message) {
  std::lock_guard lock(mu_);
  if (closing_ || failure_) return;
  failure_ = common::Error(std::move(message));
  changed_.notify_all();
}

void AvahiRegistration::established(bool& groupUp) {
  std::lock_guard lock(mu_);
  groupUp = true;
  changed_.notify_all();
}

void AvahiRegistration::rename() {
  char* next = avahi_alternative_service_name(instance_.c_str());
  instance_ = next;
  avahi_free(next);
}

void AvahiRegistration::onClient(AvahiClient* c, AvahiClientState state, void* self) {
  if (state == AVAHI_CLIENT_FAILURE)
    static_cast<AvahiRegistration*>(self)->fail("avahi-daemon connection lost: " +
                                                avahiError(avahi_client_errno(c)));
}

void AvahiRegistration::onHostGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* p) {
  auto* self = static_cast<AvahiRegistration*>(p);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      self->established(self->hostUp_);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      self->fail("the name " + self->shownName_ + " is taken by another device");
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      self->fail("publishing " + self->shownName_ + ": " +
                 avahiError(avahi_client_errno(avahi_entry_group_get_client(g))));
      break;
    default:
      break;
  }
}

void AvahiRegistration::onServiceGroup(AvahiEntryGroup* g, AvahiEntryGroupState state, void* p) {
  auto* self = static_cast<AvahiRegistration*>(p);
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      self->established(self->serviceUp_);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
      // Another device offers a service of this name: take the next alternative.
      self->rename();
      avahi_entry_group_reset(g);
      int err = self->addService(g);
      if (err >= 0) err = avahi_entry_group_commit(g);
      if (err < 0) self->fail("publishing the service " + self->instance_ + ": " + avahiError(err));
      break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
      self->fail("publishing the service " + self->instance_ + ": " +
                 avahiError(avahi_client_errno(avahi_entry_group_get_client(g))));
      break;
    default:
      break;
  }
}

std::vector<AvahiIfIndex> AvahiRegistration::interfaces() const {
  std::vector<AvahiIfIndex> out;
  for (const auto& i : service_.Interfaces) out.push_back(i.Index);
  if (out.empty()) out.push_back(AVAHI_IF_UNSPEC);
  return out;
}

int AvahiRegistration::addHost(AvahiEntryGroup* g) {
  for (AvahiIfIndex i : interfaces()) {
    for (const auto& ip : service_.IPs) {
      AvahiAddress a;
      if (!avahi_address_parse(ip.c_str(), AVAHI_PROTO_INET, &a)) return AVAHI_ERR_INVALID_ADDRESS;
      // No reverse (PTR) record: the daemon publishes the machine's own addresses
      // under its own host name, and a second reverse name would collide with that.
      int err = avahi_entry_group_add_address(g, i, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE,
                                              hostName_.c_str(), &a);
      if (err < 0) return err;
    }
  }
  return AVAHI_OK;
}

int AvahiRegistration::addService(AvahiEntryGroup* g) {
  AvahiStringList* txt = nullptr;
  for (auto it = service_.Text.rbegin(); it != service_.Text.rend(); ++it)
    txt = avahi_string_list_add(txt, it->c_str());  // prepends: added back to front
  int err = AVAHI_OK;
  for (int renames = 0;; ++renames) {
    for (AvahiIfIndex i : interfaces()) {
      // No cookie: the TXT record holds exactly the strings given.
      err = avahi_entry_group_add_service_strlst(
          g, i, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_COOKIE, instance_.c_str(), service_.Type.c_str(),
          service_.Domain.c_str(), hostName_.c_str(), static_cast<uint16_t>(service_.Port), txt);
      if (err < 0) break;
    }
    // A local collision: another program on this machine offers a service of this name.
    if (err != AVAHI_ERR_COLLISION || renames == maxRenames) break;
    avahi_entry_group_reset(g);
    rename();
  }
  avahi_string_list_free(txt);
  return err;
}

common::Error AvahiRegistration::start() {
  poll_ = avahi_threaded_poll_new();
  if (!poll_) return common::Error("cannot start the avahi event loop");
  // Until the loop thread starts, callbacks run on this thread, inside these calls.
  int err = 0;
  client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), onClient, this, &err);
  if (!client_) return common::Error("cannot connect to avahi-daemon: " + avahiError(err));
  hostGroup_ = avahi_entry_group_new(client_, onHostGroup, this);
  serviceGroup_ = avahi_entry_group_new(client_, onServiceGroup, this);
  if (!hostGroup_ || !serviceGroup_)
    return common::Error("avahi-daemon refused a registration: " + avahiError(avahi_client_errno(client_)));
  if ((err = addHost(hostGroup_)) < 0 || (err = avahi_entry_group_commit(hostGroup_)) < 0)
    return common::Error("publishing " + shownName_ + ": " + avahiError(err));
  if ((err = addService(serviceGroup_)) < 0 || (err = avahi_entry_group_commit(serviceGroup_)) < 0)
    return common::Error("publishing the service " + instance_ + ": " + avahiError(err));
  if (avahi_threaded_poll_start(poll_) < 0) return common::Error("cannot start the avahi event loop");
  running_ = true;

  std::unique_lock lock(mu_);
  changed_.wait_for(lock, settleLimit, [&] { return failure_ || (hostUp_ && serviceUp_); });
  return failure_;
}

class AvahiResponder final : public Responder {
 public:
  common::Result<std::unique_ptr<Registration>> Register(const Service& service) override {
    auto reg = std::make_unique<AvahiRegistration>(service);
    if (auto err = reg->start()) return err;
    return std::unique_ptr<Registration>(std::move(reg));
  }
};

}  // namespace

std::unique_ptr<Responder> NewAvahiResponder() { return std::make_unique<AvahiResponder>(); }

}  // namespace mdns
