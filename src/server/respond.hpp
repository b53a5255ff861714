#pragma once
// The forms of the web service's answers: every JSON answer goes through writeJSON
// and every error answer of the JSON API through fail.

#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "httpd/message.hpp"

namespace server {

// Answers code with value as compact JSON (jsonc::Write) and a line feed;
// "Content-Type: application/json; charset=utf-8", "Cache-Control: no-store". The
// transport may send it gzip-compressed (Response::Compress), also when the body is
// replaced by a pulled one after.
void writeJSON(httpd::Response& w, int code, const jsonc::Json& value);
// The same answer for a value encoded beforehand: body is what writeJSON would
// have written for it, line feed included.
void writeEncodedJSON(httpd::Response& w, int code, std::string body);
// The same for an encoded body that owner keeps alive; it is sent without a copy.
void writeSharedJSON(httpd::Response& w, int code, std::string_view body, std::shared_ptr<const void> owner);

// Answers code with {"error": message} through writeJSON. Logs nothing.
void fail(httpd::Response& w, int code, const common::Error& err);
void fail(httpd::Response& w, int code, std::string_view message);

// Wraps next so that "Cache-Control" is set to value before next runs.
httpd::Handler cacheHeader(std::string value, httpd::Handler next);

}  // namespace server
