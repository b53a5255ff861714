#pragma once
// The choice of points for a query: samples or buckets, and how wide. Internal to
// the package; runs inside one read transaction.

#include <cstdint>
#include <string>

#include "temps/sql.hpp"
#include "temps/temps.hpp"

namespace temps {

// The zone with this latest name (the one named last when several were), else the
// one that had it last; "unknown zone" otherwise.
common::Result<NameRow> findZone(Tables& db, const std::string& name);
// When the zone was last recorded: its last sample, or the end of its last quarter.
common::Result<int64_t> lastSeen(Tables& db, int64_t zone);
common::Result<Series> selectPoints(Tables& db, const NameRow& zone, int64_t from, int64_t to, int points);

// The width of the buckets for [from, to] in at most `points` buckets aligned on
// multiples of the width: whole quarters, at least one.
int64_t bucketWidth(int64_t from, int64_t to, int points);

}  // namespace temps
