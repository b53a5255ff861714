/*
 * Checks how the server prepares its index page and the files it links to: links rewritten to
 * addresses that carry a version, and style sheets joined into one. The tests build a small
 * embedded tree with files(), then either send requests through a whole server with get() or call
 * server::PreparePage and look at the returned tree and Version. The first test reads the version
 * out of the served page and builds its later addresses from it, so no expected value depends on a
 * fixed hash.
 */
#include "server/page_files.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "server/server.hpp"
#include "support/gunzip.hpp"
#include "support/server_request.hpp"

namespace {

using servertest::request;

// Has a line for each case the rewriting must tell apart. The icon link and the text that mentions
// /js/main.js have to come out unchanged, the sheet with extra attributes keeps a link of its own,
// the two plain sheets become one link, and the preload and the script get versioned addresses.
constexpr std::string_view kPage =
    "<!doctype html>\n"
    "    <link rel=\"icon\" href=\"/icons/i.svg\" />\n"
    "    <link rel=\"stylesheet\" href=\"/fonts/f.css\" media=\"not all\" id=\"fonts\" />\n"
    "    <link rel=\"stylesheet\" href=\"/css/a.css\" />\n"
    "    <link rel=\"stylesheet\" href=\"/css/b.css\" />\n"
    "    <link rel=\"modulepreload\" href=\"/js/main.js\" />\n"
    "    <script type=\"module\" src=\"/js/main.js\"></script>\n"
    "<p>Open /js/main.js</p>\n";

// The paths are the same in all trees; only the page and css/a.css vary, so a test can change one
// input and hold the rest equal. The last value given for index.html returns in the first test as
// an ETag the served page must not carry.
embed::Tree files(std::string_view page, std::string_view css) {
  return embed::Tree({{"index.html", page, {}, {}, "1111111111111111"},
                      {"css/a.css", css},
                      {"css/b.css", "p{margin:0}\n"},
                      {"fonts/f.css", "@font-face{}"},
                      {"js/main.js", "import \"./b.js\";"},
                      {"js/b.js", "export {};"},
                      {"icons/i.svg", "<svg/>"}});
}

// An empty encoding or etag means that header is not sent at all, which is not the same request as
// one with an empty header.
httpd::Response get(server::Server& s, std::string path, std::string encoding = "", std::string etag = "") {
  auto r = request("GET", std::move(path));
  if (!encoding.empty()) r.Header.Set("Accept-Encoding", encoding);
  if (!etag.empty()) r.Header.Set("If-None-Match", etag);
  httpd::Response w;
  s.ServeHTTP(r, w);
  return w;
}

TEST(PageFilesTest, ThePageNamesOneSheetAndItsFilesByAddressesKeptForAYear) {
  server::Options opt;
  opt.Public = files(kPage, "body{}");
  auto srv = server::New(std::move(opt));

  const httpd::Response page = get(*srv, "/");
  ASSERT_EQ(page.Status, 200);
  EXPECT_EQ(page.Header.Get("Cache-Control"), "no-cache");
  std::smatch m;
  // The match results hold iterators into the searched string, so the body is copied into a named
  // string that outlives m.
  const std::string body(page.Body());
  ASSERT_TRUE(std::regex_search(body, m, std::regex("src=\"/v/([0-9a-f]{16})/js/main.js\"")));
  const std::string v = "/v/" + m[1].str() + "/";
  // Comparing the whole page also pins order and spacing: the joined sheet stands where the two
  // plain links were, after the fonts link.
  EXPECT_EQ(body,
            "<!doctype html>\n"
            "    <link rel=\"icon\" href=\"/icons/i.svg\" />\n"
            "    <link rel=\"stylesheet\" href=\"" +
                v +
                "fonts/f.css\" media=\"not all\" id=\"fonts\" />\n"
                "    <link rel=\"stylesheet\" href=\"" +
                v +
                "css/page.css\" />\n"
                "    <link rel=\"modulepreload\" href=\"" +
                v +
                "js/main.js\" />\n"
                "    <script type=\"module\" src=\"" +
                v +
                "js/main.js\"></script>\n"
                "<p>Open /js/main.js</p>\n");

  // The joined sheet is a.css followed by b.css in link order. As "body{}" has no newline at its
  // end, one is put between them, giving "body{}\np{margin:0}\n".
  struct Case {
    std::string path;
    int status;
    std::string cache;  // Cache-Control
    std::string body;
  } cases[] = {
      {v + "css/page.css", 200, "public, max-age=31536000, immutable", "body{}\np{margin:0}\n"},
      {v + "js/main.js", 200, "public, max-age=31536000, immutable", "import \"./b.js\";"},
      {v + "js/b.js", 200, "public, max-age=31536000, immutable", "export {};"},
      {v + "fonts/f.css", 200, "public, max-age=31536000, immutable", "@font-face{}"},
      // The addresses of before stay, revalidated as ever.
      {"/js/main.js", 200, "no-cache", "import \"./b.js\";"},
      {"/css/a.css", 200, "no-cache", "body{}"},
      // Another build's address, or no file: not found, and nothing kept.
      {"/v/0123456789abcdef/js/main.js", 404, "", ""},
      {"/v/js/main.js", 404, "", ""},
      {v + "js/none.js", 404, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const httpd::Response w = get(*srv, c.path);
    EXPECT_EQ(w.Status, c.status);
    EXPECT_EQ(w.Header.Get("Cache-Control"), c.cache);
    if (c.status == 200) {
      EXPECT_EQ(w.Body(), c.body);
    }
  }

  // The rewritten page has a validator and a gzip form of its own.
  const std::string etag(page.Header.Get("ETag"));
  EXPECT_FALSE(etag.empty());
  // The tag given in the tree belongs to the page before its links were rewritten. Sending it with
  // the new text would let a browser holding the old page get a 304 and keep the old links.
  EXPECT_NE(etag, "\"1111111111111111\"");
  EXPECT_EQ(get(*srv, "/", "", etag).Status, 304);
  // The client names br first, yet the answer has to be gzip.
  const httpd::Response packed = get(*srv, "/", "br, gzip");
  EXPECT_EQ(packed.Header.Get("Content-Encoding"), "gzip");
  std::string unpacked;
  testsupport::Gunzip gz;
  EXPECT_TRUE(gz.Feed(packed.Body(), unpacked));
  // Unpacking must give the rewritten page; a gzip form made from the text before rewriting would
  // fail here.
  EXPECT_EQ(unpacked, body);
}

// Works on PreparePage directly, without a server. Joining shows in two places that must agree: a
// page sheet in the returned tree and a link to it in the page.
TEST(PageFilesTest, OnlyWholeLinksToSheetsThatExistAreJoined) {
  struct Case {
    const char* what;
    std::string page;
    bool joined;  // a page sheet was made
  } cases[] = {
      {"one sheet: nothing to join", "<link rel=\"stylesheet\" href=\"/css/a.css\" />\n", false},
      {"a missing sheet is left linked",
       "<link rel=\"stylesheet\" href=\"/css/a.css\" />\n<link rel=\"stylesheet\" href=\"/css/x.css\" />\n",
       false},
      {"a link with more on its line is left alone",
       "<link rel=\"stylesheet\" href=\"/css/a.css\" /><p>\n<link rel=\"stylesheet\" href=\"/css/b.css\" "
       "/>\n",
       false},
      {"two sheets",
       "<link rel=\"stylesheet\" href=\"/css/a.css\" />\n<link rel=\"stylesheet\" href=\"/css/b.css\" />\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const server::PageFiles p = server::PreparePage(files(c.page, "body{}"));
    EXPECT_EQ(p.Files.Find(server::kPageSheet) != nullptr, c.joined);
    // Every sheet stays linked: by itself, or (joined) through the page sheet alone.
    const std::string page(p.Files.Find("index.html")->data);
    EXPECT_EQ(page.find("/css/page.css") != std::string::npos, c.joined);
    // A sheet the case's page never named is skipped, while x.css is named but absent from the
    // tree and must stay linked. The search starts at "/css/", so it matches a plain address as
    // well as a versioned one.
    for (const char* sheet : {"a.css", "b.css", "x.css"}) {
      if (c.page.find(sheet) == std::string::npos) continue;
      EXPECT_EQ(page.find(std::string("/css/") + sheet) != std::string::npos, !c.joined) << sheet;
    }
  }
}

// The second page links no style sheet at all and still has to give the base version, so the
// version cannot depend on which links the page holds.
TEST(PageFilesTest, TheVersionChangesWithEveryFileButThePage) {
  const std::string base = server::PreparePage(files(kPage, "body{}")).Version;
  struct Case {
    const char* what;
    embed::Tree tree;
    bool same;
  } cases[] = {
      {"the same files again", files(kPage, "body{}"), true},
      {"another page", files("<!doctype html><script src=\"/js/main.js\"></script>", "body{}"), true},
      {"another style sheet", files(kPage, "body{color:red}"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(server::PreparePage(c.tree).Version == base, c.same);
  }
}

}  // namespace
