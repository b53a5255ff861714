#pragma once
// Answering a request without the transport, for callers in the same process (the
// web service's own whole-answer entry point, tests).

#include "httpd/message.hpp"

namespace httpd {

// Hands the request to the service as the transport does, on the calling thread.
// An answer the service defers is waited for, so that w is complete on return;
// a handler it leaves for a worker is returned, not run.
const Handler* ServeInProcess(Service& s, const Request& r, Response& w);

}  // namespace httpd
