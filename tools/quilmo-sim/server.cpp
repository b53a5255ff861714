// Connection handling of the simulator, as Asio coroutines on one thread.

#include "server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <iostream>

#include "commands.hpp"
#include "common/msgfmt.hpp"

namespace sim {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// Accepts connections and answers one command on each before letting the socket go. Listen must
// succeed before Start, which launches an accept loop that starts one Session::run per socket. A
// session reads its command, offers it to Control, and otherwise applies the faults around the
// reply from Handle. The sessions share the server's house, faults and traffic counts without
// locks, since they all run on the one thread of the io_context; a co_await still lets another
// session change them.
constexpr std::size_t maxCommand = 1 << 20;
constexpr auto readLimit = std::chrono::seconds(30);    // a client that sends nothing
constexpr auto silentLimit = std::chrono::minutes(10);  // a silent hub holds on this long

// Closes the socket when the timer runs out, ending whatever waits on it.
void arm(net::steady_timer& timer, std::shared_ptr<tcp::socket> sock, net::steady_timer::duration d) {
  // Setting a new time cancels the earlier wait, whose handler then gets an error and leaves the
  // socket alone. Arming again therefore replaces the limit.
  timer.expires_after(d);
  timer.async_wait([sock](const error_code& ec) {
    if (!ec) {
      error_code ignored;
      sock->close(ignored);
    }
  });
}

// Reads up to and including the first NUL (or to the end of the stream).
net::awaitable<std::optional<std::string>> readCommand(tcp::socket& sock) {
  std::string got;
  char buf[4096];
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await sock.async_read_some(net::buffer(buf), net::redirect_error(net::use_awaitable, ec));
    const char* nul = static_cast<const char*>(std::memchr(buf, 0, n));
    if (nul) {
      // Bytes after the NUL are dropped, as a connection carries one command.
      got.append(buf, static_cast<std::size_t>(nul - buf));
      co_return got;
    }
    got.append(buf, n);
    // A client may end its stream in place of sending a NUL; what came before counts as the
    // command. Nothing at all means no command, and the session ends without a reply.
    if (ec) co_return got.empty() ? std::nullopt : std::optional<std::string>(got);
    if (got.size() > maxCommand) co_return std::nullopt;
  }
}

}  // namespace

struct Server::Session {
  static net::awaitable<void> run(Server& srv, std::shared_ptr<tcp::socket> sock) {
    net::steady_timer timer(srv.io_);
    arm(timer, sock, readLimit);
    auto text = co_await readCommand(*sock);
    if (!text) co_return;

    const auto parsed = jsonc::Parse(*text);
    const std::string name = parsed ? CommandName(*parsed) : "";
    std::string reply;
    // Control comes before the counting and the faults, so a silent or dropping simulator can
    // still be told to behave again. Text that does not parse arrives with an empty name.
    if (auto control = Control(name, parsed ? parsed->begin().value() : Json(), srv.house_, srv.opt_.faults,
                               srv.traffic_)) {
      reply = jsonc::Write(*control);
    } else {
      Traffic& t = srv.traffic_;
      t.Record(*text);
      // The session is counted before the comparison, so two commands in progress at once make the
      // peak 2.
      t.maxOpen = std::max(t.maxOpen, ++t.open);
      // Takes the session off the count on every way out, including the early co_returns and
      // exceptions; without it open would only grow.
      struct Closing {
        Traffic& t;
        ~Closing() { --t.open; }
      } closing{t};
      Faults f = srv.opt_.faults;  // as they were when the command came
      // fail and firmwareReply stay as they are, since they match on the command name themselves.
      if (!f.only.empty() && f.only != name)
        f.delayMs = 0, f.replyBytes = 0, f.silent = f.drop = f.garbage = f.noNul = false;
      if (srv.opt_.verbose) std::cerr << "> " << msgfmt::Clip(*text, 300) << "\n";

      if (f.drop) co_return;
      if (f.silent) {
        // Swaps the short read limit for the long one; the loop then throws away whatever arrives
        // until the client hangs up or the timer closes the socket.
        arm(timer, sock, silentLimit);
        char c[256];
        error_code ec;
        while (!ec)
          co_await sock->async_read_some(net::buffer(c), net::redirect_error(net::use_awaitable, ec));
        co_return;
      }
      if (f.delayMs > 0) {
        // A delay may be as long as 600 seconds, and the 30 second read limit would close the
        // socket in the middle of it.
        timer.cancel();
        net::steady_timer wait(srv.io_, std::chrono::milliseconds(f.delayMs));
        error_code ec;
        co_await wait.async_wait(net::redirect_error(net::use_awaitable, ec));
        if (!sock->is_open()) co_return;
      }
      // The first match wins: garbage, then fail, then the firmware text, then bad JSON. Only the
      // last branch calls Handle, so a command that is made to fail does not change the house.
      if (f.garbage) {
        reply = "<html><body>503 Service Unavailable</body></html>";
      } else if (!f.fail.empty() && (f.fail == "*" || f.fail == name)) {
        Json e = Json::object();
        e["error"] = f.failText;
        reply = jsonc::Write(e);
      } else if (name == "FIRMWARE" && !f.firmwareReply.empty()) {
        reply = f.firmwareReply;
      } else if (!parsed) {
        reply = R"({"error":"invalid JSON"})";
      } else {
        reply = jsonc::Write(Handle(srv.house_, *parsed));
      }
      // Padding comes before the NUL, so the terminator is not part of the length asked for.
      reply = Pad(std::move(reply), f.replyBytes);
      if (srv.opt_.verbose) std::cerr << "< " << msgfmt::Clip(reply, 300) << "\n";
      if (!f.noNul) reply.push_back('\0');
      // A client that never reads its reply would otherwise keep the session open, above all with
      // a large padded one.
      arm(timer, sock, readLimit);
      error_code ec;
      co_await net::async_write(*sock, net::buffer(reply), net::redirect_error(net::use_awaitable, ec));
      co_return;
    }
    reply.push_back('\0');
    error_code ec;
    co_await net::async_write(*sock, net::buffer(reply), net::redirect_error(net::use_awaitable, ec));
  }
};

Server::Server(net::io_context& io, House& house, ServerOptions opt)
    : io_(io), house_(house), opt_(std::move(opt)), acceptor_(io) {}

// Tries the resolved addresses in turn and stops at the first that can be bound and listened on.
// An empty text means success, otherwise it is the message of the last failure.
std::string Server::Listen(const std::string& host, const std::string& port) {
  error_code ec;
  tcp::resolver resolver(io_);
  auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) return ec.message();
  for (const auto& r : results) {
    acceptor_.open(r.endpoint().protocol(), ec);
    if (ec) continue;
    acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    acceptor_.bind(r.endpoint(), ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (!ec) return "";
    // Closing gets its own error code so that ec still holds the reason for the failure.
    error_code ignored;
    acceptor_.close(ignored);
  }
  return ec ? ec.message() : "no address";
}

tcp::endpoint Server::Local() const {
  error_code ec;
  return acceptor_.local_endpoint(ec);
}

// Only queues the accept loop; nothing is accepted here until the io_context runs.
void Server::Start() {
  net::co_spawn(
      io_,
      [this]() -> net::awaitable<void> {
        for (;;) {
          error_code ec;
          tcp::socket s = co_await acceptor_.async_accept(net::redirect_error(net::use_awaitable, ec));
          if (ec == net::error::operation_aborted || !acceptor_.is_open()) co_return;
          if (ec) {  // e.g. out of descriptors: wait a little, then try again
            net::steady_timer pause(io_, std::chrono::milliseconds(100));
            co_await pause.async_wait(net::redirect_error(net::use_awaitable, ec));
            continue;
          }
          auto sock = std::make_shared<tcp::socket>(std::move(s));
          // An exception ends just its own session: it is printed here and the accept loop carries
          // on.
          net::co_spawn(io_, Session::run(*this, sock), [](std::exception_ptr e) {
            if (!e) return;
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& x) {
              std::cerr << "quilmo-sim: session: " << x.what() << "\n";
            }
          });
        }
      },
      net::detached);
}

}  // namespace sim
