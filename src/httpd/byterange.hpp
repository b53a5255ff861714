#pragma once
// The "Range" request header for byte ranges of one resource.

#include <cstdint>
#include <string_view>

namespace httpd {

struct RangeRequest {
  enum Kind {
    Whole,          // send the whole resource: no header, a unit other than bytes,
                    // a malformed header, or several ranges
    Partial,        // send [start, start + length)
    Unsatisfiable,  // no range overlaps the resource: 416
  };
  Kind kind = Whole;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// Reads a Range header value ("bytes=0-99", "bytes=100-", "bytes=-100", lists of
// these) for a resource of size bytes. Last positions beyond the end are cut to
// the end; a suffix longer than the resource means all of it. Ranges that do not
// overlap the resource are dropped; if one remains it is sent alone, if several
// remain the whole resource is sent (no multipart answers).
RangeRequest parseRange(std::string_view header, std::uint64_t size);

}  // namespace httpd
