#pragma once
// Multicast DNS advertisement: makes the dashboard reachable as http://name.local:port/
// and browsable as an HTTP service, through the system's mDNS responder, and
// re-publishes when the machine's LAN addresses change.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "netif/netif.hpp"

namespace mdns {

using AddressList = std::function<std::vector<std::string>()>;
using InterfaceSource = std::function<std::vector<netif::Interface>()>;

// The address list as one text, each address followed by a comma
// ("192.168.1.20,10.0.0.5,"); what the advertiser compares between re-checks.
std::string JoinIPs(const std::vector<std::string>& ips);

// Advertises `name`.local on the LAN addresses and the service "Quilmo" of type
// "_http._tcp" on `port` with TXT "path=/", on the interfaces of netif::UpInterfaces, through
// avahi-daemon. Logs "mdns: advertising http://%s.local:%d/ on %v" when published and
// "mdns: %v" when the daemon is missing or refuses; re-checks every `period`, retrying
// after a failure and replacing the registration when the address list changed.
// Blocks until `ctx` is cancelled (then the registration is withdrawn), so run it on a
// thread of its own. With an empty name it returns at once: nothing is published and
// the daemon is not even contacted.
void Advertise(const cancel::Context& ctx, const std::string& name, int port, AddressList addresses,
               common::Logger log, std::chrono::milliseconds period = std::chrono::minutes(5));

// What one registration publishes.
struct Service {
  std::string Instance;  // service instance name
  std::string Type;      // service type, "_http._tcp"
  std::string Domain;    // "local."
  int Port = 0;
  std::string Host;                          // published as Host + "." + Domain
  std::vector<std::string> IPs;              // IPv4 texts, best first
  std::vector<std::string> Text;             // TXT strings
  std::vector<netif::Interface> Interfaces;  // empty: the responder chooses
};

// A running registration; destroying it withdraws the records.
class Registration {
 public:
  virtual ~Registration() = default;
  // Why the registration ended on its own (responder gone, name taken on the
  // network), or no error while it runs.
  virtual common::Error Failure() const = 0;
};

// A multicast DNS and DNS-SD responder that answers on its own threads.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual common::Result<std::unique_ptr<Registration>> Register(const Service& service) = 0;
};

// The responder of the system: avahi-daemon, reached over D-Bus (one client
// connection per registration).
std::unique_ptr<Responder> NewAvahiResponder();

// The advertiser's state between re-checks: the address list of the last check
// (`mdnsIPs`) and the running registration. Used by one thread only.
class Advertiser {
 public:
  Advertiser(std::string name, int port, AddressList addresses, InterfaceSource interfaces,
             Responder& responder, common::Logger log);

  // Publishes the current addresses; the first step of advertising.
  void publish();
  // One re-check: publishes again when nothing is running (never published, the last
  // attempt failed, or the registration ended on its own) or when the address list
  // differs from the one recorded at the last check.
  void tick();

  bool published() const { return registration_ != nullptr; }
  const std::string& mdnsIPs() const { return mdnsIPs_; }

 private:
  void publish(const std::vector<std::string>& ips);

  std::string name_;
  int port_;
  AddressList addresses_;
  InterfaceSource interfaces_;
  Responder& responder_;
  common::Logger log_;
  std::string mdnsIPs_;  // empty until the first re-check
  std::unique_ptr<Registration> registration_;
};

// Advertise over a given responder and interface list.
void Advertise(const cancel::Context& ctx, const std::string& name, int port, AddressList addresses,
               common::Logger log, std::chrono::milliseconds period, InterfaceSource interfaces,
               Responder& responder);

}  // namespace mdns
