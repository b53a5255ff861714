// Bodies made piece by piece while they are sent: their framing on the wire, their
// pace (no faster than the client reads), and their faults, over real sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "httpd/query.hpp"
#include "httpd/transport.hpp"
#include "support/http_client.hpp"
#include "support/http_conn.hpp"

using namespace std::chrono_literals;
using Client = testsupport::Conn;

namespace {

struct Shared {
  std::atomic<int> calls{0};
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool held = false;
  std::vector<std::string> logged;
};

// /pieces?n=N&size=S: N pieces of S bytes, the i-th of letter 'a' + i % 26, with an
// empty piece after the first; /throw: fails at its second piece; /gate: holds its
// second piece until the gate opens; anything else: "plain", an ordinary body.
class PieceService : public httpd::Service {
 public:
  explicit PieceService(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override {
    w.Header.Set("Content-Type", "text/plain");
    if (r.Path == "/pieces") {
      const auto n = httpd::ParseInt64(httpd::QueryValue(r.RawQuery, "n").value_or("0"));
      const auto size = httpd::ParseInt64(httpd::QueryValue(r.RawQuery, "size").value_or("0"));
      w.SetPulledBody([s = s_, n, size, i = int64_t{0}, gap = true](std::string& out) mutable {
        ++s->calls;
        if (i == 1 && gap) {
          gap = false;
          return true;
        }
        if (i < n) out.assign(static_cast<std::size_t>(size), static_cast<char>('a' + i++ % 26));
        return i < n;
      });
    } else if (r.Path == "/throw" || r.Path == "/gate") {
      w.SetPulledBody([s = s_, gate = r.Path == "/gate", i = 0](std::string& out) mutable {
        if (i++ == 0) {
          out = "first|";
          return true;
        }
        if (!gate) throw std::runtime_error("broken");
        std::unique_lock lock(s->mu);
        s->held = true;
        s->cv.notify_all();
        s->cv.wait_for(lock, 10s, [&] { return s->open; });
        out = "second";
        return false;
      });
    } else {
      w.SetBody("plain");
    }
    return nullptr;
  }

 private:
  std::shared_ptr<Shared> s_;
};

struct Running {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::unique_ptr<httpd::Transport> srv;
  int port = 0;
};

std::unique_ptr<Running> start() {
  auto r = std::make_unique<Running>();
  httpd::TransportOptions opt{std::make_shared<PieceService>(r->shared)};
  opt.Logger = common::Logger([s = r->shared](std::string_view line) {
    std::lock_guard lock(s->mu);
    s->logged.emplace_back(line);
  });
  r->srv = std::make_unique<httpd::Transport>(std::move(opt));
  auto id = r->srv->Listen("127.0.0.1", 0);
  EXPECT_TRUE(id.ok());
  if (!id.ok()) return r;
  r->port = r->srv->BoundPort(*id);
  r->srv->Serve(*id);
  return r;
}

std::string expected(int n, int size) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(static_cast<std::size_t>(size), static_cast<char>('a' + i % 26));
  return out;
}

}  // namespace

TEST(HttpdPulled, FramedByVersionAndMethod) {
  struct Case {
    std::string name, request;
    std::string encoding;  // the reply's Transfer-Encoding
    bool body, keeps;
  } cases[] = {
      {"HTTP/1.1: chunked, connection kept", "GET /pieces?n=5&size=70000 HTTP/1.1\r\nHost: t\r\n\r\n",
       "chunked", true, true},
      {"HTTP/1.0: up to the close", "GET /pieces?n=5&size=70000 HTTP/1.0\r\n\r\n", "", true, false},
      {"HEAD: no piece made", "HEAD /pieces?n=5&size=70000 HTTP/1.1\r\nHost: t\r\n\r\n", "chunked", false,
       true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = start();
    Client c("127.0.0.1", r->port);
    ASSERT_TRUE(c.Send(k.request));
    std::optional<testsupport::HttpReply> reply;
    if (k.keeps) {
      reply = c.Next(!k.body);
    } else {
      EXPECT_TRUE(c.ClosedWithin(5s));
      reply = testsupport::ParseReply(c.buffered());
      if (reply) reply->body = c.buffered().substr(c.buffered().find("\r\n\r\n") + 4);
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("transfer-encoding"), k.encoding);
    EXPECT_EQ(reply->Header("content-length"), "");
    EXPECT_EQ(reply->body, k.body ? expected(5, 70000) : "");
    EXPECT_EQ(r->shared->calls, k.body ? 6 : 0);  // the empty piece made, never sent as a last chunk
    if (!k.keeps) continue;
    ASSERT_TRUE(c.Send("GET /next HTTP/1.1\r\nHost: t\r\n\r\n"));
    auto next = c.Next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "plain");
  }
}

// A client that stops reading holds the body up: pieces are made only as the
// socket takes them, never the whole answer.
TEST(HttpdPulled, MadeNoFasterThanTheClientReads) {
  auto r = start();
  Client c("127.0.0.1", r->port);
  ASSERT_TRUE(c.Send("GET /pieces?n=100000&size=16384 HTTP/1.1\r\nHost: t\r\n\r\n"));  // 1.6 GB
  int before = 0;
  for (int i = 0; i < 50; ++i) {  // until the socket buffers are full
    std::this_thread::sleep_for(20ms);
    if (r->shared->calls == before && before > 0) break;
    before = r->shared->calls;
  }
  EXPECT_LT(r->shared->calls, 2000);  // a few MB of socket buffers, not 100,000 pieces
}

TEST(HttpdPulled, FailingPieceCutsTheAnswerShort) {
  auto r = start();
  Client c("127.0.0.1", r->port);
  ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_TRUE(c.ClosedWithin(5s));
  EXPECT_NE(c.buffered().find("first|"), std::string::npos);
  EXPECT_EQ(c.buffered().find("\r\n0\r\n\r\n"), std::string::npos);  // no last chunk: visibly incomplete
  std::lock_guard lock(r->shared->mu);
  EXPECT_EQ(r->shared->logged, std::vector<std::string>{"http: GET /throw: broken\n"});
}

// A piece that takes long is made on a worker: the other clients go on being served.
TEST(HttpdPulled, SlowPieceHoldsNoOneElseUp) {
  auto r = start();
  Client slow("127.0.0.1", r->port);
  ASSERT_TRUE(slow.Send("GET /gate HTTP/1.1\r\nHost: t\r\n\r\n"));
  {
    std::unique_lock lock(r->shared->mu);
    ASSERT_TRUE(r->shared->cv.wait_for(lock, 5s, [&] { return r->shared->held; }));
  }
  auto other = testsupport::Get(r->port, "/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "plain");
  {
    std::lock_guard lock(r->shared->mu);
    r->shared->open = true;
  }
  r->shared->cv.notify_all();
  auto reply = slow.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "first|second");
}
