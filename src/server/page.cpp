#include "server/page.hpp"

#include <utility>

#include "httpd/files.hpp"
#include "server/page_files.hpp"
#include "server/phone.hpp"
#include "server/respond.hpp"

namespace server {

namespace {

// A file server that found nothing answered no route: the request is counted under
// route "none" instead of the catch-all pattern (bounded either way, but a missed
// file is not a page served).
httpd::Handler unroutedWhenMissing(httpd::Handler files) {
  return [files = std::move(files)](const httpd::Request& r, httpd::Response& w) {
    files(r, w);
    if (w.Status == 404) w.Route = {};
  };
}

}  // namespace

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
      {"GET /img/",
       cacheHeader("public, max-age=86400", unroutedWhenMissing(httpd::FileServer(opt_->Img, "/img/")))},
      {"GET /v/",
       cacheHeader("public, max-age=31536000, immutable",
                   unroutedWhenMissing(httpd::FileServer(page.Files, "/v/" + page.Version + "/")))},
      {"GET /", cacheHeader("no-cache", unroutedWhenMissing(httpd::FileServer(std::move(page.Files), "/")))},
  };
}

}  // namespace server
