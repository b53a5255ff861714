/*
 * Folds temperature samples into running sums; Add takes one sample and Append a later block, and
 * both bridge the joint through stretchTo before they move Last, because the step is measured from
 * the old Last.
 */
#include "temps/warmth.hpp"

#include <algorithm>
#include <cstdlib>

#include "temps/temps.hpp"

namespace temps {

int64_t StretchGap(int64_t pollMs) { return std::max(3 * pollMs, QuarterMs); }

void Warmth::stretchTo(const Edge& e, int64_t gap) {
  if (Last && Last->Heating && e.Heating && e.T - Last->T <= gap) {
    Rise += e.Temp - Last->Temp;
    WarmMs += e.T - Last->T;
  }
}

void Warmth::Add(const RawRow& r, int64_t gap) {
  if (r.Target && !(r.Flags & FlagStandby)) {
    ++TargetN;
    // Tenths of a degree: 205 against a target of 200 counts, 206 does not.
    Kept += std::abs(*r.Temp - *r.Target) <= 5;
  }
  const Edge e{r.T, *r.Temp, (r.Flags & FlagHeating) != 0};
  stretchTo(e, gap);
  if (!First) First = e;
  Last = e;
}

void Warmth::Append(const Warmth& later, int64_t gap) {
  if (later.First) stretchTo(*later.First, gap);
  TargetN += later.TargetN;
  Kept += later.Kept;
  Rise += later.Rise;
  WarmMs += later.WarmMs;
  if (!First) First = later.First;
  if (later.Last) Last = later.Last;
}

}  // namespace temps
