#pragma once
// Content negotiation: which content coding and which image format a request
// accepts, and the entity-tag comparisons of conditional requests.

#include <optional>
#include <string>
#include <string_view>

#include "httpd/message.hpp"

namespace httpd {

enum class Coding { Identity, Gzip, Brotli };

// The Content-Encoding value of a coding; empty for identity.
std::string_view codingName(Coding c);

// The coding to send, among identity and those offered, for the request's
// Accept-Encoding: the acceptable one with the highest weight, Brotli before gzip
// before identity among equals. Codings and "q" compare without regard to case;
// a weight of 0 refuses; "*" stands for every coding not named; "x-gzip" is gzip; an
// element with a malformed weight is dropped. Identity is acceptable unless refused
// (by "identity;q=0", or "*;q=0" without naming it) and then comes after every
// coding the client named. No header, or an empty one, leaves identity alone.
// nullopt when every coding is refused, identity included.
std::optional<Coding> chooseCoding(const Headers& request, bool gzip, bool brotli);

// Whether the Accept header names the media type (not through a wildcard) with a
// weight above 0.
bool acceptsType(std::string_view accept, std::string_view type);

// If-None-Match: whether the list matches etag, comparing weakly (a W/ prefix on
// either side is ignored); "*" matches any, even an empty etag (the resource exists).
bool noneMatchHits(std::string_view ifNoneMatch, std::string_view etag);

// Adds token to the Vary field of the response, unless it is there already.
void addVary(Response& w, std::string_view token);

}  // namespace httpd
