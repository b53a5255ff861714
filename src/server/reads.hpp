#pragma once
// The read endpoints besides the status: zone details and temperature log (from
// the hub, on the hub thread), and the command log, host report, configuration,
// hub search state and history (from memory, so they answer at once even while the
// hub hangs).

#include <memory>

#include "server/options.hpp"
#include "server/route.hpp"

namespace server {

class HistoryBlocks;

class Reads {
 public:
  explicit Reads(std::shared_ptr<const Options> opt);

  Routes routes();

  void serveZone(const httpd::Request& r, httpd::Response& w) const;
  void serveTemplog(const httpd::Request& r, httpd::Response& w) const;
  void serveLog(const httpd::Request& r, httpd::Response& w) const;
  void serveHost(const httpd::Request& r, httpd::Response& w) const;
  void serveConfig(const httpd::Request& r, httpd::Response& w) const;
  void serveHub(const httpd::Request& r, httpd::Response& w) const;
  // Sent a piece at a time straight from the store; a long answer to a client that
  // takes gzip reuses the kept compressed blocks.
  void serveHistory(const httpd::Request& r, httpd::Response& w) const;

 private:
  const std::shared_ptr<const Options> opt_;
  // The compressed blocks of past history that gzip answers to /api/history share.
  const std::shared_ptr<HistoryBlocks> historyBlocks_;
};

}  // namespace server
