// ASCII case folding under a locale whose case rules are not ASCII's: Turkish, where
// 'I' lowers to a dotless i. The locale is made for the test in a folder of its own
// (LOCPATH) from the sources of Debian's locales package; without them, or without
// localedef, the test is skipped.

#include "common/ascii.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

#include "common/json.hpp"
#include "support/tempdir.hpp"

namespace {

TEST(ASCII, FoldsAlikeUnderATurkishLocale) {
  testsupport::TempDir dir("brasolo-locale");
  const std::string name = "tr_TR.ISO-8859-9";
  // The exit status says little (warnings count as failure): setlocale decides.
  (void)!std::system(("localedef -i tr_TR -f ISO-8859-9 " + dir.File(name) + " >/dev/null 2>&1").c_str());
  ::setenv("LOCPATH", dir.Path().c_str(), 1);
  struct Restore {
    ~Restore() {
      std::setlocale(LC_ALL, "C");
      ::unsetenv("LOCPATH");
    }
  } restore;
  if (!std::setlocale(LC_ALL, name.c_str())) GTEST_SKIP() << "no " << name << " locale could be made";
  ASSERT_NE(std::tolower('I'), 'i');  // the locale differs from ASCII where the test looks

  EXPECT_TRUE(common::EqualFoldASCII("PIN_NUMBER", "pin_number"));
  EXPECT_EQ(common::LowerASCII(std::string("LISTEN\xC0")), "listen\xC0");  // bytes past ASCII stay
  EXPECT_EQ(common::UpperASCII('i'), 'I');
  // What a user would suffer: the thermostat's PIN passed on when the hub spells the
  // member in another case, and a configuration key not found.
  EXPECT_EQ(jsonc::MaskMember(R"({"pin_number":"1234"})", "PIN_NUMBER", "****"), R"({"pin_number":"****"})");
  auto config = jsonc::Parse(R"({"LISTENPORT":9000})");
  ASSERT_TRUE(config.ok());
  EXPECT_NE(jsonc::Field(*config, "listenPort"), nullptr);
}

}  // namespace
