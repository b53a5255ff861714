#pragma once
// The reading behind Store::Heating, inside one read transaction. Internal to the
// package.

#include <vector>

#include "common/error.hpp"
#include "temps/heating.hpp"
#include "temps/sql.hpp"

namespace temps {

common::Result<std::vector<ZoneHeating>> readHeating(Tables& db, const HeatingQuery& q);

}  // namespace temps
