#pragma once
// What the dashboard makes of its page's files when it starts:
// - the page's style sheets as one ("css/page.css", in the page's order), so that a
//   first visit asks for one file instead of several, each a round trip on a slow
//   link; the sheets stay at their own addresses too;
// - addresses that name the files' contents ("/v/<version>/js/main.js"), so that a
//   browser may keep them for good: a repeat visit then asks for the page alone,
//   and a new build is new addresses.
// index.html is rewritten to name both. The files stay small and apart in the
// source, and a page served as it is written still works.

#include <string>
#include <string_view>

#include "embed/embed.hpp"

namespace server {

// The folders whose files the page names by versioned address.
inline constexpr std::string_view kVersionedFolders[] = {"css", "fonts", "js"};
// The one style sheet made of the page's own.
inline constexpr std::string_view kPageSheet = "css/page.css";

struct PageFiles {
  std::string Version;  // 16 hex digits naming the contents of every file but the page
  embed::Tree Files;    // the files, with the page sheet and the rewritten index.html
};

PageFiles PreparePage(const embed::Tree& files);

}  // namespace server
