/*
 * Asks a running dashboard over HTTP for its state and prints the answer for a person or a script.
 * CmdStatus fetches /api/hub, decodes it into a hubReply, and lets judge choose the exit status
 * and state name that both output forms share. CmdQR needs only the primary address from
 * /api/addresses, which it encodes and draws with QRText. Failures travel as common::Result values
 * up to the two commands, which turn them into messages and exit statuses.
 */
#include "cli/client.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>

#include "common/clock.hpp"
#include "qr/qr.hpp"

namespace cli {

namespace {

// What the commands read of /api/hub; the dashboard sends more.
struct hubReply {
  std::string host, firmware, lastError, lastFound;
  bool searching = false;
  // The latest status collection: collected says whether there was one.
  bool collected = false;
  std::string collectionError;
  // Empty when no successful collection is reported; the JSON form then shows a null age.
  std::optional<std::int64_t> lastOk;  // Unix ms
};

// Decoding as the dashboard's answers have always been read: member names without
// regard to case, unknown members ignored, null or a missing member giving
// `otherwise`, and a member of the wrong kind an error.
common::Result<std::string> decodeText(const jsonc::Json& obj, std::string_view name,
                                       std::string otherwise = "") {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return otherwise;
  if (!v->is_string()) return common::Error("decoding member " + std::string(name) + ": not a string");
  return v->get<std::string>();
}

common::Result<bool> decodeBool(const jsonc::Json& obj, std::string_view name, bool otherwise = false) {
  const jsonc::Json* v = jsonc::Field(obj, name);
  if (!v || v->is_null()) return otherwise;
  if (!v->is_boolean()) return common::Error("decoding member " + std::string(name) + ": not a boolean");
  return v->get<bool>();
}

common::Error decodeObject(const jsonc::Json& v) {
  // A null answer passes here just as an object does; arrays, strings, numbers and booleans are
  // refused.
  if (v.is_object() || v.is_null()) return {};
  return common::Error("decoding the answer: not a JSON object");
}

common::Result<hubReply> decodeHub(const jsonc::Json& v) {
  if (auto err = decodeObject(v)) return err;
  hubReply out;
  // Each name is paired with the member it fills, so a further text member needs only another
  // pair. The first one of the wrong kind ends the decoding, and nothing of the half-filled reply
  // is returned.
  for (auto [name, field] :
       {std::pair{"host", &out.host}, std::pair{"firmware", &out.firmware},
        std::pair{"lastError", &out.lastError}, std::pair{"lastFound", &out.lastFound}}) {
    auto text = decodeText(v, name, *field);
    if (!text) return text.error();
    *field = *text;
  }
  auto searching = decodeBool(v, "searching", out.searching);
  if (!searching) return searching.error();
  out.searching = *searching;
  const jsonc::Json* c = jsonc::Field(v, "collection");
  // A missing or null collection is no error: collected stays false, which judge counts as not
  // answering.
  if (c && !c->is_null()) {
    if (!c->is_object()) return common::Error("decoding member collection: not an object");
    out.collected = true;
    auto error = decodeText(*c, "error");
    if (!error) return error.error();
    out.collectionError = *error;
    if (const jsonc::Json* ok = jsonc::Field(*c, "lastOk"); ok && !ok->is_null()) {
      if (!ok->is_number_integer()) return common::Error("decoding member lastOk: not an integer");
      out.lastOk = ok->get<std::int64_t>();
    }
  }
  return out;
}

// What a script is told: the exit status and the state's name in the JSON form.
struct verdict {
  int Exit;
  const char* State;
};
verdict judge(const hubReply& hub) {
  // The host is tested first, so without a hub the answer is "no hub" whatever the collection
  // says. A hub with no collection yet, or whose latest one has an error, is "not answering"; an
  // old lastOk does not change that.
  if (hub.host.empty()) return {ExitNoHubYet, "no hub"};
  if (!hub.collected || !hub.collectionError.empty()) return {ExitHubSilent, "not answering"};
  return {ExitHubAnswers, "ok"};
}

// The primary dashboard URL from /api/addresses.
common::Result<std::string> getPrimary(const std::string& baseURL) {
  auto v = GetJSON(baseURL + "/api/addresses");
  if (!v) return v.error();
  if (auto err = decodeObject(*v)) return err;
  return decodeText(*v, "primary");
}

}  // namespace

std::string QRText(const qr::Code& code) {
  static constexpr std::string_view full = "\u2588", upper = "\u2580", lower = "\u2584", blank = " ";
  std::string out;
  for (int y = 0; y < code.Size; y += 2) {
    for (int x = 0; x < code.Size; ++x) {
      // Dark is negated because the blocks draw the light modules: light over dark gives the upper
      // half block, dark over light the lower one, and dark over dark a space.
      const bool top = !code.Dark(x, y);
      // With an odd Size the last pass has no second row: for 21 modules, y = 20 is the eleventh
      // line. Its lower half stays blank, and without this test row 21, outside the code, would be
      // asked for.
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

int CmdStatus(const std::string& baseURL, bool json, std::ostream& out, std::ostream& err) {
  auto v = GetJSON(baseURL + "/api/hub");
  auto reply = v ? decodeHub(*v) : common::Result<hubReply>(v.error());
  // A failed request and an answer that does not decode both end here. The message for people goes
  // to err even with -json, so out holds nothing but the JSON object.
  if (!reply) {
    err << "Brasolo is not running on " << baseURL << " (" << reply.error().Message()
        << ")\n  check: systemctl status quilmo\n";
    if (json)
      out << jsonc::Write(jsonc::Json{{"state", "no dashboard"}, {"error", reply.error().Message()}}) << "\n";
    out.flush();
    return ExitNoDashboard;
  }
  const hubReply& hub = *reply;
  // Without it the dashboard line stays empty.
  auto found = getPrimary(baseURL);
  const std::string primary = found ? *found : "";
  // The verdict rests on the hub reply alone; failing to get the primary address does not change
  // the exit status.
  const verdict said = judge(hub);

  if (json) {
    jsonc::Json j = jsonc::Json::object();
    j["state"] = said.State;
    j["host"] = hub.host;
    j["firmware"] = hub.firmware;
    j["searching"] = hub.searching;
    // Without a host the error that matters is that of the search; with one, that of the latest
    // collection.
    const std::string& error = hub.host.empty() ? hub.lastError : hub.collectionError;
    if (!error.empty()) j["error"] = error;
    // Set first so that the member is present in every reply, as null when there is no lastOk.
    j["collectionAgeSeconds"] = nullptr;
    if (hub.lastOk) {
      // A lastOk ahead of this clock, as after the clock was set back, gives 0 rather than a
      // negative age. The division keeps fractions: 2500 ms becomes 2.5.
      const std::int64_t age = std::max<std::int64_t>(0, common::UnixMillisNow() - *hub.lastOk);
      j["collectionAgeSeconds"] = static_cast<double>(age) / 1000;
    }
    j["dashboard"] = primary;
    out << jsonc::Write(j) << "\n";
  } else if (!hub.host.empty()) {
    out << "hub:        " << hub.host << " (firmware " << hub.firmware << ")";
    // The parentheses are left out when there is no error text, which here means that no
    // collection has been made yet.
    if (said.Exit == ExitHubSilent)
      out << ", not answering" << (hub.collectionError.empty() ? "" : " (" + hub.collectionError + ")");
    out << "\n";
  } else if (hub.searching) {
    // Searching and not found differ only in the text; both return ExitNoHubYet.
    out << "hub:        searching the network\u2026\n";
  } else {
    out << "hub:        not found (" << hub.lastError << ")\n";
  }
  if (!json) out << "dashboard:  " << primary << "\n";
  out.flush();
  return said.Exit;
}

int CmdStatus(const std::string& baseURL, bool json) {
  return CmdStatus(baseURL, json, std::cout, std::cerr);
}

int CmdQR(const std::string& baseURL, std::ostream& out, std::ostream& err) {
  auto found = getPrimary(baseURL);
  // Unlike in CmdStatus, a missing address is fatal here, since there is nothing else to print.
  if (!found) {
    err << "Brasolo is not running on " << baseURL << "\n";
    return 1;
  }
  const std::string& primary = *found;
  if (primary.empty()) {
    // It answered, so saying it is not running would send the user the wrong way.
    err << "Brasolo on " << baseURL << " has no home-network address to offer a phone\n";
    return 1;
  }
  // Encoding comes before any output, so a failure leaves out empty.
  auto code = qr::Encode(primary);
  if (!code.ok()) {
    err << code.error().Message() << "\n";
    return 1;
  }
  out << "\n"
      << QRText(*code) << "\n  " << primary
      << "\n  Point your phone's camera at the code, then \"Add to Home Screen\".\n\n";
  out.flush();
  return 0;
}

int CmdQR(const std::string& baseURL) { return CmdQR(baseURL, std::cout, std::cerr); }

}  // namespace cli
