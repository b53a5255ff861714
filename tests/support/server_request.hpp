#pragma once
// Requests for the web service's tests, as the transport hands them over: the path
// already percent-decoded, the query string as received.

#include <string>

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

}  // namespace servertest
