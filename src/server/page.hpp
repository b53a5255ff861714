#pragma once
// The page and its files: the front end (index.html and the files it names by
// versioned address), the photographs, and the phone link (/phone, /qr.png,
// /api/addresses). All answered from memory.

#include <memory>

#include "server/options.hpp"
#include "server/route.hpp"

namespace server {

class Page {
 public:
  explicit Page(std::shared_ptr<const Options> opt);

  Routes routes();

 private:
  const std::shared_ptr<const Options> opt_;
};

}  // namespace server
