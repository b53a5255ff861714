#pragma once
// The machine's addresses to offer phones: its private IPv4 addresses, best
// first, and the interfaces that multicast DNS may work on.

#include <string>
#include <vector>

#include "netif/netif.hpp"

namespace netif {

// Private IPv4 addresses (10/8, 172.16/12, 192.168/16, also IPv4-mapped) with a
// network mask, of the interfaces that are up and not loopback, best first: on the
// hub's network (+100), on a 192.x network (+10), on an interface whose name marks
// a VPN or virtual adapter (-50). Equal scores keep the system's order; an address
// listed twice is returned twice. `hubHost` is the hub client's current host; a
// name or an empty text gives no address the hub bonus.
std::vector<std::string> LanAddresses(const std::string& hubHost, const std::vector<Interface>& interfaces);
// The same over the system's interfaces; empty when they cannot be listed.
std::vector<std::string> LanAddresses(const std::string& hubHost);

// The interfaces that are up, not loopback and support multicast, in the system's
// order, whatever their names and addresses.
std::vector<Interface> UpInterfaces(const std::vector<Interface>& interfaces);
// The same over the system's interfaces; empty when they cannot be listed.
std::vector<Interface> UpInterfaces();

}  // namespace netif
