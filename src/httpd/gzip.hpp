#pragma once
// gzip compression of answers made on the fly (zlib).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace httpd {

// The zlib level (1 to 9) of answers compressed on the fly. 1:
// bench/compress_bench.cpp finds a long history answer at under 6 % of its size for
// little more time than sent plain; higher levels save little and cost much.
inline constexpr int kAnswerLevel = 1;

// A run of deflate data made on its own: no header or trailer, nothing in it
// refers to bytes before it, and it ends on a byte boundary without ending the
// stream. Made once, it can go into any number of gzip streams (GzipStream::Splice).
struct DeflatedRun {
  std::string Bytes;
  uint32_t Crc = 0;        // CRC-32 of the uncompressed bytes
  std::size_t Length = 0;  // their number
};
DeflatedRun Deflate(std::string_view in, int level);

// One gzip stream, written piece by piece. Not safe for concurrent use.
class GzipStream {
 public:
  enum Flush {
    None,    // keep what zlib holds back for better compression
    Sync,    // everything so far, decodable at once; the stream goes on
    Finish,  // everything, and the end of the stream; nothing may follow
  };
  explicit GzipStream(int level);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Compresses in and appends what comes out to out.
  void Write(std::string_view in, std::string& out, Flush flush);
  // Appends run as it is: what was written before is flushed first so that nothing
  // written after refers back across the run (its bytes are not in this compressor's
  // window, though they are in the reader's).
  void Splice(const DeflatedRun& run, std::string& out);

 private:
  void header(std::string& out);

  std::unique_ptr<z_stream_s> z_;
  bool started_ = false;  // the header is out
  bool flushed_ = true;   // nothing written since the last full flush
  uint32_t crc_ = 0;
  uint32_t length_ = 0;  // modulo 2^32, as the trailer has it
};

// The whole of in as one gzip stream.
std::string GzipWhole(std::string_view in, int level);

}  // namespace httpd
