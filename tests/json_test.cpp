/*
 * Pins down the exact text that the JSON writer, compactor, masker and decoder and the message
 * formatter give for chosen inputs. Larger tests run a table through one function and name the
 * input or the wanted text when a case fails. Some check functions against each other: what
 * Compact returns must parse and compact to itself, and CompactDecoded must agree with both
 * Compact and ParseCompacted. The tests share no state, so they can run in any order.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include "common/msgfmt.hpp"

using jsonc::Json;

TEST(JsonWrite, Conventions) {
  struct Case {
    Json value;
    std::string want;
  };
  // A whole double loses its fraction, so 21.0 becomes 21. Plain digits reach up to 1e20 and down
  // to 0.000001; 1e21 and 1e-7 take an exponent. The characters <, > and &, and U+2028, are
  // escaped even though JSON allows them bare, while é stays as its UTF-8 bytes. A byte that is
  // not UTF-8 comes out as the six-character escape, not as the encoded character.
  const Case cases[] = {
      {21.0, "21"},
      {21.5, "21.5"},
      {0.0, "0"},
      {-0.5, "-0.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {0.000001, "0.000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {Json(std::int64_t{-42}), "-42"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {Json::array({1, "x", nullptr, true}), R"([1,"x",null,true])"},
      {Json{{"zeta", 1}, {"alpha", 2}}, R"({"zeta":1,"alpha":2})"},  // records keep field order
  };
  for (const auto& c : cases) EXPECT_EQ(jsonc::Write(c.value), c.want) << c.want;
}

TEST(JsonWrite, MapsAreSorted) {
  // Plain nlohmann::json keeps its keys in a sorted map, unlike the ordered Json used elsewhere
  // here. The order is by byte, so "Alpha" comes before "alpha".
  nlohmann::json m;
  m["zeta"] = 1;
  m["Alpha"] = 2;
  m["alpha"] = 3;
  EXPECT_EQ(jsonc::Write(m), R"({"Alpha":2,"alpha":3,"zeta":1})");
}

TEST(JsonWrite, RawIsEmbeddedVerbatim) {
  Json v = Json::object();
  // 21.0 shows that the raw text is not read and written again: as a number it would come out as
  // 21.
  v["a"] = jsonc::Raw(R"({"X":21.0})");
  v["b"] = 1;
  EXPECT_EQ(jsonc::Write(v), R"({"a":{"X":21.0},"b":1})");
  EXPECT_TRUE(jsonc::IsRaw(v["a"]));
}

TEST(JsonMask, HidesOnlyTheNamedMembersValues) {
  struct Case {
    std::string in, want;
  };
  // The name matches in either case, and a masked number turns into a string: 4321 becomes "****".
  // Empty strings, 0, null and arrays stay as they are, and a longer name such as PIN_NUMBER_2
  // does not match.
  const Case cases[] = {
      {R"({"PIN_NUMBER":"1234","SET_TEMP":21.0})", R"({"PIN_NUMBER":"****","SET_TEMP":21.0})"},
      {R"({"devices":[{"pin_number":4321},{"PIN_NUMBER":""},{"PIN_NUMBER":0}]})",
       R"({"devices":[{"pin_number":"****"},{"PIN_NUMBER":""},{"PIN_NUMBER":0}]})"},
      // The name as a value, or inside another text, is not a member.
      {R"({"ZONE_NAME":"PIN_NUMBER","x":"\"PIN_NUMBER\":\"1\""})",
       R"({"ZONE_NAME":"PIN_NUMBER","x":"\"PIN_NUMBER\":\"1\""})"},
      {R"({"PIN_NUMBER":"12\"34","A":1})", R"({"PIN_NUMBER":"****","A":1})"},
      {R"({"PIN_NUMBER":null,"PIN_NUMBER_2":"1"})", R"({"PIN_NUMBER":null,"PIN_NUMBER_2":"1"})"},
      {R"({"PIN_NUMBER":[1,2,3,4]})", R"({"PIN_NUMBER":[1,2,3,4]})"},
      {R"({"PIN_NUMBER":"12)", R"({"PIN_NUMBER":"****")"},  // cut short: nothing of it leaks
  };
  for (const auto& c : cases) EXPECT_EQ(jsonc::MaskMember(c.in, "PIN_NUMBER", "****"), c.want) << c.in;
}

TEST(JsonCompact, KeepsOrderAndSpelling) {
  struct Case {
    std::string in;
    std::string want;  // empty: invalid
  };
  // Numbers keep their spelling (21.0, 2e3), and only spaces outside strings go. Strings still get
  // the <, > and & escapes. Empty input counts as invalid, so an empty want can stand for failure
  // without hiding a valid result.
  const Case cases[] = {
      {" { \"b\" : 21.0 , \"a\" : [ 1 , 2e3 ] } ", R"({"b":21.0,"a":[1,2e3]})"},
      {"\"<&>\"", R"("\u003c\u0026\u003e")"},
      {"\"a b\\n\"", R"("a b\n")"},
      {"\"\xff\"", "\"\xEF\xBF\xBD\""},  // a byte that is not UTF-8 becomes U+FFFD
      {"true", "true"},
      {"[]", "[]"},
      {"", ""},
      {"{", ""},
      {"{\"a\" 1}", ""},
      {"[1,]", ""},
      {"01", ""},
      {"1.", ""},
      {"nul", ""},
      {"\"\x01\"", ""},
      {"{} x", ""},
      {"\"\\x\"", ""},
  };
  for (const auto& c : cases) {
    auto got = jsonc::Compact(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_FALSE(got.error().Message().empty()) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Hub text that is not Unicode costs the characters at fault, not the value: the
// result is valid UTF-8 that the tree parser takes, and compacts to itself.
TEST(JsonCompact, MendsTextThatIsNotUnicode) {
  // Raw bytes at fault are replaced by this encoded character, one for each byte in the cases
  // below: the three bytes of an encoded surrogate give three. A lone surrogate written as an
  // escape is replaced by an escape instead, so the text around it keeps its style.
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"[\"Caf\xe9\",\"Hall\"]", "[\"Caf" + fffd + "\",\"Hall\"]"},       // Latin-1
      {"\"\xc3\"", "\"" + fffd + "\""},                                   // cut short
      {"\"\xc0\xaf\"", "\"" + fffd + fffd + "\""},                        // overlong
      {"\"\xed\xa0\x80\"", "\"" + fffd + fffd + fffd + "\""},             // an encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "\"" + fffd + fffd + fffd + fffd + "\""},  // past U+10FFFF
      {"{\"k\xff\":1}", "{\"k" + fffd + "\":1}"},                         // in a key too
      {R"("a\ud800b")", R"("a\ufffdb")"},                                 // a lone high half
      {R"("\udc00")", R"("\ufffd")"},                                     // a lone low half
      {R"("\ud800\ud800\udc00")", R"("\ufffd\ud800\udc00")"},             // the second forms the pair
      {R"("\uD83D\uDE00")", R"("\uD83D\uDE00")"},                         // a pair stays as written
      {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
      {"\"K\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\"",
       "\"K\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},  // valid: as is
  };
  for (const auto& c : cases) {
    auto got = jsonc::Compact(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
    EXPECT_TRUE(jsonc::ParseCompacted(*got)) << c.in;
    // Mending must be stable: a second pass over mended text finds nothing more to change.
    EXPECT_EQ(*jsonc::Compact(*got), *got) << c.in;
  }
}

// The tree read beside the compact text is the one a parser gives for that text;
// a number no double holds costs the tree, not the text.
TEST(JsonCompact, DecodedTreeMatchesTheParsedText) {
  // The repeated key "b" shows that the last value wins but keeps the place of the first, so "b"
  // is still written before "a". 18446744073709551615 is the largest 64-bit unsigned value, which
  // a double would round.
  const std::string in =
      R"( {"b":1, "a":[1.5,-2,18446744073709551615,"<\u0041\n\uD83D\uDE00"],"b":{"x":[]}} )";
  auto d = jsonc::CompactDecoded(in);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Text, *jsonc::Compact(in));
  EXPECT_EQ(d->Value, *jsonc::ParseCompacted(d->Text));
  EXPECT_EQ(jsonc::Write(d->Value), R"({"b":{"x":[]},"a":[1.5,-2,18446744073709551615,"\u003cA\n)"
                                    "\xf0\x9f\x98\x80"
                                    R"("]})");
  // The written text can't show this: a double -2 would also be written as -2.
  EXPECT_TRUE(d->Value["a"][1].is_number_integer());
  EXPECT_TRUE(d->Value["a"][2].is_number_unsigned());

  auto big = jsonc::CompactDecoded("[1, 1e400]");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Text, "[1,1e400]");
  // The whole tree is null, not just the element that is out of range, so a caller has to check
  // Value before using it even when the call succeeds.
  EXPECT_TRUE(big->Value.is_null());
  EXPECT_EQ(jsonc::CompactDecoded("[1").error().Message(), "unexpected end of JSON input");
}

// Request parameters in one reading: sorted, doubles, and what Compact would mend
// refused.
TEST(JsonCompact, DecodeSorted) {
  // In the first case the later "b" replaces the earlier one, 2.50 becomes 2.5 and 1E2 becomes
  // 100. A raw byte that is not UTF-8 is still mended, but an escaped half of a surrogate pair is
  // an error. So is 1e400, which costs CompactDecoded only its tree.
  struct Case {
    std::string in, want, error;
  } cases[] = {
      {R"({"b":"<\u00e9>","a":{"d":2.50,"c":1E2},"b":7})", R"({"a":{"c":100,"d":2.5},"b":7})", ""},
      {"{\"k\":\"Caf\xe9\"}", "{\"k\":\"Caf\xef\xbf\xbd\"}", ""},
      {R"({"k":"\uD83D\uDE00"})", "{\"k\":\"\xf0\x9f\x98\x80\"}", ""},
      {R"({"k":"\ud800"})", "", R"(invalid \u escape \ud800: half of a surrogate pair)"},
      {R"({"k":[1e400]})", "", "number 1e400 is beyond the range of a double"},
      {R"({"k":)", "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto got = jsonc::DecodeSorted(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Message(), c.error);
      // A refused input has no value to compare, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(jsonc::Write(*got), c.want) << c.in;
  }
}

TEST(JsonCompact, DescribesFaults) {
  EXPECT_EQ(jsonc::Compact("x").error().Message(), "invalid character 'x' looking for beginning of value");
  EXPECT_EQ(jsonc::Compact("[1").error().Message(), "unexpected end of JSON input");
}

TEST(JsonCompact, DeepNestingIsBoundedNotACrash) {
  // Deep enough that a reader recursing without a limit could exhaust the stack, which would end
  // the whole test program instead of failing one test.
  std::string deep(200000, '[');
  EXPECT_FALSE(jsonc::Compact(deep));
  // Any nesting limit has to leave room for 500 levels.
  std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(jsonc::Compact(ok));
}

TEST(JsonField, CaseInsensitiveLastWins) {
  // Both spellings match the name looked up, and the later member's "b" is the one returned.
  auto v = jsonc::Parse(R"({"HUBHOST":"a","other":1,"hubHost":"b"})");
  ASSERT_TRUE(v);
  ASSERT_NE(jsonc::Field(*v, "hubhost"), nullptr);
  EXPECT_EQ(*jsonc::Field(*v, "hubHost"), "b");
  EXPECT_EQ(jsonc::Field(*v, "missing"), nullptr);
  // A value that is not an object gives null, just like a missing member.
  EXPECT_EQ(jsonc::Field(Json::array(), "x"), nullptr);
}

TEST(GoFmt, Quote) {
  struct Case {
    std::string in, want;
  };
  // Unlike jsonc::Write, control bytes and bytes that are not UTF-8 appear as \x escapes, so the
  // original byte stays readable. The invisible U+200B is escaped too, while é is left alone.
  const Case cases[] = {
      {"setTemp", "\"setTemp\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\n\ttab\x01\x7f", R"("line\n\ttab\x01\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", R"("\xff")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(msgfmt::Quote(c.in), c.want) << c.want;
}

TEST(GoFmt, NumbersAndValues) {
  struct Case {
    Json in;
    std::string want;
  };
  // Exponents start much earlier than in jsonc::Write: 123456 is plain but 1e6 gives 1e+06, and
  // 0.0001 is plain but 0.00001 gives 1e-05. Objects print with sorted keys, although Json itself
  // keeps "b" before "a".
  const Case cases[] = {
      {36.0, "36"},
      {21.5, "21.5"},
      {-3.0, "-3"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {"text", "text"},
      {true, "true"},
      {nullptr, "<nil>"},
      {Json::array({1, "a"}), "[1 a]"},
      {Json{{"b", 1}, {"a", "x"}}, "map[a:x b:1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(msgfmt::Value(c.in), c.want) << c.want;
}

TEST(GoFmt, ClipCountsCharacters) {
  // The limit is in characters, not bytes: "hé" is two characters but three bytes in UTF-8.
  EXPECT_EQ(msgfmt::Clip("héllo", 2), "hé");
  EXPECT_EQ(msgfmt::Clip("abc", 10), "abc");
  // A stray byte counts as one character and is kept unchanged. The literal is split because
  // "\xffb" would be read as a single, longer hex escape.
  EXPECT_EQ(msgfmt::Clip("a\xff"
                         "b",
                         2),
            "a\xff");
}
