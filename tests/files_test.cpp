// The file handler over the built-in front end: which encoding each Accept-Encoding
// gets, validators and If-None-Match, byte ranges beside compressed forms, and
// photographs chosen by Accept.

#include "httpd/files.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "embed/embed.hpp"

namespace {

// The tree is a function-local static, built on the first call and shared by the tests after that,
// so the returned reference stays good for the rest of the run.
const embed::Tree& publicTree() {
  static const embed::Tree t = embed::Root().Sub("public");
  return t;
}

// Calls the handler directly with a hand-built GET, so no socket or request parser is involved.
// The path therefore reaches the handler exactly as written, spaces included. The prefix goes to
// FileServer and has to fit the tree: "/" for the public files, "/img/" for the photographs.
httpd::Response get(const embed::Tree& tree, std::string path,
                    std::initializer_list<std::pair<const char*, std::string>> headers = {},
                    std::string prefix = "/") {
  httpd::Request r;
  r.Method = "GET";
  // Assignment runs from right to left: Target takes over the string, then Path copies it, so both
  // hold the same text.
  r.Path = r.Target = std::move(path);
  for (const auto& [name, value] : headers) r.Header.Set(name, value);
  httpd::Response w;
  httpd::FileServer(tree, std::move(prefix))(r, w);
  return w;
}

// app.js is large enough that both compressed forms are kept.
TEST(FilesEncoding, AcceptEncodingChoosesTheForm) {
  // An encoding's own entry outranks the wildcard: "*;q=0" also rules out identity and gives 406,
  // while "*;q=0, identity" brings it back. Identity stays allowed when nothing mentions it, so
  // "gzip;q=0" still gets 200. On equal weights br wins over gzip.
  struct Case {
    const char* acceptEncoding;  // nullptr: no such header
    const char* expected;        // Content-Encoding; "" for identity, "406" for refused
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {"gzip", "gzip"},
      {"br", "br"},
      {"identity", ""},
      {"gzip, br", "br"},
      {"br;q=0, gzip", "gzip"},
      {"gzip;q=0", ""},
      {"gzip;q=0.5, br;q=0.4", "gzip"},
      {"gzip;q=0.5, identity", ""},  // a higher weight beats the order of preference
      {"gzip;q=1.0, br;q=1", "br"},
      {"*", "br"},
      {"*;q=0", "406"},
      {"*;q=0, identity", ""},
      {"*;q=0, gzip", "gzip"},
      {"identity;q=0", "406"},
      {"identity;q=0, gzip", "gzip"},
      {"identity;q=0, *;q=0", "406"},
      {"identity;q=0, *", "br"},
      {"  GZIP ;  Q=0.8 ,BR ; q=0", "gzip"},
      {"x-gzip", "gzip"},
      {"compress, deflate", ""},
      {"br;q=2, gzip", "gzip"},  // a malformed weight drops its element
      {"br;q=0.0001, gzip", "gzip"},
      {",, gzip ,", "gzip"},
  };
  // Read straight from the tree, so the expected bytes do not depend on the handler under test.
  const std::string identity(*publicTree().Open("app.js"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acceptEncoding ? c.acceptEncoding : "(absent)");
    // An absent header and an empty one are different requests, so nullptr must take the branch
    // that sets no header at all.
    httpd::Response w = c.acceptEncoding
                            ? get(publicTree(), "/app.js", {{"Accept-Encoding", c.acceptEncoding}})
                            : get(publicTree(), "/app.js");
    // Every answer of a file with compressed forms says that it depends on the header.
    EXPECT_EQ(w.Header.Get("Vary"), "Accept-Encoding");
    // The string_view compares characters; a plain == between the two pointers would compare
    // addresses.
    if (std::string_view(c.expected) == "406") {
      EXPECT_EQ(w.Status, 406);
      continue;
    }
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Header.Get("Content-Encoding"), c.expected);
    EXPECT_EQ(w.Header.Get("Content-Type"), "text/javascript; charset=utf-8");
    if (*c.expected == '\0') {
      EXPECT_EQ(w.Body(), identity);
    } else {
      EXPECT_LT(w.Body().size(), identity.size());
    }
  }
}

TEST(FilesEncoding, EachEncodingHasItsOwnStrongValidator) {
  std::set<std::string> tags;
  for (const char* ae : {"identity", "gzip", "br"}) {
    auto w = get(publicTree(), "/app.js", {{"Accept-Encoding", ae}});
    std::string tag(w.Header.Get("ETag"));
    // The parentheses make " " + tag a std::string first; without them the line would add two char
    // pointers, which does not compile.
    SCOPED_TRACE(ae + (" " + tag));
    EXPECT_GT(tag.size(), 2u);
    // A leading quote also rules out a weak tag, which would start with W/.
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    // insert reports false in second when the tag is already in the set, so two encodings sharing
    // a validator fail here.
    EXPECT_TRUE(tags.insert(tag).second);
  }
}

TEST(FilesValidators, IfNoneMatch) {
  const auto first = get(publicTree(), "/app.js", {{"Accept-Encoding", "gzip"}});
  const std::string tag(first.Header.Get("ETag"));
  // Stops here on an empty tag, because the tag.substr(1, ...) in the table would throw.
  ASSERT_FALSE(tag.empty());
  const std::string weak = "W/" + tag;
  // Puts an x before the closing quote, so "abc" becomes "abcx": still well formed, and different
  // only at its end, which a comparison of prefixes would miss.
  const std::string other = tag.substr(0, tag.size() - 1) + "x\"";
  struct Case {
    std::string ifNoneMatch;
    const char* acceptEncoding;
    int status;
  } cases[] = {
      {tag, "gzip", 304},
      {weak, "gzip", 304},  // If-None-Match compares weakly
      {"\"nope\", " + tag, "gzip", 304},
      {"\"nope\"," + weak + ",\"more\"", "gzip", 304},
      {"*", "gzip", 304},
      {"*", "", 304},
      {other, "gzip", 200},
      {"\"nope\"", "gzip", 200},
      {tag, "br", 200},  // another encoding is another representation
      {tag, "", 200},
      {tag.substr(1, tag.size() - 2), "gzip", 200},  // unquoted: no match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ifNoneMatch + " / " + c.acceptEncoding);
    auto w = get(publicTree(), "/app.js",
                 {{"Accept-Encoding", c.acceptEncoding}, {"If-None-Match", c.ifNoneMatch}});
    EXPECT_EQ(w.Status, c.status);
    EXPECT_EQ(w.Header.Get("Vary"), "Accept-Encoding");
    EXPECT_FALSE(w.Header.Get("ETag").empty());
    if (c.status == 304) {
      EXPECT_TRUE(w.Body().empty());
      EXPECT_FALSE(w.Header.Has("Content-Encoding"));
      // The "*" row with an empty Accept-Encoding also gets 304, but for the identity form, whose
      // tag is not the gzip one saved above.
      if (std::string_view(c.acceptEncoding) == "gzip") {
        EXPECT_EQ(w.Header.Get("ETag"), tag);
      }
    } else {
      EXPECT_FALSE(w.Body().empty());
    }
  }
}

TEST(FilesRanges, RangesComeFromTheIdentityForm) {
  const std::string identity(*publicTree().Open("app.js"));
  // Asked without Accept-Encoding, this is the identity form's tag. Each row must answer with it,
  // even though the requests accept gzip and br.
  const std::string tag(get(publicTree(), "/app.js").Header.Get("ETag"));
  // Range ends are inclusive: bytes=0-9 is ten bytes, hence substr(0, 10). When the range is not
  // honoured, because If-Range fails or two ranges are asked for, the answer is 200 with the whole
  // identity body, still not a compressed one.
  struct Case {
    const char* range;
    std::string ifRange;
    int status;
    std::string body;
  } cases[] = {
      {"bytes=0-9", "", 206, identity.substr(0, 10)},
      {"bytes=-5", "", 206, identity.substr(identity.size() - 5)},
      {"bytes=0-9", tag, 206, identity.substr(0, 10)},
      {"bytes=0-9", "\"old\"", 200, identity},
      {"bytes=0-9", "W/" + tag, 200, identity},  // If-Range compares strongly
      {"bytes=0-1,5-6", "", 200, identity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.ifRange);
    httpd::Response w =
        c.ifRange.empty()
            ? get(publicTree(), "/app.js", {{"Accept-Encoding", "gzip, br"}, {"Range", c.range}})
            : get(publicTree(), "/app.js",
                  {{"Accept-Encoding", "gzip, br"}, {"Range", c.range}, {"If-Range", c.ifRange}});
    EXPECT_EQ(w.Status, c.status);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_FALSE(w.Header.Has("Content-Encoding"));
    EXPECT_EQ(w.Header.Get("Vary"), "Accept-Encoding");
    EXPECT_EQ(w.Header.Get("ETag"), tag);
  }
}

TEST(FilesPhotos, PngAddressesAnswerWithTheSmallestAcceptedFormat) {
  const embed::Tree img = embed::Root().Sub("img");
  const std::string name = "Autumn Glow by the Fireside";
  struct Case {
    const char* accept;
    const char* type;
    std::string file;
  } cases[] = {
      {"image/avif,image/webp,image/apng,image/*,*/*;q=0.8", "image/avif", name + ".avif"},
      {"image/webp,*/*", "image/webp", name + ".webp"},
      {"image/avif;q=0, image/webp", "image/webp", name + ".webp"},
      {"IMAGE/AVIF", "image/avif", name + ".avif"},
      {"image/png,image/*", "image/png", name + ".png"},
      {"", "image/png", name + ".png"},
  };
  std::set<std::string> tags;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    auto w = get(img, "/img/" + name + ".png", {{"Accept", c.accept}}, "/img/");
    EXPECT_EQ(w.Status, 200);
    EXPECT_EQ(w.Header.Get("Content-Type"), c.type);
    // Expected on the png answers too, since the same address could have given another format.
    EXPECT_EQ(w.Header.Get("Vary"), "Accept");
    EXPECT_EQ(w.Body(), *img.Open(c.file));
    tags.insert(std::string(w.Header.Get("ETag")));
  }
  // Six rows ask for three formats, two rows each. Exactly three tags means that formats never
  // share one and that a repeated format gets the same one again.
  EXPECT_EQ(tags.size(), 3u);

  // The other forms' own addresses are plain files.
  auto w = get(img, "/img/" + name + "-800.webp", {{"Accept", "image/avif"}}, "/img/");
  // Accept names only avif here, yet webp comes back: the header has no say at this address, which
  // is why Vary must be missing.
  EXPECT_EQ(w.Header.Get("Content-Type"), "image/webp");
  EXPECT_EQ(w.Body(), *img.Open(name + "-800.webp"));
  EXPECT_FALSE(w.Header.Has("Vary"));
}

}  // namespace
