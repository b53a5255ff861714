// HTTPS: the certificate (the household's files, or one the dashboard makes and keeps
// in the data folder) and its listener. Whatever goes wrong here is one log line, and
// plain HTTP goes on as before.

#include <algorithm>
#include <chrono>

#include "app.hpp"
#include "config/config.hpp"
#include "hostinfo/hostinfo.hpp"
#include "httpd/hostnames.hpp"
#include "httpd/transport.hpp"
#include "temps/temps.hpp"

namespace quilmo {

namespace {

std::string utcDate(std::chrono::system_clock::time_point t) {
  return temps::ISOTime(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

}  // namespace

// Keeps the order of adding and drops empty and repeated names: with host name "pi" and MdnsName
// "pi", "pi.local" is added once.
std::vector<std::string> App::certificateNames(const std::string& nameURL) {
  std::vector<std::string> names;
  auto add = [&names](const std::string& n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  const std::string host = hostinfo::HostName();
  add(host);
  if (!host.empty()) add(host + ".local");
  if (!cfg.MdnsName.empty()) add(cfg.MdnsName + ".local");
  add(httpd::HostNames::NameOfURL(nameURL));
  add("localhost");
  for (const auto& address : lanAddresses()) add(address);
  add("127.0.0.1");
  add("::1");
  return names;
}

// Must run before listenHttps: each failure here returns with tlsIdentity unset, and that is what
// makes listenHttps do nothing.
void App::loadTls(const std::string& nameURL) {
  if (cfg.HttpsPort <= 0) return;
  // True when exactly one of the two is given. Both given loads the household's files below;
  // neither falls through to the dashboard's own certificate.
  if (cfg.TlsCert.empty() != cfg.TlsKey.empty()) {
    log.Print("https: off: \"tlsCert\" and \"tlsKey\" in config.json must be given together");
    return;
  }
  if (!cfg.TlsCert.empty()) {
    auto id = tls::LoadFiles(cfg.TlsCert, cfg.TlsKey);
    if (!id) return log.Print("https: off: " + id.error().Message());
    tlsIdentity = std::move(*id);
    return;
  }
  // Set by OwnIdentity, so that the log line appears for a newly made certificate and not at each
  // start that finds a usable one.
  bool made = false;
  auto id =
      tls::OwnIdentity(config::Dir(), certificateNames(nameURL), std::chrono::system_clock::now(), made);
  if (!id) return log.Print("https: off: " + id.error().Message());
  if (made) log.Print("https: made a certificate valid until " + utcDate(id->NotAfter));
  tlsIdentity = std::move(*id);
}

void App::listenHttps() {
  if (!tlsIdentity) return;
  auto l = http->ListenTls(cfg.ListenHost, cfg.HttpsPort, {tlsIdentity->CertPem, tlsIdentity->KeyPem});
  if (!l) return log.Print("https: off: " + l.error().Message());
  // The error callback carries its own copy of the logger and so does not depend on this App.
  http->Serve(*l, [lg = log](const common::Error& err) { lg.Print("https: " + err.Message()); });
  // Stored only once the listener is being served, since a nonzero port is what makes httpsReport
  // announce HTTPS.
  httpsPort = http->BoundPort(*l);
  log.Print("https on port " + std::to_string(httpsPort.load()) + ", certificate SHA-256 " +
            tlsIdentity->Fingerprint);
}

// The atomic port is read once and tested first: it leaves 0 only after listenHttps has found an
// identity, so the fields below are then filled.
jsonc::Json App::httpsReport() const {
  const int p = httpsPort.load();
  if (p == 0 || !tlsIdentity) return nullptr;
  jsonc::Json j = jsonc::Json::object();
  j["port"] = p;
  j["fingerprint"] = tlsIdentity->Fingerprint;
  j["selfMade"] = tlsIdentity->SelfMade;
  j["expires"] = utcDate(tlsIdentity->NotAfter);
  return j;
}

}  // namespace quilmo
