#include "server/page.hpp"

#include <utility>

#include "httpd/files.hpp"
#include "server/page_files.hpp"
#include "server/phone.hpp"
#include "server/respond.hpp"

namespace server {

Page::Page(std::shared_ptr<const Options> opt) : opt_(std::move(opt)) {}

Routes Page::routes() {
  // The page is asked for afresh each time; the files it names by versioned address
  // are kept for a year, as their address changes with them. Another version's
  // address is not found: an open page from before an upgrade reloads.
  PageFiles page = PreparePage(opt_->Public);
  return {
      {"GET /qr.png", serveQR},
      {"GET /api/addresses", [this](const httpd::Request&, httpd::Response& w) { serveAddresses(*opt_, w); }},
      {"GET /phone", [this](const httpd::Request&, httpd::Response& w) { servePhone(*opt_, w); }},
      {"GET /img/", cacheHeader("public, max-age=86400", httpd::FileServer(opt_->Img, "/img/"))},
      {"GET /v/", cacheHeader("public, max-age=31536000, immutable",
                              httpd::FileServer(page.Files, "/v/" + page.Version + "/"))},
      {"GET /", cacheHeader("no-cache", httpd::FileServer(std::move(page.Files), "/"))},
  };
}

}  // namespace server
