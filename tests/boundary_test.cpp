// The boundary of a background loop: which rounds that throw it logs, and that it
// hands every round's outcome back so the loop goes on.

#include "common/boundary.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Boundary, LogsAFailureWhenItStartsAndGoesOn) {
  // A round: "" succeeds, "?" throws something that is not an exception, any other
  // text throws an exception with that text.
  struct Case {
    const char* name;
    std::vector<std::string> rounds;
    std::vector<std::string> want;
  } cases[] = {
      {"throws then succeeds", {"disk gone", ""}, {"roll-up: disk gone"}},
      {"the same failure repeating", {"disk gone", "disk gone", "disk gone"}, {"roll-up: disk gone"}},
      {"back after a good round",
       {"disk gone", "", "disk gone"},
       {"roll-up: disk gone", "roll-up: disk gone"}},
      {"another failure",
       {"disk gone", "out of memory", "disk gone"},
       {"roll-up: disk gone", "roll-up: out of memory", "roll-up: disk gone"}},
      {"not an exception", {"?", "?"}, {"roll-up: unknown exception"}},
      {"nothing fails", {"", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    common::Boundary boundary("roll-up", common::Logger([&](std::string_view line) {
                                lines.emplace_back(line.substr(0, line.size() - 1));
                              }));
    for (const std::string& r : c.rounds) {
      bool ran = false;
      const bool ok = boundary.Run([&] {
        ran = true;
        if (r == "?") throw 42;
        if (!r.empty()) throw std::runtime_error(r);
      });
      EXPECT_TRUE(ran);
      EXPECT_EQ(ok, r.empty());
    }
    EXPECT_EQ(lines, c.want);
  }
}

}  // namespace
