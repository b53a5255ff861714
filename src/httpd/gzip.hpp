#pragma once
// gzip compression of answers made on the fly (zlib).

#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace httpd {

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

 private:
  std::unique_ptr<z_stream_s> z_;
};

// The whole of in as one gzip stream.
std::string GzipWhole(std::string_view in, int level);

}  // namespace httpd
