// quilmo-sim: a stand-in for the heating hub, for development, demos and tests.
// Serves the hub's JSON protocol until SIGINT or SIGTERM; prints one line saying
// where it listens.

#include <boost/asio/signal_set.hpp>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "server.hpp"

namespace {

// Reads the flags into the house's and the server's options, builds both, and serves on one
// io_context until a signal stops it. Flags are handled from left to right, so a repeated one
// overrides its earlier value, and the first bad one ends the program. The exit status is 2 for
// wrong usage, 1 when listening fails, and 0 after help or a normal stop. The defaults quoted in
// the usage text are set elsewhere, in Options, Faults and main, and have to be kept in step by
// hand.
const char* const usage = R"(usage: quilmo-sim [flags]
  --listen HOST:PORT   address to serve (default 127.0.0.1:4242; port 0 picks one)
  --zones N            number of zones, 1 to 32 (default 6)
  --seed N             seed of the house's randomness (default 1)
  --sample-secs N      real seconds per temperature sample, i.e. per 15 stat minutes (default 60)
  --flaky X            drop-outs per zone and hour (default 0)
  --firmware TEXT      firmware version answered to FIRMWARE (default 2218)
  --clock [DAY ]HH:MM[:SS]  start with the hub's wall clock at that time to the minute
                       (DAY: Mon..Sun), the nearest such moment, and let it run on; its
                       UTC stays the real one; TIME_ZONE, DST_*, SET_DATE and SET_TIME
                       end the move (default: now, the wall clock of real time)
  --verbose            print every command and reply on standard error
faults (also settable at run time with the command {"SIM_FAULTS":{...}}):
  --delay MS           answer after MS milliseconds
  --silent             accept and read, never answer
  --drop               close the connection without a reply
  --garbage            answer with text that is not JSON
  --no-nul             answer without the NUL terminator, then close
  --reply-bytes N      pad replies to N bytes (garbage repeated, or a "pad" member)
  --fail CMD           answer CMD (or * for all) with {"error": ...}
  --fail-text TEXT     the error text for --fail (default "simulated failure")
  --firmware-reply RAW reply RAW (any text) to FIRMWARE
  --only CMD           apply the faults above (not --fail) to CMD alone
)";

bool splitListen(const std::string& s, std::string& host, std::string& port) {
  // The last colon separates the port, since an IPv6 host contains colons itself: "[::1]:4242"
  // gives "::1" and "4242" once the brackets are removed below.
  const auto colon = s.rfind(':');
  if (colon == std::string::npos) return false;
  host = s.substr(0, colon);
  port = s.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // With no host, as in ":4242", the simulator listens on all IPv4 interfaces.
  if (host.empty()) host = "0.0.0.0";
  return !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

// Accepts the text only if strtol consumes all of it and the value lies in [lo, hi]; "12x" and an
// empty string fail. out is written even on failure, so the result has to be checked before it is
// used.
bool number(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  out = std::strtol(s, &end, 10);
  return end && *end == '\0' && end != s && out >= lo && out <= hi;
}

// "[DAY ]HH:MM[:SS]" into a weekday (0 = Monday, -1 when none is named) and a second
// of the day; "now" into -1 and -1, the real time.
bool wallClock(const std::string& s, int& weekday, int& second) {
  static const char* const days[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  // The comma operator sets both values to -1 and then returns true.
  if (s == "now") return weekday = second = -1, true;
  std::string time = s;
  weekday = -1;
  if (const auto space = s.find(' '); space != std::string::npos) {
    std::string day = s.substr(0, space);
    for (auto& c : day) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 7; ++i)
      if (day == days[i]) weekday = i;
    // Only the three-letter names match, in either case: "Tue" gives 1, while "Tuesday" is
    // refused.
    if (weekday < 0) return false;
    time = s.substr(space + 1);
  }
  int h = 0, m = 0, sec = 0, used = 0;
  // Each %n stores how many characters have been read so far and is not counted in n. "07:45"
  // gives n = 2 and used = 5; "07:45:30" gives 3 and 8. With trailing text, as in "07:45x", used
  // stays at 5 and differs from the length 6, so the time is refused.
  const int n = std::sscanf(time.c_str(), "%2d:%2d%n:%2d%n", &h, &m, &used, &sec, &used);
  if (n < 2 || used != static_cast<int>(time.size()) || h > 23 || m > 59 || sec > 59 || h < 0 || m < 0 ||
      sec < 0)
    return false;
  // "07:45" becomes 7 * 3600 + 45 * 60 = 27900.
  second = h * 3600 + m * 60 + sec;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Options opt;
  sim::ServerOptions sopt;
  std::string listen = "127.0.0.1:4242";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as a flag.
    // Call it once per flag; when nothing follows, it ends the program with status 2.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "quilmo-sim: " << a << " needs a value\n" << usage;
        std::exit(2);
      }
      return argv[++i];
    };
    long n = 0;
    bool good = true;
    if (a == "--listen")
      listen = value();
    else if (a == "--zones")
      good = number(value(), 1, 32, n), opt.zones = static_cast<int>(n);
    else if (a == "--seed")
      good = number(value(), 0, 4294967295L, n), opt.seed = static_cast<uint32_t>(n);
    else if (a == "--sample-secs")
      good = number(value(), 1, 86400, n), opt.sampleSecs = static_cast<int>(n);
    else if (a == "--flaky") {
      char* end = nullptr;
      const char* v = value();
      opt.flakyPerHour = std::strtod(v, &end);
      // Besides negative numbers, the comparison refuses "nan", which strtod accepts but which is
      // never >= 0.
      good = end && *end == '\0' && opt.flakyPerHour >= 0;
    } else if (a == "--firmware")
      opt.firmware = value();
    else if (a == "--clock")
      good = wallClock(value(), opt.startWeekday, opt.startSecond);
    else if (a == "--verbose")
      sopt.verbose = true;
    else if (a == "--delay")
      good = number(value(), 0, 600000, n), sopt.faults.delayMs = static_cast<int>(n);
    else if (a == "--silent")
      sopt.faults.silent = true;
    else if (a == "--drop")
      sopt.faults.drop = true;
    else if (a == "--garbage")
      sopt.faults.garbage = true;
    else if (a == "--no-nul")
      sopt.faults.noNul = true;
    else if (a == "--reply-bytes")
      good = number(value(), 0, sim::kMaxReplyBytes, n), sopt.faults.replyBytes = n;
    else if (a == "--fail")
      sopt.faults.fail = value();
    else if (a == "--fail-text")
      sopt.faults.failText = value();
    else if (a == "--firmware-reply")
      sopt.faults.firmwareReply = value();
    else if (a == "--only")
      sopt.faults.only = value();
    else if (a == "-h" || a == "--help") {
      std::cout << usage;
      return 0;
    } else {
      std::cerr << "quilmo-sim: unknown flag " << a << "\n" << usage;
      return 2;
    }
    // The branches above store the converted value before it is judged; leaving here keeps a value
    // that failed its check from reaching the house or the server.
    if (!good) {
      std::cerr << "quilmo-sim: bad value for " << a << "\n" << usage;
      return 2;
    }
  }

  std::string host, port;
  if (!splitListen(listen, host, port)) {
    std::cerr << "quilmo-sim: --listen wants HOST:PORT, not " << listen << "\n";
    return 2;
  }

  // The hint of 1 tells Asio that a single thread runs this context. The House has no lock and
  // relies on that.
  boost::asio::io_context io(1);
  // Declared before the server, which is given a reference to io and house: locals are destroyed
  // in reverse order, so both outlive it.
  sim::House house = sim::MakeHouse(opt);
  sim::Server server(io, house, sopt);
  if (std::string err = server.Listen(host, port); !err.empty()) {
    std::cerr << "quilmo-sim: cannot listen on " << listen << ": " << err << "\n";
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping the context makes io.run() below return, so main ends normally and its locals are
  // destroyed.
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  // Without this, writing to a connection the client has closed could kill the process; ignored,
  // the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  server.Start();

  // The address is asked back from the server because port 0 lets the system choose, and the line
  // printed must name the real port.
  const auto ep = server.Local();
  const std::string addr =
      ep.address().is_v6() ? "[" + ep.address().to_string() + "]" : ep.address().to_string();
  // std::endl flushes, so a program that reads this line through a pipe gets it before io.run()
  // blocks. IPv6 addresses are bracketed to set them apart from the port.
  std::cout << "quilmo-sim: listening on " << addr << ":" << ep.port() << " (" << opt.zones << " zones, seed "
            << opt.seed << ")" << std::endl;
  io.run();
  return 0;
}
