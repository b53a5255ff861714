#pragma once
// A route of the web service as each part of it offers its own: the pattern, the
// handler, and what the handler waits on, from which the service decides where it
// runs.

#include <string_view>
#include <vector>

#include "httpd/message.hpp"

namespace server {

enum class Waits {
  Nothing,  // answers from memory at once, or defers its answer without waiting
  Hub,      // exchanges with the hub: runs on the hub thread, after the work queued there
  Work,     // slow work that is not the hub's (a temps.db read, the password check): a worker
};

struct Route {
  std::string_view Pattern;  // "GET /api/status"; a literal, alive for the process
  httpd::Handler Serve;
  Waits On = Waits::Nothing;
};

using Routes = std::vector<Route>;

}  // namespace server
