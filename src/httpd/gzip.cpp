#include "httpd/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace httpd {

namespace {

// windowBits 15, plus 16 for a gzip header and trailer instead of zlib's.
constexpr int kGzipWindow = 15 + 16;
constexpr int kMemLevel = 8;

}  // namespace

GzipStream::GzipStream(int level) : z_(std::make_unique<z_stream>()) {
  if (deflateInit2(z_.get(), std::clamp(level, 0, 9), Z_DEFLATED, kGzipWindow, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
}

GzipStream::~GzipStream() { deflateEnd(z_.get()); }

void GzipStream::Write(std::string_view in, std::string& out, Flush flush) {
  const int mode = flush == Finish ? Z_FINISH : flush == Sync ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  // Pieces are far below 4 GiB; a larger one is refused rather than cut.
  if (in.size() > std::numeric_limits<uInt>::max()) throw std::length_error("gzip: piece too large");
  z_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_->avail_in = static_cast<uInt>(in.size());
  const std::size_t start = out.size();
  out.resize(start + deflateBound(z_.get(), static_cast<uLong>(in.size())) + 16);
  std::size_t used = start;
  for (;;) {
    z_->next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z_->avail_out = static_cast<uInt>(out.size() - used);
    const int rc = deflate(z_.get(), mode);
    used = out.size() - z_->avail_out;
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip: stream error");
    // Done when the input is taken and, for a flush, zlib had room to spare.
    if (z_->avail_in == 0 && z_->avail_out != 0 && (mode != Z_FINISH || rc == Z_STREAM_END)) break;
    out.resize(out.size() + 64 * 1024);
  }
  out.resize(used);
}

std::string GzipWhole(std::string_view in, int level) {
  GzipStream z(level);
  std::string out;
  z.Write(in, out, GzipStream::Finish);
  return out;
}

}  // namespace httpd
