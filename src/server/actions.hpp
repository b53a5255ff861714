#pragma once
// POST /api/action: runs one action of the table of actions (actions_rules.hpp,
// actions_catalogue.cpp) against the hub and answers with its outcome.

#include <functional>
#include <memory>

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

// ServeAction as a route handler.
httpd::Handler ActionHandler(ActionDeps deps);

}  // namespace server
