#include <utility>

#include "common/boundary.hpp"
#include "mdns/mdns.hpp"
#include "netif/lanaddr.hpp"

namespace mdns {

std::string JoinIPs(const std::vector<std::string>& ips) {
  std::string s;
  for (const auto& ip : ips) s += ip + ",";
  return s;
}

namespace {

// %v of a list of texts: "[a b]".
std::string listValue(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? " " : "") + items[i];
  return s + "]";
}

}  // namespace

Advertiser::Advertiser(std::string name, int port, AddressList addresses, InterfaceSource interfaces,
                       Responder& responder, common::Logger log)
    : name_(std::move(name)),
      port_(port),
      addresses_(std::move(addresses)),
      interfaces_(std::move(interfaces)),
      responder_(responder),
      log_(std::move(log)) {}

void Advertiser::publish() { publish(addresses_()); }

void Advertiser::tick() {
  // A registration that ended on its own counts as none, so that it is made again now.
  if (registration_) {
    if (auto err = registration_->Failure()) {
      log_.Print("mdns: " + err.Message());
      registration_.reset();
    }
  }
  // One fresh list serves both the comparison and the publication, so the recorded
  // text is always that of the list published.
  auto ips = addresses_();
  auto joined = JoinIPs(ips);
  if (!registration_ || joined != mdnsIPs_) {
    mdnsIPs_ = std::move(joined);
    publish(ips);
  }
}

void Advertiser::publish(const std::vector<std::string>& ips) {
  // Without an address a running registration stays as it is: better an old
  // address than none.
  if (ips.empty()) return;
  // Withdrawn before the new one is made: the responder would take the same name
  // registered twice for a conflict.
  registration_.reset();
  Service service{"Quilmo", "_http._tcp", "local.", port_, name_, ips, {"path=/"}, interfaces_()};
  auto reg = responder_.Register(service);
  if (!reg) {
    log_.Print("mdns: " + reg.error().Message());
    return;
  }
  registration_ = std::move(*reg);
  log_.Print("mdns: advertising http://" + name_ + ".local:" + std::to_string(port_) + "/ on " +
             listValue(ips));
}

void Advertise(const cancel::Context& ctx, const std::string& name, int port, AddressList addresses,
               common::Logger log, std::chrono::milliseconds period, InterfaceSource interfaces,
               Responder& responder) {
  if (name.empty()) return;
  common::Boundary boundary("mdns", log);
  Advertiser a(name, port, std::move(addresses), std::move(interfaces), responder, std::move(log));
  boundary.Run([&] { a.publish(); });
  while (!ctx.WaitFor(period)) boundary.Run([&] { a.tick(); });
}

void Advertise(const cancel::Context& ctx, const std::string& name, int port, AddressList addresses,
               common::Logger log, std::chrono::milliseconds period) {
  // Checked before the responder is made: no name, no contact with the daemon.
  if (name.empty()) return;
  auto responder = NewAvahiResponder();
  Advertise(
      ctx, name, port, std::move(addresses), std::move(log), period, [] { return netif::UpInterfaces(); },
      *responder);
}

}  // namespace mdns
