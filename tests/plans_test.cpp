// The plans of successive collections: a hold's end, which the hub gives only as
// whole minutes left, stays where it was first estimated.

#include "server/plans.hpp"

#include <gtest/gtest.h>

#include "hub/hub.hpp"

namespace {

using jsonc::Json;

// A collection at hub time utc (UTC+1) of one zone held at 23° with `left` to go,
// in the non-programmable format (no comfort levels to read).
server::StatusPtr held(int64_t utc, const char* left) {
  auto s = std::make_shared<server::StatusResult>();
  s->Values[0] = Json{{"HUB_TIME", utc + 3600},
                      {"devices", Json::array({Json{{"ZONE_NAME", "Den"},
                                                    {"SET_TEMP", "20.0"},
                                                    {"HOLD_ON", true},
                                                    {"HOLD_TEMP", 23},
                                                    {"HOLD_TIME", left}}})}};
  s->Values[1] = Json{{"UTC", utc}, {"FORMAT", 0}};
  return s;
}

TEST(PlansTest, HoldEndStaysPutAsTheMinutesLeftTickDown) {
  server::Plans plans(nullptr, std::chrono::minutes(5));
  const int64_t start = 1'800'000'000;  // the hold ends at start + 3600
  struct Step {
    int64_t Utc;
    const char* Left;
  };
  plans.update(held(start + 1, "0:59"));
  const std::string first = plans.latest().Key;
  EXPECT_NE(first.find(R"("until":)" + std::to_string((start + 1 + 59 * 60) * 1000)), std::string::npos)
      << first;
  for (const Step& st : {Step{start + 45, "0:59"}, Step{start + 61, "0:58"}, Step{start + 119, "0:58"}}) {
    plans.update(held(st.Utc, st.Left));
    EXPECT_EQ(plans.latest().Key, first) << st.Utc - start << " s in";
  }
  // A new hold is a new end.
  plans.update(held(start + 200, "2:00"));
  EXPECT_NE(plans.latest().Key.find(R"("until":)" + std::to_string((start + 200 + 7200) * 1000)),
            std::string::npos)
      << plans.latest().Key;
}

}  // namespace
