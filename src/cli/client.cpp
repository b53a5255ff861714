#include "client.hpp"

#include <iostream>

#include "server/qr.hpp"

namespace quilmo {

namespace {

// What the commands read of /api/hub; the dashboard sends more.
struct hubReply {
  std::string host, firmware, lastError, lastFound;
  bool searching = false;
};

// Decoding as the dashboard's answers have always been read: member names without
// regard to case, unknown members ignored, null leaving a field as it is, and a
// member of the wrong kind an error.
common::Error decodeText(const jsonc::Json& obj, std::string_view name, std::string& out) {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return common::Error("decoding member " + std::string(name) + ": not a string");
  out = v->get<std::string>();
  return {};
}

common::Error decodeBool(const jsonc::Json& obj, std::string_view name, bool& out) {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return common::Error("decoding member " + std::string(name) + ": not a boolean");
  out = v->get<bool>();
  return {};
}

common::Error decodeObject(const jsonc::Json& v) {
  if (v.is_object() || v.is_null()) return {};
  return common::Error("decoding the answer: not a JSON object");
}

common::Error decodeHub(const jsonc::Json& v, hubReply& out) {
  if (auto err = decodeObject(v)) return err;
  for (auto [name, field] : {std::pair{"host", &out.host}, std::pair{"firmware", &out.firmware},
                             std::pair{"lastError", &out.lastError}, std::pair{"lastFound", &out.lastFound}})
    if (auto err = decodeText(v, name, *field)) return err;
  return decodeBool(v, "searching", out.searching);
}

// The primary dashboard URL from /api/addresses.
common::Error getPrimary(const std::string& baseURL, std::string& primary) {
  jsonc::Json v;
  std::string found;
  common::Error err = getJSON(baseURL + "/api/addresses", v);
  if (!err) err = decodeObject(v);
  if (!err) err = decodeText(v, "primary", found);
  if (!err) primary = found;
  return err;
}

}  // namespace

std::string qrText(const server::QRCode& code) {
  static constexpr std::string_view full = "\u2588", upper = "\u2580", lower = "\u2584", blank = " ";
  std::string out;
  for (int y = 0; y < code.Size; y += 2) {
    for (int x = 0; x < code.Size; ++x) {
      const bool top = !code.Dark(x, y);
      if (y + 1 == code.Size) {
        out += top ? upper : blank;
        continue;
      }
      const bool bottom = !code.Dark(x, y + 1);
      out += top ? (bottom ? full : upper) : (bottom ? lower : blank);
    }
    out += '\n';
  }
  return out;
}

int cmdStatus(const std::string& baseURL, std::ostream& out, std::ostream& err) {
  jsonc::Json v;
  hubReply hub;
  common::Error e = getJSON(baseURL + "/api/hub", v);
  if (!e) e = decodeHub(v, hub);
  if (e) {
    err << "Brasolo is not running on " << baseURL << " (" << e.Message()
        << ")\n  check: systemctl status quilmo\n";
    return 1;
  }
  std::string primary;
  (void)getPrimary(baseURL, primary);  // without it the dashboard line stays empty

  if (!hub.host.empty())
    out << "hub:        " << hub.host << " (firmware " << hub.firmware << ")\n";
  else if (hub.searching)
    out << "hub:        searching the network\u2026\n";
  else
    out << "hub:        not found (" << hub.lastError << ")\n";
  out << "dashboard:  " << primary << "\n";
  out.flush();
  return 0;
}

int cmdStatus(const std::string& baseURL) { return cmdStatus(baseURL, std::cout, std::cerr); }

int cmdQR(const std::string& baseURL, std::ostream& out, std::ostream& err) {
  std::string primary;
  if (getPrimary(baseURL, primary)) {
    err << "Brasolo is not running on " << baseURL << "\n";
    return 1;
  }
  if (primary.empty()) {
    // It answered, so saying it is not running would send the user the wrong way.
    err << "Brasolo on " << baseURL << " has no home-network address to offer a phone\n";
    return 1;
  }
  auto code = server::encodeQR(primary);
  if (!code.ok()) {
    err << code.error().Message() << "\n";
    return 1;
  }
  out << "\n"
      << qrText(*code) << "\n  " << primary
      << "\n  Point your phone's camera at the code, then \"Add to Home Screen\".\n\n";
  out.flush();
  return 0;
}

int cmdQR(const std::string& baseURL) { return cmdQR(baseURL, std::cout, std::cerr); }

}  // namespace quilmo
