#pragma once
// The alerts kept for a year, in alerts.db (SQLite) in the data folder:
//   alerts(id INTEGER PRIMARY KEY, kind TEXT, zone TEXT, since INTEGER,
//          until INTEGER (0 while open), text TEXT, acknowledged INTEGER,
//          pushed INTEGER)          times in Unix ms
//   held(seq INTEGER PRIMARY KEY, alert INTEGER, state TEXT, reminder INTEGER,
//        text TEXT, until INTEGER)  the pushes that quiet hours hold back
// Open alerts are read back at start, so that a restart raises none again, and so
// are the held pushes, so that a restart loses none.
// Not thread-safe: one user (the alerts' own thread).

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "alerts/alert.hpp"
#include "common/error.hpp"

namespace alerts {

class Store {
 public:
  // Opens the file, creating it and its table when missing.
  static common::Result<std::unique_ptr<Store>> Open(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Keeps a new alert; its id.
  common::Result<int64_t> Insert(const Alert& a);
  // Writes an alert's end, text, acknowledgement and latest push.
  common::Error Update(const Alert& a);
  // Alerts still open, and the latest `limit` of those begun since `from`, newest first.
  common::Result<std::vector<Alert>> Recent(int64_t from, int limit);
  common::Result<std::vector<Alert>> OpenAlerts();
  // Forgets alerts that ended before `before`.
  common::Error Purge(int64_t before);

  // Keeps a push held back (of a kept alert: its id is the store's), and the ones
  // kept, in order; forgets them all once they have gone out.
  common::Error Hold(const Push& p);
  common::Result<std::vector<Push>> Held();
  common::Error Released();

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  common::Error err(int rc, const char* what) const;
  common::Result<std::vector<Alert>> select(const char* sql, int64_t a, int64_t b);
  sqlite3* db_;
};

}  // namespace alerts
