/*
 * Closing one copy of a Logger silences the other, and a message's missing newline is added once.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

TEST(Logger, OneLinePerMessageAndNothingAfterClose) {
  std::string got;
  common::Logger log([&](std::string_view line) { got += line; });
  common::Logger copy = log;
  log.Print("first");
  copy.Print("second\n");
  copy.Close();
  log.Print("after the end");
  EXPECT_EQ(got, "first\nsecond\n");
}
