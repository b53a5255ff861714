#pragma once
// A temperature store in a folder of its own for the tests of the store and what
// reads it: opened (again) with a logger whose lines the test can read, and rolled
// up to a moment in as many slices as that takes.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/log_lines.hpp"
#include "support/tempdir.hpp"
#include "temps/temps.hpp"

namespace testsupport {

class TempsStoreTest : public ::testing::Test {
 protected:
  explicit TempsStoreTest(std::string dirName = "brasolo-temps") : dir{std::move(dirName)} {}
  void SetUp() override { open(); }
  // Closes the store there is first: one database has one owner at a time.
  void open(temps::Options opt = {}) {
    store.reset();
    opt.Logger = log.Logger();
    auto s = temps::Store::Open(dir.File("temps.db"), opt);
    ASSERT_TRUE(s.ok()) << s.error().Message();
    store = *s;
  }
  // Every slice until the work is done; a bound keeps a fault from spinning.
  void rollUp(int64_t now) {
    for (int i = 0; i < 100000; ++i) {
      auto more = store->RollUp(now);
      ASSERT_TRUE(more.ok()) << more.error().Message();
      if (!*more) return;
    }
    FAIL() << "roll-up never finished";
  }

  TempDir dir;
  LogLines log;
  std::shared_ptr<temps::Store> store;
};

}  // namespace testsupport
