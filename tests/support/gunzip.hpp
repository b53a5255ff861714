#pragma once
// Decoding gzip the way a browser does, piece by piece as bytes arrive, for tests
// of compressed answers.

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class Gunzip {
 public:
  Gunzip() { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }
  ~Gunzip() { inflateEnd(&z_); }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes what in completes; false on corrupt data or bytes after the end.
  bool Feed(std::string_view in, std::string& out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    while (ok_ && z_.avail_in > 0) {
      if (ended_) return ok_ = false;
      char buf[16384];
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      const int rc = inflate(&z_, Z_SYNC_FLUSH);
      out.append(buf, sizeof buf - z_.avail_out);
      if (rc == Z_STREAM_END)
        ended_ = true;
      else if (rc != Z_OK)
        ok_ = false;
    }
    return ok_;
  }
  bool Ended() const { return ended_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

// The whole of a gzip stream decoded; nullopt when it is corrupt or incomplete.
inline std::optional<std::string> GunzipWhole(std::string_view in) {
  Gunzip g;
  std::string out;
  if (!g.Feed(in, out) || !g.Ended()) return std::nullopt;
  return out;
}

}  // namespace testsupport
