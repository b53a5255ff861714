#pragma once
// POST /api/action: runs one action of the table of actions (actions_rules.hpp,
// actions_catalogue.cpp) against the hub and answers with its outcome.

#include <functional>
#include <memory>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "httpd/message.hpp"

namespace hub {
class Hub;
}

namespace server {

// What the action endpoint needs from the web service.
struct ActionDeps {
  std::shared_ptr<hub::Hub> Hub;     // the hub client; required
  std::function<void()> Rediscover;  // starts a new hub search; may be empty
  std::function<void()> Invalidate;  // drops the cached hub status; may be empty
};

// Answers one POST /api/action. Runs the action's hub exchanges inside the call
// (register the route with mayBlock = true). Answers:
//   403 {"error"}  a request sent by a page of another site (an Origin header
//                  that is not this request's own host and port, or
//                  Sec-Fetch-Site: cross-site); requests without Origin pass;
//   400 {"error"}  the body is not a JSON object ("bad JSON: ..."), the action
//                  is missing or unknown ("unknown action \"...\""), or it names
//                  too many zones;
//   500 {"error"}  the action failed: a bad parameter, the hub, or its reply;
//   200 {"ok":true,"result":...} after Invalidate (not called on failures, nor
//                  for "rediscover", which calls Rediscover and answers "searching").
void ServeAction(const ActionDeps& deps, const httpd::Request& r, httpd::Response& w);

// Runs one action of the table with its parameters (as a request body holds them,
// "zones" included), checking them all before anything is sent: the web page's
// rules and messages, for callers other than the page. An unknown action is a
// refusal ("unknown action \"...\"").
common::Result<jsonc::Json> RunAction(hub::Hub& h, std::string_view action, const jsonc::Json& params);

// ServeAction as a route handler.
httpd::Handler ActionHandler(ActionDeps deps);

}  // namespace server
