// The action endpoint's dispatcher.

#include "server/actions.hpp"

#include <string>
#include <utility>

#include "common/msgfmt.hpp"
#include "httpd/origin.hpp"
#include "server/actions_rules.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

using jsonc::Json;

Json success(Json result) {
  Json body = Json::object();
  body["ok"] = true;
  body["result"] = std::move(result);
  return body;
}

}  // namespace

void ServeAction(const ActionDeps& deps, const httpd::Request& r, httpd::Response& w) {
  // Any web page that a browser on the LAN opens could otherwise post here and
  // change the heating.
  if (auto why = httpd::CrossSite(r)) return fail(w, 403, *why);

  // The transport has cut the body at 1 MiB already (r.bodyCut); it is decoded
  // as it stands, so a cut body is almost always bad JSON.
  Params p = Json::object();
  if (!r.Body.empty()) {
    auto decoded = decodeParams(r.Body);
    if (!decoded) return fail(w, 400, "bad JSON: " + decoded.error().Message());
    p = std::move(*decoded);
  }

  const Json* named = member(p, "action");
  const std::string action = named && named->is_string() ? named->get<std::string>() : "";
  if (action == "rediscover") {
    if (deps.Rediscover) deps.Rediscover();
    return writeJSON(w, 200, success("searching"));
  }
  auto result = RunAction(*deps.Hub, action, p);
  // A failed action leaves the cache alone, even when some of its commands were
  // carried out.
  if (!result) return fail(w, isRefusal(result.error()) ? 400 : 500, result.error());
  if (deps.Invalidate) deps.Invalidate();
  writeJSON(w, 200, success(std::move(*result)));
}

common::Result<jsonc::Json> RunAction(hub::Hub& h, std::string_view action, const jsonc::Json& params) {
  const auto& table = actionTable();
  const auto entry = table.find(action);
  if (entry == table.end()) return refusal("unknown action " + msgfmt::Quote(action));
  return entry->second(h, params);
}

httpd::Handler ActionHandler(ActionDeps deps) {
  return [deps = std::move(deps)](const httpd::Request& r, httpd::Response& w) { ServeAction(deps, r, w); };
}

}  // namespace server
