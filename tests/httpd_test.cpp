// The HTTP transport over real loopback sockets: listeners, the HTTP/1.x connection
// rules, body and header limits, time-outs, the worker pool and many idle clients.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "httpd/transport.hpp"
#include "support/http_client.hpp"
#include "support/http_conn.hpp"

using namespace std::chrono_literals;
using testsupport::Dial;
using testsupport::HttpReply;
using Client = testsupport::Conn;
using Clock = std::chrono::steady_clock;

namespace {

// Drives httpd::Transport from the client's end of a socket: start() runs a transport on a port
// the system picks, a Client sends raw request bytes, and the checks read back parsed replies or
// wait for the connection to close. TestService answers in most of the tests, and since its usual
// answer describes the request it was given, field() can pull out what the transport parsed. Gate
// ties a test to a handler blocked on a worker: the test waits until the handler has entered,
// makes its checks, then opens the gate. IPv6 peers are left out when ::1 can't be bound.
bool haveIPv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The zeroed address leaves the port at 0, so the bind can't collide with a port in use and
  // tests only whether ::1 can be used. Creating the socket alone doesn't show that, as it can
  // succeed where the loopback has no IPv6 address.
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Each line in extra must end in its own CRLF, since only the blank line that ends the head is
// added after it. Without that CRLF the head would never end and the server would go on waiting
// for it.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// A gate that a blocking handler waits on, with a cap so a failing test stays short.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu and never set back to false, so a Wait that begins after Open returns at once.
  bool open = false;
  // Atomic because WaitEntered polls it without taking mu.
  std::atomic<int> entered{0};
  // Counts the caller in before it blocks, so a test that sees entered above 0 knows that a
  // handler is running. The predicate covers both a spurious wake-up and an Open that came first.
  // When the cap runs out it returns just as it does after Open, so the handler can't tell the two
  // apart.
  void Wait(std::chrono::milliseconds cap) {
    ++entered;
    std::unique_lock lock(mu);
    cv.wait_for(lock, cap, [&] { return open; });
  }
  // The flag is set under mu so that a waiter can't find it false and then miss the notification
  // before it sleeps.
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Polls every 5 ms until a handler arrives or the limit passes. The count is read again after
  // the loop, so an arrival during the last sleep still counts.
  bool WaitEntered(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (entered == 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    return entered > 0;
  }
};

// Has static storage, so a view of it stays valid however long a response is held.
static const char kFixed[] = "fixed body";

// /fixed: a static body; /shared: a body owned elsewhere; /throw: an exception; /odd:
// status 42; /inject: header values with line breaks; anything else echoes the
// request. /slow (wait on the gate) and /late (throw) are left for a worker.
class TestService : public httpd::Service {
 public:
  explicit TestService(std::shared_ptr<Gate> gate)
      : slow_([gate](const httpd::Request& r, httpd::Response& w) {
          // The 10 s cap outlasts the shutdown limits of 2 s and 5 s used below, so in those tests
          // the handler is released by Open and not by the cap.
          gate->Wait(10s);
          echo(r, w);
        }),
        late_([](const httpd::Request&, httpd::Response&) { throw std::runtime_error("late"); }) {}

  // Returning nullptr means that the answer is already in w; a returned pointer names the handler
  // that will fill it later. The pointers are to members, so they hold only as long as this
  // service exists.
  const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override {
    if (r.Path == "/slow") return &slow_;
    if (r.Path == "/late") return &late_;
    echo(r, w);
    return nullptr;
  }

 private:
  // Used by Serve and by the /slow handler alike, so an answer made on a worker reads the same as
  // one made at once. The text has one key=value pair to a line with the body last, which is the
  // form field() relies on.
  static void echo(const httpd::Request& r, httpd::Response& w) {
    w.Header.Set("Content-Type", "text/plain");
    // sizeof counts the terminating NUL, so 11 - 1 gives the 10 bytes that the Content-Length
    // checks expect.
    if (r.Path == "/fixed") return w.SetFixedBody(std::string_view(kFixed, sizeof kFixed - 1));
    // Thrown after the Content-Type has been set, so the 500 must bring its own type, with the
    // charset, in place of this one.
    if (r.Path == "/throw") throw std::runtime_error("boom");
    if (r.Path == "/odd") w.Status = 42;  // no such status: sent as 500, body and all
    if (r.Path == "/inject") {
      // Written to the wire as it stands, this value would start a second header line named
      // Injected.
      w.Header.Set("X-Split", "a\r\nInjected: yes");
      // Doesn't match the body: if 999 went out, the client would wait for bytes that never come.
      // The test expects the real size.
      w.Header.Set("Content-Length", "999");
    }
    if (r.Path == "/shared") {
      // The bytes belong to the shared_ptr alone, so owner is handed over with the view to keep
      // them alive after this function returns.
      auto owner = std::make_shared<const std::string>("kept by the response");
      return w.SetSharedBody(*owner, owner);
    }
    std::ostringstream o;
    // Without std::boolalpha a flag prints as 1 or 0, which is what the body tests compare with.
    o << "method=" << r.Method << "\npath=" << r.Path << "\nquery=" << r.RawQuery << "\nremote=" << r.Remote
      << "\ncut=" << r.BodyCut << "\nagent=" << r.Header.Get("user-agent") << "\nbody=" << r.Body;
    w.SetBody(o.str());
  }
  httpd::Handler slow_, late_;
};

// Called without an argument it makes a new gate, so services share nothing by accident; a test
// that has to open the gate passes in its own.
std::shared_ptr<httpd::Service> testService(std::shared_ptr<Gate> gate = std::make_shared<Gate>()) {
  return std::make_shared<TestService>(std::move(gate));
}

struct Running {
  std::unique_ptr<httpd::Transport> srv;
  // Stays 0 when Listen fails, which a test can check before it connects.
  int port = 0;
};

// Listens on port 0 and asks BoundPort which port the system gave, so test runs side by side don't
// collide. Listen comes first because the other two calls need its id. A failure is reported with
// EXPECT, as gtest's ASSERT can't be used in a function that returns a value.
Running start(httpd::TransportOptions opt, const std::string& host = "127.0.0.1") {
  Running r;
  r.srv = std::make_unique<httpd::Transport>(std::move(opt));
  auto id = r.srv->Listen(host, 0);
  EXPECT_TRUE(id.ok()) << id.error().Message();
  if (!id.ok()) return r;
  r.port = r.srv->BoundPort(*id);
  r.srv->Serve(*id);
  return r;
}

// The braces build a TransportOptions from the service alone; the other options keep their
// defaults.
Running start(const std::string& host = "127.0.0.1") { return start({testService()}, host); }

// Returns what follows key= up to the end of its line, or "?" when the key is absent, so that a
// missing key isn't taken for an empty value. In "path=/a\nquery=x=1" the key query is found at 8,
// its value starts at 8 + 5 + 1 = 14, and the result is x=1. The first match wins, so the key's
// text must not occur earlier in the echo.
std::string field(const std::string& echo, const std::string& key) {
  auto at = echo.find(key + "=");
  if (at == std::string::npos) return "?";
  auto end = echo.find('\n', at);
  // The last field has no newline after it; end is then npos, which makes substr take the rest.
  return echo.substr(at + key.size() + 1, end == std::string::npos ? end : end - at - key.size() - 1);
}

TEST(HttpdListen, HostDecidesWhoCanConnect) {
  const bool v6 = haveIPv6Loopback();
  struct Case {
    std::string host;
    bool v4Reaches, v6Reaches;
  } cases[] = {
      {"0.0.0.0", true, true},    {"::", true, true},   {"", true, true},
      {"127.0.0.1", true, false}, {"::1", false, true}, {"localhost", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("host " + c.host);
    // Without IPv6 just the ::1 listener is left out; the :: case still runs and must accept IPv4.
    if (!v6 && c.host == "::1") continue;
    auto r = start(c.host);
    ASSERT_GT(r.port, 0);
    struct Peer {
      std::string addr;
      bool reaches;
      std::string remotePrefix;  // a dual-stack listener reports IPv4 peers in IPv4 form
    } peers[] = {{"127.0.0.1", c.v4Reaches, "127.0.0.1:"}, {"::1", c.v6Reaches, "[::1]:"}};
    for (const auto& p : peers) {
      if (!v6 && p.addr == "::1") continue;
      Client client(p.addr, r.port);
      EXPECT_EQ(client.ok(), p.reaches) << p.addr;
      // For some rows a refused dial is the expected result, and then there is no reply to look
      // at.
      if (!client.ok() || !client.Send(get("/"))) continue;
      auto reply = client.Next();
      ASSERT_TRUE(reply);
      EXPECT_EQ(field(reply->body, "remote").rfind(p.remotePrefix, 0), 0u) << reply->body;
    }
  }
}

TEST(HttpdListen, PortInUseFailsWithTheCallAndCause) {
  auto first = start("0.0.0.0");
  const std::string p = std::to_string(first.port);
  httpd::Transport second({testService()});
  for (std::string host : {"0.0.0.0", "127.0.0.1", "::", ""}) {
    auto id = second.Listen(host, first.port);
    ASSERT_FALSE(id.ok()) << host;
    // An address with colons is bracketed in the message, while an empty host shows as nothing
    // before the colon.
    std::string shown = host == "::" ? "[::]" : host;
    EXPECT_EQ(id.error().Message(), "listen tcp " + shown + ":" + p + ": bind: address already in use");
    EXPECT_TRUE(id.error().Is(std::make_error_code(std::errc::address_in_use)));
  }
  // The highest port is 65535, so this fails with a message that names no bind step.
  auto bad = second.Listen("127.0.0.1", 70000);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "listen tcp: address 70000: invalid port");
}

// The side that closes first keeps the connection in TIME_WAIT for a while, and that can make a
// plain bind to the same port fail. A new transport must get the port all the same, as after a
// restart.
TEST(HttpdListen, RebindsWhileOldConnectionsLinger) {
  auto r = start();
  int port = r.port;
  {
    // HTTP/1.0: the server closes first, so its side of the connection lingers.
    Client c("127.0.0.1", port);
    ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(c.Next());
    ASSERT_TRUE(c.ClosedWithin(2s));
  }
  std::this_thread::sleep_for(50ms);
  // The old transport has to go first: while its listener is open the port really is in use.
  r.srv.reset();
  httpd::Transport again({testService()});
  auto id = again.Listen("127.0.0.1", port);
  EXPECT_TRUE(id.ok()) << id.error().Message();
}

// Sends four requests in one write before reading anything, so the answers must come back in the
// same order on one connection.
TEST(HttpdConn, KeepAlivePipeliningHeadAndFixedBody) {
  auto r = start();
  Client c("127.0.0.1", r.port);
  ASSERT_TRUE(
      c.Send(get("/fixed") + get("/shared") + "HEAD /fixed HTTP/1.1\r\nHost: t\r\n\r\n" + get("/third?x=1")));
  auto first = c.Next();
  auto shared = c.Next();
  // The argument says that this answers a HEAD request: its Content-Length of 10 announces a body
  // that doesn't follow, and reading one would swallow the start of the next answer.
  auto head = c.Next(true);
  auto third = c.Next();
  ASSERT_TRUE(first && shared && head && third);
  EXPECT_EQ(first->body, "fixed body");
  EXPECT_EQ(first->Header("content-length"), "10");
  EXPECT_EQ(shared->body, "kept by the response");
  EXPECT_EQ(head->Header("content-length"), "10");
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(field(third->body, "path"), "/third");  // so HEAD sent no body bytes
  EXPECT_EQ(field(third->body, "query"), "x=1");
  EXPECT_EQ(third->Header("content-length"), std::to_string(third->body.size()));
  EXPECT_FALSE(c.ClosedWithin(100ms));
  EXPECT_TRUE(c.buffered().empty());
}

// HTTP/1.0 closes unless keep-alive is asked for, and HTTP/1.1 stays open unless close is. The
// reply names the outcome only where it differs from the version's default.
TEST(HttpdConn, ConnectionPersistenceFollowsVersionAndHeader) {
  struct Case {
    std::string request;
    bool closes;
    std::string connection;  // the reply's Connection header
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", true, ""},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false, "keep-alive"},
      {"GET / HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", true, "close"},
      {"GET / HTTP/1.1\r\nHost: t\r\n\r\n", false, ""},
  };
  auto r = start();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.request);
    Client c("127.0.0.1", r.port);
    ASSERT_TRUE(c.Send(k.request));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->Header("connection"), k.connection);
    EXPECT_EQ(c.ClosedWithin(200ms), k.closes);
  }
}

// The path is percent-decoded and the query is left raw: %20 becomes a space in the path, while
// %41 stays as it is in the query. A plus sign is kept in both. A target with scheme and host is
// reduced to its path and query.
TEST(HttpdConn, TargetIsSplitAndDecoded) {
  struct Case {
    std::string target;
    int status;
    std::string path, query;
  } cases[] = {
      {"/plain", 200, "/plain", ""},
      {"/img/Lake%20View.png?v=2&x=%41", 200, "/img/Lake View.png", "v=2&x=%41"},
      {"/a%2Fb%2e%2E/", 200, "/a/b../", ""},
      {"/?", 200, "/", ""},
      {"/a+b?q=a+b", 200, "/a+b", "q=a+b"},
      {"http://example.test/abs?y", 200, "/abs", "y"},
      {"/bad%zz", 400, "", ""},
      {"/bad%4", 400, "", ""},
      {"/bad%", 400, "", ""},
  };
  auto r = start();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    Client c("127.0.0.1", r.port);
    ASSERT_TRUE(c.Send(get(k.target)));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, k.status);
    // An escape with a wrong digit, one digit or none is refused by the transport itself, so the
    // body is the status text and not the echo, and the connection ends.
    if (k.status != 200) {
      EXPECT_EQ(reply->body, "400 Bad Request");
      EXPECT_EQ(reply->Header("content-type"), "text/plain; charset=utf-8");
      EXPECT_TRUE(c.ClosedWithin(1s));
      continue;
    }
    EXPECT_EQ(field(reply->body, "path"), k.path);
    EXPECT_EQ(field(reply->body, "query"), k.query);
  }
}

TEST(HttpdConn, HandlerFailuresAndUnsafeHeadersAreContained) {
  // Declared before the transport so that mu and logged outlive it, as the logger refers to both.
  // The lock is needed because the two failing handlers run on different threads.
  std::mutex mu;
  std::vector<std::string> logged;
  httpd::TransportOptions opt{testService()};
  opt.Logger = common::Logger([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  });
  auto r = start(std::move(opt));
  Client c("127.0.0.1", r.port);
  // /late is answered from a worker, yet its 500 must come back ahead of the answer to /inject,
  // which was sent right behind it.
  ASSERT_TRUE(c.Send(get("/throw") + get("/late") + get("/inject", "User-Agent: probe\r\n")));
  for (const char* path : {"/throw", "/late"}) {  // on the I/O thread, on a worker
    SCOPED_TRACE(path);
    auto failed = c.Next();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body, "500 Internal Server Error");
    EXPECT_EQ(failed->Header("content-type"), "text/plain; charset=utf-8");
  }
  auto injected = c.Next();  // the connection survived the exception
  ASSERT_TRUE(injected);
  EXPECT_EQ(field(injected->body, "agent"), "probe");
  // Whether X-Split itself is kept doesn't matter here; its line break must not start a header of
  // its own.
  EXPECT_EQ(injected->headers.count("injected"), 0u);

  // An impossible status is sent as 500 with its body, and the connection's framing
  // holds: the next response on it comes through whole.
  ASSERT_TRUE(c.Send(get("/odd") + get("/after")));
  auto odd = c.Next();
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->status, 500);
  EXPECT_EQ(field(odd->body, "path"), "/odd");
  auto after = c.Next();
  ASSERT_TRUE(after);
  EXPECT_EQ(field(after->body, "path"), "/after");
  EXPECT_EQ(injected->Header("content-length"), std::to_string(injected->body.size()));

  // Each failure is logged once, with the request it was serving.
  std::lock_guard lock(mu);
  // Comparing the whole vector fixes the order and the count, so the 500 sent for /odd must leave
  // no line.
  EXPECT_EQ(logged, (std::vector<std::string>{"http: GET /throw: boom\n", "http: GET /late: late\n"}));
}

TEST(HttpdConn, OversizedHeaderIsRefused) {
  auto r = start();
  Client c("127.0.0.1", r.port);
  // Closing a socket with unread input can reset the connection and lose the reply. Sending all 70
  // KiB first shows that the 431 still reaches the client before the close.
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"));
  auto reply = c.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 431);
  EXPECT_TRUE(c.ClosedWithin(2s));
}

// The fields a service asks for on every answer go on its own answers and on the
// transport's refusals, replacing a handler's field of the same name, and never on
// a 304, which only refreshes a copy the client keeps.
TEST(HttpdConn, TheServicesFieldsGoOnEveryAnswerButA304) {
  struct Service : httpd::Service {
    httpd::Headers always;
    Service() { always.Set("X-Frame-Options", "DENY"); }
    // Returns a reference to a member filled once in the constructor, so it stays valid and
    // unchanged for as long as the service lives.
    const httpd::Headers& Always() const override { return always; }
    const httpd::Handler* Serve(const httpd::Request& r, httpd::Response& w) override {
      if (r.Path == "/kept") w.Status = 304;
      // Another spelling of the name and another value: the 200 must match names without regard to
      // case and carry DENY alone.
      w.Header.Set("x-frame-options", "SAMEORIGIN");
      return nullptr;
    }
  };
  auto r = start({std::make_shared<Service>()});
  // The last two requests are refused before Serve is called, so their field can come only from
  // Always. The 304 keeps the handler's SAMEORIGIN, because nothing is put over it there.
  const struct {
    std::string request;
    int status;
    const char* want;
  } cases[] = {
      {get("/"), 200, "DENY"},
      {get("/kept"), 304, "SAMEORIGIN"},
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431, "DENY"},
      {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400, "DENY"},
  };
  for (const auto& c : cases) {
    Client conn("127.0.0.1", r.port);
    ASSERT_TRUE(conn.Send(c.request));
    auto reply = conn.Next();
    ASSERT_TRUE(reply) << c.status;
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->headers.count("x-frame-options"), 1u) << c.status;
    auto f = reply->headers.find("x-frame-options");
    // EXPECT doesn't end the test, so a missing field has to be caught before f is used.
    if (f != reply->headers.end()) {
      EXPECT_EQ(f->second, c.want) << c.status;
    }
  }
}

// A body longer than MaxBody reaches the service as its first bytes with BodyCut set. What follows
// on the wire can't then be taken for a new request, so the connection closes.
TEST(HttpdBody, LongBodiesAreCutAndEndTheConnection) {
  struct Case {
    std::string name, framing, sent, body;
    bool cut;
  } cases[] = {
      {"short", "Content-Length: 10\r\n", "0123456789", "0123456789", false},
      {"at the limit", "Content-Length: 16\r\n", "0123456789abcdef", "0123456789abcdef", false},
      {"over", "Content-Length: 40\r\n", std::string(40, 'x'), std::string(16, 'x'), true},
      // The cut is noticed from the announced length: no need to wait for the rest.
      {"over, rest withheld", "Content-Length: 1000\r\n", std::string(16, 'y'), std::string(16, 'y'), true},
      {"chunked short", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello", false},
      {"chunked over", "Transfer-Encoding: chunked\r\n", "a\r\n0123456789\r\na\r\nabcdefghij\r\n0\r\n\r\n",
       "0123456789abcdef", true},
  };
  httpd::TransportOptions opt{testService()};
  // The rows lie on both sides of this: two chunks of hex a, 10 bytes each, make 20, of which 10 +
  // 6 are kept.
  opt.MaxBody = 16;
  auto r = start(std::move(opt));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c("127.0.0.1", r.port);
    ASSERT_TRUE(c.Send("POST /up HTTP/1.1\r\nHost: t\r\n" + k.framing + "\r\n" + k.sent));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(field(reply->body, "body"), k.body);
    EXPECT_EQ(field(reply->body, "cut"), k.cut ? "1" : "0");
    EXPECT_EQ(reply->Header("connection"), k.cut ? "close" : "");
    EXPECT_EQ(c.ClosedWithin(200ms), k.cut);
  }
}

// A head whose body length readers could disagree on is refused before its body is
// read, and the connection ends, so a request hidden in the body never runs.
TEST(HttpdBody, UnsoundFramingIsRefusedAndEndsTheConnection) {
  const std::string hidden = "GET /hidden HTTP/1.1\r\nHost: t\r\n\r\n";
  // The true length of hidden, so the rows that have a length and no coding could be read
  // correctly; they are refused for their Host fields.
  const std::string len = "Content-Length: " + std::to_string(hidden.size()) + "\r\n";
  struct Case {
    std::string name, head;
    // 400 is for framing that is wrong in itself; 501 is for gzip under chunked, where the end of
    // the body is clear but the inner coding isn't supported.
    int status;
  } cases[] = {
      {"coding other than chunked", "POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n", 400},
      {"same, with a length", "POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n" + len, 400},
      {"chunked not last", "POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, gzip\r\n", 400},
      {"chunked then a second line",
       "POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400},
      {"empty coding", "POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: \r\n", 400},
      {"chunked in HTTP/1.0", "POST /up HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", 400},
      {"a coding under chunked", "POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
      {"HTTP/1.1 without Host", "POST /up HTTP/1.1\r\n" + len, 400},
      {"two Host lines", "POST /up HTTP/1.1\r\nHost: t\r\nHost: u\r\n" + len, 400},
      {"two Host lines in HTTP/1.0", "POST /up HTTP/1.0\r\nHost: t\r\nHost: u\r\n" + len, 400},
  };
  auto r = start();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c("127.0.0.1", r.port);
    // The rows leave out the blank line, so the CRLF added here ends the head and hidden sits
    // where a body would.
    ASSERT_TRUE(c.Send(k.head + "\r\n" + hidden));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, k.status);
    EXPECT_TRUE(c.ClosedWithin(2s));
    EXPECT_EQ(c.buffered(), "");  // no answer to /hidden
  }

  // What stays accepted: chunked in any case, HTTP/1.0 without Host.
  for (const std::string& head :
       {std::string("POST /up HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n"),
        "POST /up HTTP/1.0\r\n" + len + "\r\n" + hidden}) {
    SCOPED_TRACE(head);
    Client c("127.0.0.1", r.port);
    ASSERT_TRUE(c.Send(head));
    auto reply = c.Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // In the HTTP/1.0 message the hidden request is a body of declared length, so the answer must
    // be the one for /up.
    EXPECT_EQ(field(reply->body, "path"), "/up");
  }
}

// The body is held back until the 100 arrives, so a server that waited for the body first would
// stall here. The final answer then follows on the same connection.
TEST(HttpdBody, ExpectContinueIsAnswered) {
  auto r = start();
  Client c("127.0.0.1", r.port);
  ASSERT_TRUE(c.Send("POST /up HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = c.Next();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.Send("hello"));
  auto reply = c.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(field(reply->body, "body"), "hello");
}

TEST(HttpdTimeout, SlowOrSilentClientsAreDisconnected) {
  struct Case {
    std::string name;
    bool requestFirst;  // one full request, then idle
    bool drip;          // a header that never ends, one byte at a time
  } cases[] = {
      {"silent", false, false},
      {"idle keep-alive", true, false},
      {"header too slow", false, true},
  };
  httpd::TransportOptions opt{testService()};
  // This one limit has to end a connection that has sent nothing, one left idle after an answer,
  // and one whose head is still coming in.
  opt.ReadHeaderTimeout = 300ms;
  auto r = start(std::move(opt));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c("127.0.0.1", r.port);
    if (k.requestFirst) {
      ASSERT_TRUE(c.Send(get("/")));
      ASSERT_TRUE(c.Next());
    }
    auto begin = Clock::now();
    if (k.drip) {
      std::string line = "GET / HTTP/1.1\r\nHost: t\r\nX-Slow: ";
      // At a byte every 50 ms only about six have gone out by 300 ms. A timer that began anew with
      // each byte would not fire during the 1500 ms, and the upper bound below would fail.
      for (std::size_t i = 0; Clock::now() - begin < 1500ms; ++i) {
        // ClosedWithin doubles as the pause between bytes; a failed Send means that the server has
        // already hung up.
        if (!c.Send(i < line.size() ? line.substr(i, 1) : "a") || c.ClosedWithin(50ms)) break;
      }
    }
    EXPECT_TRUE(c.ClosedWithin(2s));
    auto took = Clock::now() - begin;
    // Less than the 300 ms limit, because the server's timer can start a little before the test's
    // clock does.
    EXPECT_GE(took, 250ms);
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(c.buffered(), "");  // dropped without an answer
  }
}

TEST(HttpdBlocking, BlockingHandlerDoesNotHoldOthersUp) {
  auto gate = std::make_shared<Gate>();
  auto r = start({testService(gate)});
  std::optional<HttpReply> slowReply;
  // Request blocks until its answer is in, so the slow one needs a thread of its own.
  std::thread slow([&] { slowReply = testsupport::Request("127.0.0.1", r.port, "GET", "/slow"); });
  ASSERT_TRUE(gate->WaitEntered(2s));
  for (int i = 0; i < 20; ++i) {
    auto begin = Clock::now();
    auto reply = testsupport::Get(r.port, "/fast");
    auto took = Clock::now() - begin;
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_LT(took, 100ms) << "request " << i;
  }
  // Still empty, which shows that the slow request was in progress during all 20 others.
  EXPECT_FALSE(slowReply);
  gate->Open();
  slow.join();
  ASSERT_TRUE(slowReply);
  EXPECT_EQ(field(slowReply->body, "path"), "/slow");
}

TEST(HttpdLoad, ThousandIdleConnectionsDoNotStarveNewOnes) {
  auto r = start();
  // Read after start(), since constructing a transport can raise the soft limit.
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Both ends of each connection are in this process, so 1000 connections take 2000 descriptors;
  // the other 200 are for everything else.
  if (rl.rlim_cur < 2200) GTEST_SKIP() << "open-file limit " << rl.rlim_cur << " is too low";
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(std::make_unique<Client>("127.0.0.1", r.port));
    ASSERT_TRUE(idle.back()->ok()) << "connection " << i;
  }
  auto fresh = testsupport::Request("127.0.0.1", r.port, "GET", "/fresh", "", 3s);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  // The oldest and the newest of the idle connections must still be served after the new one.
  for (auto* c : {idle.front().get(), idle.back().get()}) {
    ASSERT_TRUE(c->Send(get("/old")));
    auto reply = c->Next(false, 3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

TEST(HttpdLimits, ServerRaisesTheOpenFileLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the raise is once only
  // The statement runs in a child process, so the lowered limit doesn't touch the other tests. A
  // process may raise its soft limit as far as the hard one, which is the value expected; _Exit
  // reports the comparison as the exit code.
  EXPECT_EXIT(
      {
        rlimit rl{};
        getrlimit(RLIMIT_NOFILE, &rl);
        rlim_t hard = rl.rlim_max;
        rl.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &rl);
        httpd::Transport srv({testService()});
        getrlimit(RLIMIT_NOFILE, &rl);
        std::_Exit(rl.rlim_cur == hard ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(HttpdShutdown, ClosesIdleAndLetsRequestsInProgressFinish) {
  auto gate = std::make_shared<Gate>();
  auto r = start({testService(gate)});
  Client idle("127.0.0.1", r.port);
  ASSERT_TRUE(idle.Send(get("/")));
  ASSERT_TRUE(idle.Next());
  Client busy("127.0.0.1", r.port);
  ASSERT_TRUE(busy.Send(get("/slow")));
  ASSERT_TRUE(gate->WaitEntered(2s));

  // Shutdown blocks its caller, so the gate has to be opened from another thread.
  std::thread opener([&] {
    std::this_thread::sleep_for(300ms);
    gate->Open();
  });
  auto begin = Clock::now();
  r.srv->Shutdown(5s);
  auto took = Clock::now() - begin;
  opener.join();
  // At least 250 ms shows that Shutdown waited for the handler; less than 2 s shows that it
  // returned once the handler was done and didn't use up its 5 s.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(idle.ClosedWithin(100ms));
  auto reply = busy.Next();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // An HTTP/1.1 request without a Connection field would normally keep the connection, so this
  // close comes from the shutdown.
  EXPECT_EQ(reply->Header("connection"), "close");
  EXPECT_TRUE(busy.ClosedWithin(1s));
  // The listener must be gone as well: a negative result from Dial means that no connection was
  // made.
  EXPECT_LT(Dial("127.0.0.1", r.port), 0);

  begin = Clock::now();
  r.srv->Shutdown(5s);  // again: nothing left to wait for
  EXPECT_LT(Clock::now() - begin, 200ms);
}

TEST(HttpdShutdown, StuckHandlerDoesNotDelayShutdown) {
  auto gate = std::make_shared<Gate>();
  auto r = start({testService(gate)});
  Client busy("127.0.0.1", r.port);
  ASSERT_TRUE(busy.Send(get("/slow")));
  ASSERT_TRUE(gate->WaitEntered(2s));

  auto begin = Clock::now();
  // The gate stays shut, so Shutdown has to give up at its 2 s limit and drop the connection
  // without an answer.
  r.srv->Shutdown(2s);
  auto took = Clock::now() - begin;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(busy.ClosedWithin(1s));
  EXPECT_EQ(busy.buffered(), "");

  begin = Clock::now();
  r.srv.reset();  // the handler is still blocked on its worker
  EXPECT_LT(Clock::now() - begin, 500ms);
  // Let the orphaned handler finish and hand back its connection after the server is
  // gone; that must touch nothing freed.
  gate->Open();
  // Nothing signals the end of the orphaned handler, so the test gives it 200 ms to run before
  // returning.
  std::this_thread::sleep_for(200ms);
}

}  // namespace
