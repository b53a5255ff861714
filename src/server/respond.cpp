/*
 * Builds the JSON answers. Both fail overloads reach writeJSON, which encodes the value and passes
 * the text to writeEncodedJSON, where the headers, status and body are set for all of them.
 */
#include "server/respond.hpp"

#include <utility>

namespace server {

void writeJSON(httpd::Response& w, int code, const jsonc::Json& value) {
  std::string body = jsonc::Write(value);
  body += '\n';
  writeEncodedJSON(w, code, std::move(body));
}

void writeEncodedJSON(httpd::Response& w, int code, std::string body) {
  w.Header.Set("Content-Type", "application/json; charset=utf-8");
  w.Header.Set("Cache-Control", "no-store");
  w.Status = code;
  w.Compress = true;
  w.SetBody(std::move(body));
}

void writeSharedJSON(httpd::Response& w, int code, std::string_view body, std::shared_ptr<const void> owner) {
  // The empty body brings in the common headers and status; the shared body then replaces it.
  writeEncodedJSON(w, code, {});
  w.SetSharedBody(body, std::move(owner));
}

void fail(httpd::Response& w, int code, const common::Error& err) {
  fail(w, code, std::string_view(err.Message()));
}

void fail(httpd::Response& w, int code, std::string_view message) {
  jsonc::Json v = jsonc::Json::object();
  v["error"] = std::string(message);
  writeJSON(w, code, v);
}

// The header is set first, so next can still overwrite it with its own value.
httpd::Handler cacheHeader(std::string value, httpd::Handler next) {
  return [value = std::move(value), next = std::move(next)](const httpd::Request& r, httpd::Response& w) {
    w.Header.Set("Cache-Control", value);
    next(r, w);
  };
}

}  // namespace server
