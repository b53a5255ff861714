// The cost of compressing /api/history: 30 days of snapshots at one a minute
// (43,200, the zones of the benchmark's seed, which of them heat changing through the
// day), fetched over loopback plain, gzip-compressed by a service that has just
// started (every block of past snapshots compressed for that answer), and
// gzip-compressed once those blocks are kept, all in the same run. Prints one table;
// see bench/README.md.
//   build/bench/compress_bench [rounds]   (default 15; needs root for its private
//   network namespace)

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "httpd/transport.hpp"
#include "hub/hub.hpp"
#include "server/server.hpp"
#include "support/netns.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int64_t kMinute = 60 * 1000;
constexpr int kSnapshots = 30 * 24 * 60;
const char* const kZones[] = {"Bathroom",         "Café",        "Hallway",
                              "Kitchen & Dining", "Living Room", "Main Bedroom"};

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "compress_bench: %s\n", what.c_str());
    std::exit(1);
  }
}

// One answer read to its end over a fresh connection: its bytes on the wire.
std::size_t fetch(int port, bool gzip) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  must(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "connect");
  std::string req = "GET /api/history HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (gzip) req += "Accept-Encoding: gzip, deflate, br\r\n";
  req += "\r\n";
  must(write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size()), "write");
  std::size_t total = 0;
  static char buf[1 << 20];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
  close(fd);
  return total;
}

struct Row {
  const char* name;
  std::size_t bytes;
  double ms;
};

// The service's answers from a transport of its own.
struct Serving {
  httpd::Transport http;
  int port = 0;
  explicit Serving(std::shared_ptr<server::Server> srv) : http(httpd::TransportOptions{std::move(srv)}) {
    auto l = http.Listen("127.0.0.1", 0);
    must(l.ok(), "listen");
    http.Serve(*l);
    port = http.BoundPort(*l);
  }
  ~Serving() { http.Shutdown(std::chrono::seconds(1)); }
};

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

template <class F>
double timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Plain, or gzip once the service keeps its blocks: answers after a warm-up.
Row steady(const char* name, const std::shared_ptr<server::Server>& srv, bool gzip, int rounds) {
  Serving s(srv);
  std::vector<double> t;
  std::size_t bytes = fetch(s.port, gzip);
  for (int i = 0; i < rounds; ++i) t.push_back(timed([&] { bytes = fetch(s.port, gzip); }));
  return {name, bytes, median(t)};
}

// gzip from a service that has just started: its first answer each time.
Row cold(const std::function<std::shared_ptr<server::Server>()>& make, int rounds) {
  std::vector<double> t;
  std::size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    auto srv = make();
    Serving s(srv);
    t.push_back(timed([&] { bytes = fetch(s.port, true); }));
    srv->Stop();
  }
  return {"gzip, first answer", bytes, median(t)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  must(testsupport::NewPrivateNetwork(), "needs root for a private network namespace");

  const fs::path dir = fs::temp_directory_path() / ("compress-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto store = history::Store::Open((dir / "history.jsonl").string(), std::chrono::seconds(60));
  const int64_t t0 = 1765000000000;
  for (int i = 0; i < kSnapshots; ++i) {
    history::Snapshot s;
    s.T = t0 + i * kMinute;
    s.Hub = i % 997 != 0;  // now and then the hub is away
    const int minuteOfDay = i % 1440;
    std::vector<std::string> zones;
    for (int z = 0; z < 6; ++z)
      // Each zone heats in its own hours, with a few minutes of noise at the edges.
      if ((minuteOfDay + z * 97 + (i * 7919 + z) % 13) % 1440 < 360 + z * 60) zones.push_back(kZones[z]);
    s.Zones = std::move(zones);
    store->Record(s, true);
  }

  auto make = [&] {
    server::Options opt;
    opt.Hub = hub::New("", 4242, std::chrono::seconds(1));  // none: /api/history does not ask it
    opt.History = store;
    opt.Version = "bench";
    return server::New(std::move(opt));
  };
  auto srv = make();
  std::vector<Row> rows;
  rows.push_back(steady("plain", srv, false, rounds));
  rows.push_back(cold(make, rounds));
  rows.push_back(steady("gzip, blocks kept", srv, true, rounds));
  srv->Stop();
  fs::remove_all(dir);

  const Row& plain = rows.front();
  std::printf("GET /api/history, %d snapshots, median of %d answers over loopback (bytes on the wire)\n",
              kSnapshots, rounds);
  std::printf("%-20s %10s %8s %9s %8s\n", "answer", "bytes", "size", "ms", "time");
  for (const Row& r : rows)
    std::printf("%-20s %10zu %7.1f%% %9.2f %7.2fx\n", r.name, r.bytes,
                100.0 * static_cast<double>(r.bytes) / static_cast<double>(plain.bytes), r.ms,
                r.ms / plain.ms);
}
