#pragma once
// Requests for the web service's tests, as the transport hands them over: the path
// already percent-decoded, the query string as received.

#include <string>

#include "httpd/inprocess.hpp"
#include "httpd/message.hpp"

namespace servertest {

inline httpd::Request request(std::string method, std::string path, std::string query = "") {
  httpd::Request r;
  r.Method = std::move(method);
  r.Path = std::move(path);
  r.RawQuery = std::move(query);
  r.Target = r.Path + (r.RawQuery.empty() ? "" : "?" + r.RawQuery);
  return r;
}

// How a service took a request: answered at once, answered later without holding a
// thread (deferred), or left for a worker.
enum class Taken { AtOnce, Deferred, LeftForWorker };

// Hands the request to the service as the transport does. A deferred answer is waited
// for, so that w is complete on return; a handler left for a worker is not run.
inline Taken serve(httpd::Service& s, const httpd::Request& r, httpd::Response& w) {
  if (httpd::ServeInProcess(s, r, w)) return Taken::LeftForWorker;
  return w.Deferred() ? Taken::Deferred : Taken::AtOnce;
}

}  // namespace servertest
