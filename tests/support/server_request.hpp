#pragma once
// Requests for the web service's tests, as the transport hands them over: the path
// already percent-decoded, the query string as received.

#include <string>

#include "httpd/message.hpp"

namespace servertest {

inline httpd::Request request(std::string method, std::string path, std::string query = "") {
  httpd::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawQuery = std::move(query);
  r.target = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  return r;
}

}  // namespace servertest
