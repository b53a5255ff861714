/*
 * Helpers for URL paths, short answers and HTML text. The path functions work on decoded paths,
 * and redirect chains them into an answer: it percent-encodes the path, adds the query, then
 * escapes the result again for the HTML link.
 */
#include "httpd/httputil.hpp"

#include <vector>

#include "common/text.hpp"

namespace httpd {

std::string cleanURLPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The bound includes path.size(), so a path that is empty or ends in a slash yields one last
  // empty element, which is dropped. "/a//b/../c" leaves "a" and "c", giving "/a/c".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    if (elem == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!elem.empty() && elem != ".") {
      parts.push_back(elem);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  // "/a/b/" stays a folder path; "/a/.." and "/a/." become "/a"-like file paths,
  // as a trailing "." or ".." carries no slash.
  if (out.empty() || (!path.empty() && path.back() == '/')) out += '/';
  return out;
}

std::string escapeURLPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that a byte above 0x7f gives table indexes from 0 to 15: 0xe9 splits into 14 and
  // 9.
  for (unsigned char c : path) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("/-_.~$&+,:;=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += common::HexUpper[c >> 4];
      out += common::HexUpper[c & 15];
    }
  }
  return out;
}

void redirect(const Request& r, Response& w, std::string_view path) {
  std::string location = escapeURLPath(path);
  // The query goes in as received, without another round of encoding. A "?" inside the path has
  // already become "%3F", so this one is the separator.
  if (!r.RawQuery.empty()) location += "?" + r.RawQuery;
  w.Status = 301;
  w.Header.Set("Location", location);
  w.SetBody({});
  // A body for the few clients that do not follow redirects by themselves.
  if (r.Method == "GET" || r.Method == "HEAD") {
    w.Header.Set("Content-Type", "text/html; charset=utf-8");
    // The query may hold "&" or quotes, which would otherwise break the attribute.
    w.SetBody("<a href=\"" + HTMLEscape(location) + "\">Moved Permanently</a>.\n");
  }
}

void plainError(Response& w, int code, std::string_view text) {
  w.Status = code;
  w.Header.Set("Content-Type", "text/plain; charset=utf-8");
  w.Header.Set("X-Content-Type-Options", "nosniff");
  w.SetBody(std::string(text) + '\n');
}

// The result is a view into the caller's text and lives no longer than it.
std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One pass over the input, so the "&" of an entity just written is not escaped again.
std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace httpd
