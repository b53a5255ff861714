#pragma once
// The database file: its schema and every statement made on it (all the SQL of the
// package lives in sql.cpp). Internal to the package.
//
// Schema (PRAGMA user_version 1):
//   zones(id PK, device UNIQUE, name, since)  a zone (its thermostat's device id) and
//                                             its latest name, borne from `since`
//   names(zone, since, name) PK(zone,since)   every name a zone has had
//   raw(zone, t, temp, target, flags)         one sample per zone and poll,
//       PK(zone,t)                            temperatures in tenths of a degree,
//                                             flags: see Flag*
//   quarters(id PK, data)                     id = zone << 20 | day (UTC days since
//                                             1970); data: the day's 96 quarters
//                                             (quarters.hpp)
// Zones are numbered here rather than keyed by device id: small keys keep the
// sample rows short.
//   meta(key PK, value)                          rolledUntil, purgedUntil (Unix ms)

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/error.hpp"

namespace temps {

inline constexpr int SchemaVersion = 1;

enum Flag : int { FlagHeating = 1, FlagStandby = 2, FlagHold = 4, FlagOnline = 8 };

// SQLite's primary result codes as error codes: Error::Is(sqlCode(SQLITE_FULL)).
const std::error_category& sqliteCategory();
inline std::error_code sqlCode(int rc) { return {rc & 0xff, sqliteCategory()}; }
// True for the codes that mean the file itself is unusable.
bool isDamage(const common::Error& err);

// One stored sample: temperatures in tenths of a degree.
struct RawRow {
  int64_t T = 0;
  std::optional<int> Temp, Target;
  int Flags = 0;
};

struct NameRow {
  int64_t Zone = 0;
  int64_t Device = 0;
  int64_t Since = 0;
  std::string Name;
};

class Stmt;

// One connection with its prepared statements. Not thread-safe: one user at a time.
class Tables {
 public:
  // Opens (creating it when missing) and checks the file: SQLite must read its
  // header and schema; a writer sets WAL mode and creates or upgrades the schema.
  static common::Result<std::unique_ptr<Tables>> Open(const std::string& path, bool writer);
  ~Tables();
  Tables(const Tables&) = delete;
  Tables& operator=(const Tables&) = delete;

  common::Error Begin();  // a write transaction
  // A read transaction: its reads see one moment of the file.
  common::Error BeginRead();
  common::Error Commit();
  void Rollback();

  // Writes; inside a transaction.
  // Stores a sample unless one of that zone and time is there; whether it did.
  common::Result<bool> InsertRaw(int64_t zone, const RawRow& row);
  // Notes the zone's name from `since`; the zone's number.
  common::Result<int64_t> SetName(int64_t device, int64_t since, const std::string& name);
  common::Error SaveDay(int64_t zone, int64_t day, std::string_view data);
  common::Error SetMeta(const char* key, int64_t value);
  // Removes the zone's samples before t, and its days before `day`.
  common::Error DeleteRawBefore(int64_t zone, int64_t t);
  common::Error DeleteDaysBefore(int64_t zone, int64_t day);

  // Reads.
  common::Result<std::optional<int64_t>> Meta(const char* key);
  // The latest name of every zone.
  common::Result<std::vector<NameRow>> LatestNames();
  // Every name of every zone, by zone then time.
  common::Result<std::vector<NameRow>> AllNames();
  // The zone's samples with from <= t < to, in time order.
  common::Error ForRaw(int64_t zone, int64_t from, int64_t to, const std::function<void(const RawRow&)>& fn);
  // How many samples of the zone lie in [from, to), counting up to `limit`.
  common::Result<int64_t> CountRaw(int64_t zone, int64_t from, int64_t to, int64_t limit);
  // The time of the zone's first sample at or after t, if any.
  common::Result<std::optional<int64_t>> NextRaw(int64_t zone, int64_t t);
  common::Result<std::optional<int64_t>> LastRaw(int64_t zone);
  common::Result<std::string> LoadDay(int64_t zone, int64_t day);  // empty when none
  // The zone's stored days in [from, to], in order.
  common::Error ForDays(int64_t zone, int64_t from, int64_t to,
                        const std::function<void(int64_t day, std::string_view data)>& fn);
  common::Result<std::optional<int64_t>> FirstDay(int64_t zone);
  common::Result<std::optional<int64_t>> LastDay(int64_t zone);

 private:
  struct Statements;
  explicit Tables(sqlite3* db);
  common::Error prepare();
  common::Error exec(const char* sql);
  common::Error err(int rc, std::string_view what) const;
  common::Error migrate();
  common::Result<std::optional<int64_t>> oneInt(Stmt& s);

  sqlite3* db_;
  std::unique_ptr<Statements> st_;
};

}  // namespace temps
