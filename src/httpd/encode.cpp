#include "httpd/encode.hpp"

#include <mutex>

#include "httpd/gzip.hpp"
#include "httpd/negotiate.hpp"
#include "httpd/response_head.hpp"

namespace httpd {

namespace {

// An empty stored deflate block: decodes to nothing, and may follow any flush.
const std::string kEmptyBlock("\x00\x00\x00\xff\xff", 5);

// A stream's sink that compresses what the service sends, each piece flushed so that
// the client can decode it at once.
class GzipSink : public StreamSink {
 public:
  GzipSink(std::shared_ptr<StreamSink> inner, int level) : inner_(std::move(inner)), z_(level) {}

  // The gzip header, sent first so that the transport's heartbeats always follow
  // a flush.
  void Start() { Send(std::make_shared<const std::string>()); }

  bool Send(std::shared_ptr<const std::string> bytes) override {
    std::lock_guard lk(mu_);
    if (finished_) return false;
    auto out = std::make_shared<std::string>();
    z_.Write(bytes ? *bytes : std::string_view(), *out, GzipStream::Sync);
    return inner_->Send(std::move(out));
  }

  void Close() override {
    std::lock_guard lk(mu_);
    if (!finished_) {
      finished_ = true;
      auto out = std::make_shared<std::string>();
      z_.Write({}, *out, GzipStream::Finish);
      inner_->Send(std::move(out));
    }
    inner_->Close();
  }

 private:
  std::shared_ptr<StreamSink> inner_;
  std::mutex mu_;  // keeps the compressor and the order of what reaches inner_ together
  GzipStream z_;
  bool finished_ = false;
};

void wrapStream(Response& resp, int level) {
  StreamOptions o = *resp.Stream();
  if (!o.HeartbeatText.empty()) o.HeartbeatText = kEmptyBlock;
  o.Opened = [opened = std::move(o.Opened), level](std::shared_ptr<StreamSink> sink) {
    auto g = std::make_shared<GzipSink>(std::move(sink), level);
    g->Start();
    if (opened) opened(std::move(g));
  };
  resp.StartStream(std::move(o));
}

// Sets body as resp's, compressed when that is worth it.
void setWhole(Response& resp, std::string body, int level) {
  if (body.size() >= kCompressMin) {
    std::string packed = GzipWhole(body, level);
    if (packed.size() < body.size()) {
      resp.Header.Set("Content-Encoding", "gzip");
      body = std::move(packed);
    }
  }
  resp.SetBody(std::move(body));
}

}  // namespace

EncodeStep planEncoding(const Request& req, Response& resp, int level) {
  if (!resp.Compress || resp.Header.Has("Content-Encoding") || !allowsBody(wireStatus(resp)))
    return EncodeStep::Done;
  addVary(resp, "Accept-Encoding");
  // An API client that refuses identity as well is sent identity all the same.
  if (chooseCoding(req.Header, true, false) != Coding::Gzip) return EncodeStep::Done;
  if (resp.Stream()) {
    resp.Header.Set("Content-Encoding", "gzip");
    wrapStream(resp, level);
    return EncodeStep::Done;
  }
  // A pulled body is not started for HEAD: it goes without one, as GET would for a
  // short body.
  if (resp.Pulled() ? req.Method == "HEAD" : resp.Body().size() < kCompressMin) return EncodeStep::Done;
  return EncodeStep::OnWorker;
}

void encodeBody(Response& resp, int level) {
  if (!resp.Pulled()) return setWhole(resp, std::string(resp.Body()), level);
  const std::shared_ptr<Response::Pieces> next = resp.Pulled();
  std::string first;
  bool more = true;
  while (more && first.size() < kCompressMin) {
    std::string piece;
    more = (*next)(piece);
    first += piece;
  }
  if (!more) return setWhole(resp, std::move(first), level);

  resp.Header.Set("Content-Encoding", "gzip");
  auto z = std::make_shared<GzipStream>(level);
  resp.SetPulledBody([next, z, pending = std::move(first), started = false](std::string& out) mutable {
    std::string piece;
    bool more = true;
    if (!started) {
      started = true;
      piece.swap(pending);
    } else {
      more = (*next)(piece);
    }
    z->Write(piece, out, more ? GzipStream::None : GzipStream::Finish);
    return more;
  });
}

}  // namespace httpd
