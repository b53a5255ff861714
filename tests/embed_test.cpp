/*
 * Checks the files built into the program against the source tree, their compressed copies against
 * the plain data, and the lookup rules on small trees made by hand. The tests on real content
 * start from embed::Root(): List gives the paths, Find gives a file's data, tag and compressed
 * forms, and Open gives the data alone. Gzip copies are decoded by a shared helper and brotli
 * copies by a local one. The remaining tests fix how paths match and how Sub cuts out a folder.
 */
#include "embed/embed.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/gunzip.hpp"

namespace {

// Reads in binary mode so that no line ending is translated, which would break a byte comparison.
// A file that can't be opened reads as an empty string and shows up as a mismatch.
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

// Decodes in passes of up to 16 KiB, appending only the part of the buffer that was filled. An
// output of 20000 bytes takes 16384 in the first full pass and 3616 after it.
std::string unbrotli(std::string_view in) {
  std::string out;
  auto* d = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t availIn = in.size();
  auto* next = reinterpret_cast<const uint8_t*>(in.data());
  // Starting with this value makes the loop run at least once. A truncated stream ends the loop by
  // asking for more input, and the success check below then fails.
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t buf[16384];
    size_t availOut = sizeof buf;
    uint8_t* outp = buf;
    rc = BrotliDecoderDecompressStream(d, &availIn, &next, &availOut, &outp, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - availOut);
  }
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS);
  // Bytes left over would mean that something follows the end of the brotli stream.
  EXPECT_EQ(availIn, 0u);
  BrotliDecoderDestroyInstance(d);
  return out;
}

bool isText(std::string_view path) {
  for (std::string_view ext : {".html", ".css", ".js", ".svg", ".json", ".webmanifest", ".txt"})
    if (path.ends_with(ext)) return true;
  return false;
}

// Every compressed form decodes to exactly its file, is smaller, and exists for
// text that compresses well; every file has a tag, and different contents have
// different tags.
TEST(EmbedTest, CompressedFormsDecodeToTheFiles) {
  const embed::Tree& root = embed::Root();
  std::map<std::string_view, std::string_view> byTag;
  for (const auto& path : root.List()) {
    SCOPED_TRACE(path);
    const embed::Tree::File* f = root.Find(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tag.size(), 16u);
    EXPECT_EQ(f->tag.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    // emplace keeps the first entry when a tag repeats, so the data already stored can be compared
    // with this file's. Two paths may share a tag only if their contents are equal.
    auto [it, fresh] = byTag.emplace(f->tag, f->data);
    if (!fresh) {
      EXPECT_EQ(it->second, f->data);
    }
    if (!isText(path)) {
      EXPECT_TRUE(f->gzip.empty());
      EXPECT_TRUE(f->brotli.empty());
      continue;
    }
    // Up to 2048 bytes a compressed form is optional, but one that exists is still checked below.
    if (f->data.size() > 2048) {
      EXPECT_FALSE(f->gzip.empty());
      EXPECT_FALSE(f->brotli.empty());
    }
    if (!f->gzip.empty()) {
      EXPECT_LT(f->gzip.size(), f->data.size());
      // A failed decode becomes a text that won't equal the file, so it is reported as an ordinary
      // mismatch.
      EXPECT_EQ(testsupport::GunzipWhole(f->gzip).value_or("(corrupt)"), f->data);
    }
    if (!f->brotli.empty()) {
      EXPECT_LT(f->brotli.size(), f->data.size());
      EXPECT_EQ(unbrotli(f->brotli), f->data);
    }
  }
}

TEST(EmbedTest, HiddenFilesAreLeftOut) {
  for (const auto& path : embed::Root().List()) {
    // "/." finds a hidden file or folder at any depth below the top; the check on the first
    // character covers the top level itself.
    EXPECT_EQ(path.find("/."), std::string::npos) << path;
    EXPECT_NE(path.front(), '.') << path;
  }
}

TEST(EmbedTest, LookupAndFolders) {
  // A named static array gives the data a known address, which the last check compares to prove
  // that nothing was copied.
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
  // Paths match whole and as written: "icon" is only the beginning of a folder name, and leading
  // or trailing slashes and ".." are not tidied up. Both "" and "." mean the top folder.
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
  // publicity.txt starts with the same letters as the folder but is not inside it, so it must not
  // appear in the result.
  embed::Tree pub = t.Sub("public");
  EXPECT_EQ(pub.List(), (std::vector<std::string>{"icons/x.svg", "index.html"}));
  EXPECT_TRUE(pub.IsDir("icons"));
  EXPECT_EQ(pub.Open("index.html").value_or(""), "i");
  EXPECT_EQ(t.Sub("img").Open("a b.png").value_or(""), "png");
  EXPECT_TRUE(t.Sub("nothing").List().empty());
  EXPECT_EQ(t.Sub(".").List(), t.List());
}

}  // namespace
