#include "httpd/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace httpd {

namespace {

// Raw deflate (negative windowBits): the gzip header and trailer are written here,
// so that runs deflated apart can be spliced in between.
constexpr int kRawWindow = -15;
constexpr int kMemLevel = 8;

// ID1 ID2, CM deflate, no flags, no time, no extra flags, OS Unix.
const std::string kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);

void checkSize(std::string_view in) {
  // Pieces are far below 4 GiB; a larger one is refused rather than cut.
  if (in.size() > std::numeric_limits<uInt>::max()) throw std::length_error("gzip: piece too large");
}

void init(z_stream& z, int level) {
  if (deflateInit2(&z, std::clamp(level, 0, 9), Z_DEFLATED, kRawWindow, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw std::bad_alloc();
}

// Compresses in with the given flush mode, appending what comes out to out.
void run(z_stream& z, std::string_view in, std::string& out, int mode) {
  checkSize(in);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  const std::size_t start = out.size();
  out.resize(start + deflateBound(&z, static_cast<uLong>(in.size())) + 16);
  std::size_t used = start;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = deflate(&z, mode);
    used = out.size() - z.avail_out;
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip: stream error");
    // Done when the input is taken and, for a flush, zlib had room to spare.
    if (z.avail_in == 0 && z.avail_out != 0 && (mode != Z_FINISH || rc == Z_STREAM_END)) break;
    out.resize(out.size() + 64 * 1024);
  }
  out.resize(used);
}

uint32_t crcOf(uint32_t crc, std::string_view in) {
  // zlib takes a null buffer as a request for the initial value.
  if (in.empty()) return crc;
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(in.size())));
}

void appendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

DeflatedRun Deflate(std::string_view in, int level) {
  z_stream z{};
  init(z, level);
  DeflatedRun r;
  try {
    // A sync flush ends the run on a byte boundary, in a block that is not the last.
    run(z, in, r.Bytes, Z_SYNC_FLUSH);
  } catch (...) {
    deflateEnd(&z);
    throw;
  }
  deflateEnd(&z);
  r.Crc = crcOf(0, in);
  r.Length = in.size();
  return r;
}

GzipStream::GzipStream(int level) : z_(std::make_unique<z_stream>()) { init(*z_, level); }

GzipStream::~GzipStream() { deflateEnd(z_.get()); }

void GzipStream::header(std::string& out) {
  if (started_) return;
  started_ = true;
  out += kHeader;
}

void GzipStream::Write(std::string_view in, std::string& out, Flush flush) {
  header(out);
  checkSize(in);
  crc_ = crcOf(crc_, in);
  length_ += static_cast<uint32_t>(in.size());
  if (!in.empty()) flushed_ = false;
  run(*z_, in, out, flush == Finish ? Z_FINISH : flush == Sync ? Z_SYNC_FLUSH : Z_NO_FLUSH);
  if (flush == Finish) {
    appendLE32(out, crc_);
    appendLE32(out, length_);
  }
}

void GzipStream::Splice(const DeflatedRun& r, std::string& out) {
  header(out);
  if (r.Length == 0) return;
  // A full flush empties the compressor's window, so what it writes next never
  // points back into the run.
  if (!flushed_) run(*z_, {}, out, Z_FULL_FLUSH);
  flushed_ = true;
  out += r.Bytes;
  crc_ = static_cast<uint32_t>(crc32_combine(crc_, r.Crc, static_cast<z_off_t>(r.Length)));
  length_ += static_cast<uint32_t>(r.Length);
}

std::string GzipWhole(std::string_view in, int level) {
  GzipStream z(level);
  std::string out;
  z.Write(in, out, GzipStream::Finish);
  return out;
}

}  // namespace httpd
