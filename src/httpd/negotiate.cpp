/*
 * Reads weighted, comma-separated request headers and picks answers from them. One list walker
 * splits each header and hands every well-formed element to a callback, which keeps its result in
 * captured locals; the coding choice, media type test, entity-tag match and Vary update all run on
 * it. Weights are integers in thousandths, so they compare exactly. Nothing is shared between
 * calls.
 */
#include "httpd/negotiate.hpp"

#include <functional>

#include "common/ascii.hpp"
#include "httpd/httputil.hpp"

namespace httpd {

namespace {

// A weight ("0", "0.5", "1.000") in thousandths; nullopt when malformed.
std::optional<int> weight(std::string_view s) {
  if (s.empty() || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int whole = s[0] - '0';
  s.remove_prefix(1);
  if (s.empty()) return whole * 1000;
  // At most a dot and three digits may remain, so scale is still at least 1 for the last digit:
  // "0.25" gives 200 + 50 = 250.
  if (s[0] != '.' || s.size() > 4) return std::nullopt;
  int frac = 0, scale = 100;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    frac += (c - '0') * scale;
    scale /= 10;
  }
  if (whole == 1 && frac != 0) return std::nullopt;
  return whole * 1000 + frac;
}

// Calls fn(value, weight) for each element of a weighted list ("a;q=0.5, b;x=y"),
// the weight in thousandths (1000 when absent). Other parameters are ignored, and
// elements with a malformed weight are dropped.
void forEachWeighted(std::string_view list, const std::function<void(std::string_view, int)>& fn) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    std::string_view elem = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const auto semi = elem.find(';');
    const std::string_view value = trimOWS(elem.substr(0, semi));
    if (value.empty()) continue;
    // Becomes nullopt when a q parameter is malformed, which drops the element below; if q is
    // repeated, the last one decides.
    std::optional<int> q = 1000;
    for (std::string_view params = semi == std::string_view::npos ? "" : elem.substr(semi + 1);
         !params.empty();) {
      const auto next = params.find(';');
      const std::string_view param = trimOWS(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      const auto eq = param.find('=');
      if (eq != std::string_view::npos && common::EqualFoldASCII(trimOWS(param.substr(0, eq)), "q"))
        q = weight(trimOWS(param.substr(eq + 1)));
    }
    if (q) fn(value, *q);
  }
}

// The opaque tag of an entity-tag without any weakness prefix.
std::string_view opaque(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string_view codingName(Coding c) {
  switch (c) {
    case Coding::Gzip:
      return "gzip";
    case Coding::Brotli:
      return "br";
    case Coding::Identity:
      break;
  }
  return {};
}

// The slots are indexed by the numeric value of Coding, so the order of the enumerators must match
// named and offered, and also sets the preference among equal weights.
std::optional<Coding> chooseCoding(const Headers& request, bool gzip, bool brotli) {
  // Weights by coding: -1 for not named.
  int named[3] = {-1, -1, -1};
  int any = -1;
  forEachWeighted(request.Get("Accept-Encoding"), [&](std::string_view coding, int q) {
    int* slot = nullptr;
    if (coding == "*")
      slot = &any;
    else if (common::EqualFoldASCII(coding, "identity"))
      slot = &named[0];
    else if (common::EqualFoldASCII(coding, "gzip") || common::EqualFoldASCII(coding, "x-gzip"))
      slot = &named[1];
    else if (common::EqualFoldASCII(coding, "br"))
      slot = &named[2];
    // The first mention of a coding wins; "gzip" and "x-gzip" share a slot, so the later of the
    // two is ignored.
    if (slot && *slot < 0) *slot = q;
  });
  const bool offered[3] = {true, gzip, brotli};
  std::optional<Coding> best;
  int bestQ = -1;
  for (int i = 0; i < 3; ++i) {
    int q = named[i] >= 0 ? named[i] : any;
    // Identity not refused comes last, after every coding named.
    if (i == 0 && q < 0)
      q = 0;
    else if (q <= 0)
      continue;
    // An equal weight replaces the earlier choice, which puts Brotli ahead of gzip. With both
    // offered, "gzip;q=0.5, *;q=0.1" gives identity 100, then gzip 500, and Brotli's 100 is too
    // low.
    if (!offered[i] || q < bestQ) continue;
    best = static_cast<Coding>(i);
    bestQ = q;
  }
  return best;
}

bool acceptsType(std::string_view accept, std::string_view type) {
  bool yes = false;
  forEachWeighted(accept, [&](std::string_view media, int q) {
    // Unlike codings, a repeated media type takes the weight of its last mention.
    if (common::EqualFoldASCII(media, type)) yes = q > 0;
  });
  return yes;
}

bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag) {
  if (trimOWS(ifNoneMatch) == "*") return true;
  // Without an etag only "*" can match, so this test has to follow that one.
  if (etag.empty()) return false;
  bool hit = false;
  forEachWeighted(ifNoneMatch, [&](std::string_view tag, int) { hit = hit || opaque(tag) == opaque(etag); });
  return hit;
}

void addVary(Response& w, std::string_view token) {
  const std::string_view have = w.Header.Get("Vary");
  bool present = false;
  forEachWeighted(have,
                  [&](std::string_view t, int) { present = present || common::EqualFoldASCII(t, token); });
  if (present) return;
  w.Header.Set("Vary", have.empty() ? std::string(token) : std::string(have) + ", " + std::string(token));
}

}  // namespace httpd
