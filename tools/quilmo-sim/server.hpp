#pragma once
// The simulator's TCP side: one command per connection, read up to its NUL byte,
// answered (or faulted) and closed, like the real hub. Everything runs on the one
// thread of the io_context, which also owns the house.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "faults.hpp"
#include "house.hpp"

namespace sim {

struct ServerOptions {
  Faults faults;
  bool verbose = false;  // each command and reply on standard error
};

class Server {
 public:
  Server(boost::asio::io_context& io, House& house, ServerOptions opt);
  // Binds and listens; an error text on failure.
  std::string Listen(const std::string& host, const std::string& port);
  boost::asio::ip::tcp::endpoint Local() const;
  // Starts accepting; returns at once.
  void Start();

 private:
  struct Session;
  boost::asio::io_context& io_;
  House& house_;
  ServerOptions opt_;
  Traffic traffic_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace sim
