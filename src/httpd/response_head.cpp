// The status line and header fields of a response. Formatted here rather than by a
// general serializer: it is the per-request cost of every static file.

#include "httpd/response_head.hpp"

#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/ascii.hpp"

namespace httpd {
namespace {

namespace http = boost::beast::http;
namespace beast = boost::beast;

const std::string& dateHeader(Core& core) {
  std::time_t now = std::time(nullptr);
  if (now != core.DateSecond) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    core.Date = buf;
    core.DateSecond = now;
  }
  return core.Date;
}

// Header names and values that would break the framing of the response are dropped or
// mended rather than sent.
bool validFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= ' ' || c >= 0x7f || std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  return true;
}

std::string cleanFieldValue(std::string_view v) {
  std::string s(v);
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return s;
}

void appendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  char* p = buf + sizeof buf;
  do *--p = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

bool isAlways(const Core& core, std::string_view name) {
  for (const auto& n : core.AlwaysNames)
    if (common::EqualFoldASCII(n, name)) return true;
  return false;
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

int wireStatus(const Response& resp) { return resp.Status >= 100 && resp.Status <= 999 ? resp.Status : 500; }

bool allowsBody(int status) { return !(status < 200 || status == 204 || status == 304); }

void formatHead(Core& core, const Response& resp, bool head, unsigned version, bool keep, std::string& out) {
  const int status = wireStatus(resp);
  out.clear();
  out += version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  appendNumber(out, static_cast<unsigned>(status));
  out += ' ';
  out += http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  out += "\r\n";

  std::string_view handlerLength;
  bool haveDate = false;
  const bool always = status != 304;
  for (const auto& [name, value] : resp.Header.All()) {
    if (common::EqualFoldASCII(name, "Content-Length")) {
      handlerLength = value;
      continue;
    }
    if (common::EqualFoldASCII(name, "Transfer-Encoding") || common::EqualFoldASCII(name, "Connection") ||
        !validFieldName(name) || (always && isAlways(core, name)))
      continue;
    haveDate = haveDate || common::EqualFoldASCII(name, "Date");
    if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
      appendField(out, name, value);
    else
      appendField(out, name, cleanFieldValue(value));
  }
  if (!haveDate) appendField(out, "Date", dateHeader(core));
  if (always) out += core.AlwaysHead;

  const bool bodyAllowed = allowsBody(status) && !resp.Stream();
  const std::size_t bodySize = resp.Body().size();
  if (bodyAllowed && resp.Pulled()) {
    // Its length is known only at its end: chunked, or up to the close for HTTP/1.0.
    if (version >= 11) out += "Transfer-Encoding: chunked\r\n";
  } else if (bodyAllowed) {
    out += "Content-Length: ";
    if (head && bodySize == 0 && !handlerLength.empty())
      out += cleanFieldValue(handlerLength);
    else
      appendNumber(out, bodySize);
    out += "\r\n";
  } else if (status == 304 && !handlerLength.empty()) {
    appendField(out, "Content-Length", cleanFieldValue(handlerLength));
  }
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (version >= 11 && !keep) out += "Connection: close\r\n";
  if (version < 11 && keep) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

}  // namespace httpd
