#pragma once
// Answering a request without the transport, for callers in the same process (the
// web service's own whole-answer entry point, tests).

#include "httpd/message.hpp"

namespace httpd {

// Hands the request to the service as the transport does, on the calling thread.
// An answer the service defers is waited for, so that w is complete on return, and
// carries the service's fields for every answer (AddAlways); a handler it leaves
// for a worker is returned, not run.
const Handler* ServeInProcess(Service& s, const Request& r, Response& w);

// Sets the fields the transport writes into every answer of the service (see
// Service::Always), for an answer complete in the same process.
void AddAlways(const Service& s, Response& w);

}  // namespace httpd
