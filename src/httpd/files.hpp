#pragma once
// Serving the built-in files.

#include <string>
#include <string_view>

#include "embed/embed.hpp"
#include "httpd/message.hpp"

namespace httpd {

// The Content-Type for a file name by its extension (letter case ignored);
// "application/octet-stream" for an unknown one.
std::string_view contentType(std::string_view name);

// A handler that serves the files of tree for GET and HEAD. The request path,
// less prefix (which ends in '/'), names a file below the tree's root; a folder
// path serves that folder's index.html. Paths ending in "/index.html" are
// redirected to their folder, folders without a trailing slash to the path with
// one, and files with a trailing slash to the path without. A missing file is a
// plain-text 404. Single byte ranges are honoured (206, or 416 when none
// overlaps the file), from the identity form. File bodies are sent from the tree
// without copying.
//
// A file with compressed forms is sent in the one chooseCoding picks for the
// request's Accept-Encoding, with "Vary: Accept-Encoding" on every answer; when the
// client refuses every coding, identity included, the answer is a plain 406 (the
// header is honoured rather than ignored). A file with a tag has an ETag, distinct
// per encoding ("<tag>", "<tag>-gz", "<tag>-br"); an If-None-Match that matches it
// (weakly) is answered 304 without a body, and an If-Range that matches it exactly
// lets the range through (any other If-Range gets the whole file). A PNG address
// with AVIF or WebP forms beside it ("x.png", "x.avif", "x.webp") is answered with
// the AVIF form when Accept names image/avif, else the WebP form when it names
// image/webp, else the PNG, with "Vary: Accept".
// The handler's own error answers drop any "Cache-Control" set before it (by
// a wrapping handler), so that a missing file is not remembered by caches.
Handler FileServer(embed::Tree tree, std::string prefix = "/");

}  // namespace httpd
