#include "embed/embed.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string readSource(const std::string& rel) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/../" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The built-in files must be byte for byte the files of the source tree: a wrong
// offset or length in the generated table would cut or shift them.
TEST(EmbedTest, RootHoldsTheSourceFilesUnchanged) {
  const embed::Tree& root = embed::Root();
  for (const char* path : {"public/index.html", "public/app.css", "public/app.js", "public/site.webmanifest",
                           "public/icons/icon.svg"}) {
    SCOPED_TRACE(path);
    auto data = root.Open(path);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(*data, readSource(path));
  }
}

TEST(EmbedTest, HiddenFilesAreLeftOut) {
  for (const auto& path : embed::Root().List()) {
    EXPECT_EQ(path.find("/."), std::string::npos) << path;
    EXPECT_NE(path.front(), '.') << path;
  }
}

TEST(EmbedTest, LookupAndFolders) {
  static const char kIndex[] = "<p>index</p>";
  embed::Tree t({{"index.html", kIndex}, {"icons/a.svg", "<svg/>"}, {"icons/b/c.png", "png"}});

  struct Case {
    const char* path;
    bool file;
    bool dir;
  } cases[] = {
      {"index.html", true, false},
      {"icons/a.svg", true, false},
      {"icons", false, true},
      {"icons/b", false, true},
      {"", false, true},
      {".", false, true},
      {"icon", false, false},
      {"icons/", false, false},
      {"/index.html", false, false},
      {"../index.html", false, false},
      {"missing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(t.Open(c.path).has_value(), c.file);
    EXPECT_EQ(t.IsDir(c.path), c.dir);
  }
  // Data is handed out without copying.
  EXPECT_EQ(t.Open("index.html")->data(), kIndex);
}

TEST(EmbedTest, SubReRootsTheTree) {
  embed::Tree t({{"public/index.html", "i"},
                 {"public/icons/x.svg", "x"},
                 {"publicity.txt", "p"},
                 {"img/a b.png", "png"}});
  embed::Tree pub = t.Sub("public");
  EXPECT_EQ(pub.List(), (std::vector<std::string>{"icons/x.svg", "index.html"}));
  EXPECT_TRUE(pub.IsDir("icons"));
  EXPECT_EQ(pub.Open("index.html").value_or(""), "i");
  EXPECT_EQ(t.Sub("img").Open("a b.png").value_or(""), "png");
  EXPECT_TRUE(t.Sub("nothing").List().empty());
  EXPECT_EQ(t.Sub(".").List(), t.List());
}

}  // namespace
