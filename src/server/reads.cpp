/*
 * Answers the read requests by two paths. The zone and temperature log handlers send commands to
 * the hub and pass its reply text on, so routes() marks them Waits::Hub; the others read the
 * options and the stores behind them and keep the default, Waits::Nothing. History is the one
 * answer not built whole: its handler sets the headers, then installs a pulled body that yields
 * the text in pieces.
 */
#include "server/reads.hpp"

#include <chrono>
#include <utility>

#include "common/clock.hpp"
#include "history/history.hpp"
#include "httpd/negotiate.hpp"
#include "httpd/query.hpp"
#include "hub/hub.hpp"
#include "server/history_gzip.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

// The zone named by the query, or nothing after answering 400.
std::optional<std::string> zoneName(const httpd::Request& r, httpd::Response& w) {
  // A missing and an empty name are refused alike. On an empty result the 400 is already written,
  // so the caller must only return.
  auto name = httpd::QueryValue(r.RawQuery, "name");
  if (!name || name->empty()) {
    fail(w, 400, "name required");
    return std::nullopt;
  }
  return name;
}

}  // namespace

Reads::Reads(std::shared_ptr<const Options> opt)
    : opt_(std::move(opt)),
      historyBlocks_(std::make_shared<HistoryBlocks>(opt_->History, httpd::kAnswerLevel)) {}

Routes Reads::routes() {
  // The handlers hold a bare this, so the Reads object must outlive every route made from it.
  auto bind = [this](void (Reads::*method)(const httpd::Request&, httpd::Response&) const) {
    return [this, method](const httpd::Request& r, httpd::Response& w) { (this->*method)(r, w); };
  };
  return {
      {"GET /api/zone", bind(&Reads::serveZone), Waits::Hub},
      {"GET /api/templog", bind(&Reads::serveTemplog), Waits::Hub},
      {"GET /api/log", bind(&Reads::serveLog)},
      {"GET /api/host", bind(&Reads::serveHost)},
      {"GET /api/config", bind(&Reads::serveConfig)},
      {"GET /api/hub", bind(&Reads::serveHub)},
      {"GET /api/history", bind(&Reads::serveHistory)},
  };
}

void Reads::serveZone(const httpd::Request& r, httpd::Response& w) const {
  auto name = zoneName(r, w);
  if (!name) return;
  struct Part {
    const char* Member;
    hub::Command Command;
    std::string Reply;
  };
  // Sent in this order; answered with the members in ascending order.
  Part parts[] = {
      {"profile0", hub::Command("GET_PROFILE_0", *name), {}},
      {"comfort", hub::Command("READ_COMFORT_LEVELS", jsonc::Json::array({*name})), {}},
      {"timer0", hub::Command("GET_TIMER_0", *name), {}},
      {"roc", hub::Command("VIEW_ROC", jsonc::Json::array({*name})), {}},
  };
  // One exchange after another; the first failure answers 500 and drops the replies already
  // gathered, so a client never gets a partial zone.
  for (auto& p : parts) {
    auto reply = opt_->Hub->Send(p.Command);
    if (!reply) return fail(w, 500, reply.error());
    p.Reply = std::move(reply->Text);
  }
  jsonc::Json body = jsonc::Json::object();
  // Indexes into parts: 1, 0, 3, 2 gives comfort, profile0, roc, timer0. Adding a part means
  // extending this list too, or its reply is left out.
  for (int i : {1, 0, 3, 2}) body[parts[i].Member] = jsonc::Raw(std::move(parts[i].Reply));
  writeJSON(w, 200, body);
}

void Reads::serveTemplog(const httpd::Request& r, httpd::Response& w) const {
  auto name = zoneName(r, w);
  if (!name) return;
  auto reply = opt_->Hub->Send(hub::Command("GET_TEMPLOG", jsonc::Json::array({*name})));
  if (!reply) return fail(w, 500, reply.error());
  // The hub's text goes out without being parsed; the line feed is what writeEncodedJSON expects
  // its body to include.
  writeEncodedJSON(w, 200, std::move(reply->Text) + "\n");
}

void Reads::serveLog(const httpd::Request&, httpd::Response& w) const {
  writeJSON(w, 200, hub::ToJson(opt_->Hub->Log()));
}

void Reads::serveHost(const httpd::Request&, httpd::Response& w) const {
  // Host is an optional callback; without it the endpoint answers 404.
  if (!opt_->Host) return fail(w, 404, "host information is not available on this server");
  writeJSON(w, 200, opt_->Host());
}

void Reads::serveConfig(const httpd::Request&, httpd::Response& w) const {
  jsonc::Json body = jsonc::Json::object();
  body["hubHost"] = opt_->Hub->Host();
  body["hubPort"] = opt_->Hub->Port();
  body["version"] = opt_->Version;
  writeJSON(w, 200, body);
}

void Reads::serveHub(const httpd::Request&, httpd::Response& w) const {
  // Without a HubInfo callback only the address and port are filled in; the other fields keep
  // their defaults.
  if (opt_->HubInfo) return writeJSON(w, 200, ToJson(opt_->HubInfo()));
  HubInfo info;
  info.Host = opt_->Hub->Host();
  info.Port = opt_->Hub->Port();
  writeJSON(w, 200, ToJson(info));
}

void Reads::serveHistory(const httpd::Request& r, httpd::Response& w) const {
  const int64_t since = httpd::ParseInt64(httpd::QueryValue(r.RawQuery, "since").value_or(""));
  // An object left open on purpose: the snapshots follow as the last member's value, and the
  // closing brace comes after the last piece.
  std::string head = "{\"heartbeatMs\":" + std::to_string(opt_->History->Heartbeat().count()) +
                     ",\"now\":" + std::to_string(common::UnixMillisNow()) +
                     ",\"pollMs\":" + std::to_string(PollPeriod(*opt_).count()) + ",\"snapshots\":";
  // The history can hold millions of snapshots: it is sent as the client takes it,
  // a piece at a time straight from the store, never built whole.
  writeEncodedJSON(w, 200, {});
  // An answer holding more than a block is compressed here, reusing the kept blocks;
  // a shorter one is left to the transport.
  const auto span = opt_->History->SpanSince(since);
  // A span of exactly kBlock still takes the plain path, as does HEAD. head is moved only inside
  // this branch, which returns, so it is intact for the code below.
  if (r.Method == "GET" && span.End - span.First > HistoryBlocks::kBlock &&
      httpd::chooseCoding(r.Header, true, false) == httpd::Coding::Gzip) {
    w.Header.Set("Content-Encoding", "gzip");
    // The body now depends on the request's Accept-Encoding, which a cache has to know.
    httpd::addVary(w, "Accept-Encoding");
    w.SetPulledBody(GzipHistory(historyBlocks_, std::move(head), since));
    return;
  }
  // Runs after this handler has returned, so it captures the store, head and cursor by value and
  // nothing of r, w or this. Each call fills out with one piece and returns true while more
  // remain; it is mutable because the cursor advances between calls.
  w.SetPulledBody([store = opt_->History, head = std::move(head),
                   cursor = history::Store::Cursor{since}](std::string& out) mutable {
    constexpr std::size_t kPiece = 64 * 1024;
    // Only the first call sends head, which is spent by the move; this test must come before
    // AppendPiece, which is handed the cursor to advance.
    if (!cursor.Started) out = std::move(head);
    if (store->AppendPiece(out, cursor, kPiece)) return true;
    out += "}\n";
    return false;
  });
}

}  // namespace server
