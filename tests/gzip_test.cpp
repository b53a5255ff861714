// gzip on the wire for answers that allow it, over real sockets: whole and pulled
// bodies by size and by what the client accepts, streams whose every piece must
// decode as soon as it arrives, and the web service's JSON answers and event stream.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "history/history.hpp"
#include "httpd/query.hpp"
#include "httpd/transport.hpp"
#include "hub/hub.hpp"
#include "server/history_gzip.hpp"
#include "server/server.hpp"
#include "support/event_client.hpp"
#include "support/gunzip.hpp"
#include "support/http_conn.hpp"
#include "support/served.hpp"
#include "support/sim.hpp"
#include "support/tempdir.hpp"

using namespace std::chrono_literals;
using Client = testsupport::Conn;

namespace {

std::string jsonLike(std::size_t size) {
  std::string out;
  for (int i = 0; out.size() < size; ++i)
    out += "{\"t\":" + std::to_string(1700000000 + i * 60) + ",\"c\":21.5},";
  out.resize(size);
  return out;
}

std::string noise(std::size_t size) {
  std::mt19937 rng(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// The events a stream sends: the first at once, each later one when the test asks.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 1;
  void Allow(int n) {
    std::lock_guard lk(mu);
    allowed = n;
    cv.notify_all();
  }
};

std::string event(int i) {
  return "event: e\ndata: {\"n\":" + std::to_string(i) + ",\"pad\":\"" + jsonLike(300) + "\"}\n\n";
}
constexpr int kEvents = 3;

// /whole?size=N and /noise?size=N: a body of N bytes that may be compressed (the
// second does not shrink); /pulled?n=N&size=S: N pieces of S bytes; /fixed: a long
// body that may not be compressed; /events: a stream of kEvents events, then its end.
class GzipService : public httpd::Service {
 public:
  explicit GzipService(std::shared_ptr<Events> e) : events_(std::move(e)) {}
  const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override {
    const auto size =
        static_cast<std::size_t>(httpd::ParseInt64(httpd::QueryValue(r.RawQuery, "size").value_or("0")));
    const auto n = httpd::ParseInt64(httpd::QueryValue(r.RawQuery, "n").value_or("0"));
    w.Header.Set("Content-Type", "application/json");
    w.Compress = r.Path != "/fixed";
    if (r.Path == "/whole" || r.Path == "/fixed") {
      w.SetBody(jsonLike(size));
    } else if (r.Path == "/noise") {
      w.SetBody(noise(size));
    } else if (r.Path == "/pulled") {
      w.SetPulledBody([n, size, i = int64_t{0}](std::string& out) mutable {
        out = jsonLike(size * static_cast<std::size_t>(i + 1)).substr(size * static_cast<std::size_t>(i));
        return ++i < n;
      });
    } else if (r.Path == "/events") {
      httpd::StreamOptions o;
      o.Heartbeat = 5ms;
      o.HeartbeatText = ": beat\n\n";
      o.Opened = [e = events_](std::shared_ptr<httpd::StreamSink> sink) {
        std::thread([e, sink] {
          for (int i = 0; i < kEvents; ++i) {
            std::unique_lock lk(e->mu);
            if (!e->cv.wait_for(lk, 10s, [&] { return e->allowed > i; })) return;
            lk.unlock();
            sink->Send(std::make_shared<const std::string>(event(i)));
          }
          sink->Close();
        }).detach();
      };
      w.StartStream(std::move(o));
    }
    return nullptr;
  }

 private:
  std::shared_ptr<Events> events_;
};

// Runs deflated apart and spliced into a stream decode to the whole text, wherever
// they fall; the text after a run repeats the text before it, so a compressor that
// still pointed back across the run would decode wrong.
TEST(HttpdGzip, SplicedRunsDecodeInPlace) {
  const std::string a = jsonLike(3000), b = jsonLike(5000).substr(1000), c = noise(700);
  struct Part {
    bool run;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Part> parts;
  } cases[] = {
      {"run first", {{true, b}, {false, a}}},
      {"run between", {{false, a}, {true, b}, {false, a}}},
      {"runs in a row", {{false, a}, {true, b}, {true, c}, {true, a}, {false, a}}},
      {"empty run", {{false, a}, {true, ""}, {false, a}}},
      {"run last", {{false, a}, {true, b}}},
      {"only a run", {{true, b}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    httpd::GzipStream z(1);
    std::string out, want;
    for (const auto& p : k.parts) {
      if (p.run)
        z.Splice(httpd::Deflate(p.text, 6), out);
      else
        z.Write(p.text, out, httpd::GzipStream::None);
      want += p.text;
    }
    z.Write({}, out, httpd::GzipStream::Finish);
    EXPECT_EQ(testsupport::GunzipWhole(out).value_or("(corrupt)"), want);
  }
}

struct Running {
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::unique_ptr<httpd::Transport> srv;
  int port = 0;
  Running() {
    srv = std::make_unique<httpd::Transport>(httpd::TransportOptions{std::make_shared<GzipService>(events)});
    auto id = srv->Listen("127.0.0.1", 0);
    EXPECT_TRUE(id.ok());
    if (!id.ok()) return;
    port = srv->BoundPort(*id);
    srv->Serve(*id);
  }
  ~Running() { srv->Shutdown(1s); }
};

std::string pulledBody(int n, std::size_t size) { return jsonLike(size * static_cast<std::size_t>(n)); }

TEST(HttpdGzip, BodiesAreCompressedWhenAcceptedAndWorthIt) {
  Running srv;
  struct Case {
    std::string target;
    const char* acceptEncoding;  // nullptr: no header
    bool gzip;
    std::string body;  // decoded
    bool vary = true;
  } cases[] = {
      {"/whole?size=20000", "gzip, deflate, br", true, jsonLike(20000)},
      {"/whole?size=20000", "GZIP;q=0.5", true, jsonLike(20000)},
      {"/whole?size=20000", nullptr, false, jsonLike(20000)},
      {"/whole?size=20000", "br", false, jsonLike(20000)},
      {"/whole?size=20000", "gzip;q=0", false, jsonLike(20000)},
      {"/whole?size=20000", "identity;q=0", false, jsonLike(20000)},  // no gzip: identity all the same
      {"/whole?size=1000", "gzip", false, jsonLike(1000)},            // under the threshold
      {"/noise?size=4000", "gzip", false, noise(4000)},               // would not shrink
      {"/fixed?size=20000", "gzip", false, jsonLike(20000), false},
      {"/pulled?n=40&size=5000", "gzip", true, pulledBody(40, 5000)},
      {"/pulled?n=40&size=5000", nullptr, false, pulledBody(40, 5000)},
      {"/pulled?n=3&size=100", "gzip", false, pulledBody(3, 100)},  // short in all
      {"/pulled?n=3&size=700", "gzip", true, pulledBody(3, 700)},   // decided after two pieces
  };
  Client c("127.0.0.1", srv.port);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target + " / " + (k.acceptEncoding ? k.acceptEncoding : "(none)"));
    std::string req = "GET " + k.target + " HTTP/1.1\r\nHost: t\r\n";
    if (k.acceptEncoding) req += "Accept-Encoding: " + std::string(k.acceptEncoding) + "\r\n";
    ASSERT_TRUE(c.Send(req + "\r\n"));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("vary"), k.vary ? "Accept-Encoding" : "");
    EXPECT_EQ(reply->Header("content-encoding"), k.gzip ? "gzip" : "");
    if (k.gzip) {
      EXPECT_LT(reply->body.size(), k.body.size() / 4);
      EXPECT_EQ(testsupport::GunzipWhole(reply->body).value_or("(corrupt)"), k.body);
    } else {
      EXPECT_EQ(reply->body, k.body);
    }
  }
  // HEAD is told the length GET would send.
  ASSERT_TRUE(c.Send("HEAD /whole?size=20000 HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n\r\n"));
  auto head = c.Next(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("content-encoding"), "gzip");
  EXPECT_LT(std::stoul(head->Header("content-length")), 20000u / 4);
}

// Each event decodes as soon as it has arrived, heartbeats in between decode to
// nothing, and the stream ends as a whole gzip stream.
TEST(HttpdGzip, StreamedEventsDecodeOneByOne) {
  Running srv;
  Client c("127.0.0.1", srv.port);
  ASSERT_TRUE(c.Send("GET /events HTTP/1.1\r\nHost: t\r\nAccept-Encoding: gzip\r\n\r\n"));
  std::string raw;
  auto readUntil = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{c.fd(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = recv(c.fd(), buf, sizeof buf, 0);
      if (n <= 0) return;
      raw.append(buf, static_cast<std::size_t>(n));
    }
  };
  readUntil([&] { return raw.find("\r\n\r\n") != std::string::npos; });
  const auto headEnd = raw.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  auto head = testsupport::ParseReply(raw.substr(0, headEnd + 4), true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("content-encoding"), "gzip");
  EXPECT_EQ(head->Header("vary"), "Accept-Encoding");

  testsupport::Gunzip gz;
  std::size_t fed = headEnd + 4;
  std::string decoded;
  auto decode = [&] {
    EXPECT_TRUE(gz.Feed(std::string_view(raw).substr(fed), decoded));
    fed = raw.size();
  };
  std::string want;
  for (int i = 0; i < kEvents; ++i) {
    SCOPED_TRACE(i);
    want += event(i);
    srv.events->Allow(i + 1);
    readUntil([&] {
      decode();
      return decoded.size() >= want.size();
    });
    EXPECT_EQ(decoded, want);
    if (i + 1 == kEvents) break;  // the end follows at once
    // A heartbeat (an empty block) comes while the stream is idle.
    const std::size_t before = raw.size();
    readUntil([&] { return raw.size() >= before + 5; });
    EXPECT_GE(raw.size(), before + 5);
    decode();
    EXPECT_EQ(decoded, want);
  }
  EXPECT_TRUE(c.ClosedWithin(5s));
  raw += c.buffered();
  decode();
  EXPECT_EQ(decoded, want);
  EXPECT_TRUE(gz.Ended());
}

// The time of the index-th snapshot of ServiceGzip's history.
int64_t timeOf(std::size_t index) { return static_cast<int64_t>(index + 1) * 60000; }

// The web service over loopback, its hub the simulator, with a month of history.
class ServiceGzip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sim.Port(), 0);
    record(0, 3000);
    server::Options opt;
    opt.Hub = hub::New("127.0.0.1", sim.Port(), 2s);
    opt.History = store;
    opt.StatusCache = 60s;
    srv = server::New(std::move(opt));
    served = std::make_unique<testsupport::Served>(srv);
    port = served->Port();
    ASSERT_NE(port, 0);
  }
  // Records the snapshots of indices [from, to).
  void record(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      history::Snapshot s;
      s.T = timeOf(i);
      s.Hub = i % 7 != 0;
      s.Zones = {"Hall", "Kitchen"};
      store->Record(s, true);
    }
  }
  testsupport::Sim sim{{"--zones", "6"}};
  testsupport::TempDir dir{"brasolo-gzip"};
  std::shared_ptr<history::Store> store = history::Store::Open(dir.File("history.jsonl"), 120s);
  std::shared_ptr<server::Server> srv;
  std::unique_ptr<testsupport::Served> served;
  int port = 0;
};

// One answer from a fresh connection.
testsupport::HttpReply fetch(int port, const std::string& target, const std::string& acceptEncoding) {
  Client c("127.0.0.1", port);
  EXPECT_TRUE(c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " + acceptEncoding +
                     "\r\n\r\n"));
  return c.Next().value_or(testsupport::HttpReply{});
}

// An answer's JSON without "now", the time of the answer.
std::string stable(const std::string& body) {
  auto v = jsonc::Parse(body);
  if (!v) return body;
  v->erase("now");
  return jsonc::Write(*v);
}

// A client that takes gzip gets the same answers compressed; a short one goes as it is.
// Long history answers splice in kept blocks; where an answer starts decides which.
TEST_F(ServiceGzip, JsonAnswers) {
  struct Case {
    std::string target;
    bool compressed;
  } cases[] = {
      {"/api/status", true},
      {"/api/history", true},
      {"/api/history?since=99999999999999", false},  // one snapshot: too short to compress
      // Starting on a kept block's edge, just before one, inside one, after the last.
      {"/api/history?since=" + std::to_string(timeOf(server::HistoryBlocks::kBlock)), true},
      {"/api/history?since=" + std::to_string(timeOf(server::HistoryBlocks::kBlock - 1)), true},
      {"/api/history?since=" + std::to_string(timeOf(1500)), true},
      {"/api/history?since=" + std::to_string(timeOf(2 * server::HistoryBlocks::kBlock + 5)), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    const auto plain = fetch(port, k.target, "identity");
    const auto packed = fetch(port, k.target, "gzip, deflate, br");
    EXPECT_EQ(packed.status, plain.status);
    EXPECT_EQ(plain.Header("content-encoding"), "");
    EXPECT_EQ(packed.Header("vary"), "Accept-Encoding");
    EXPECT_EQ(packed.Header("content-encoding"), k.compressed ? "gzip" : "");
    const std::string body = k.compressed ? testsupport::GunzipWhole(packed.body).value_or("") : packed.body;
    EXPECT_EQ(stable(body), stable(plain.body));
    if (k.compressed) {
      EXPECT_LT(packed.body.size(), plain.body.size() / 3);
    }
  }
}

// Blocks kept from an earlier answer still fit once the history has grown, and a
// block completed in between is made and spliced in.
TEST_F(ServiceGzip, HistoryAnswersFollowNewSnapshots) {
  constexpr std::size_t B = server::HistoryBlocks::kBlock;
  for (std::size_t upTo : {std::size_t{3000}, 3 * B - 1, 3 * B, 3 * B + 40}) {
    SCOPED_TRACE(upTo);
    record(store->Count(), upTo);
    const auto plain = fetch(port, "/api/history", "identity");
    const auto packed = fetch(port, "/api/history", "gzip");
    ASSERT_EQ(packed.Header("content-encoding"), "gzip");
    EXPECT_EQ(stable(testsupport::GunzipWhole(packed.body).value_or("(corrupt)")), stable(plain.body));
    auto v = jsonc::Parse(plain.body);
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["snapshots"].size(), upTo);
  }
}

// A page that takes gzip is sent the same events, each decodable as it arrives.
TEST_F(ServiceGzip, EventStream) {
  testsupport::EventClient plain(port);
  testsupport::EventClient packed(port, "", 0, true);
  auto head = packed.Head();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("content-encoding"), "gzip");
  EXPECT_EQ(head->Header("vary"), "Accept-Encoding");
  EXPECT_EQ(plain.Head()->Header("content-encoding"), "");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto a = plain.NextOf("status");
    auto b = packed.NextOf("status");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->Id, b->Id);
    EXPECT_EQ(a->Data, b->Data);
    srv->invalidate();  // a fresh collection for both, as after an action
  }
}

}  // namespace
