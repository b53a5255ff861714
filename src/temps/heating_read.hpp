#pragma once
// The reading behind Store::Heating, inside one read transaction. Internal to the
// package.

#include <vector>

#include "common/error.hpp"
#include "temps/heating.hpp"
#include "temps/sql.hpp"

namespace temps {

class DayCache;

// With a cache, whole past days of warm-up and comfort come from it (day_cache.hpp);
// without, every sample in the range is read.
common::Result<std::vector<ZoneHeating>> readHeating(Tables& db, const HeatingQuery& q, DayCache* cache);

}  // namespace temps
