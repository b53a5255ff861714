/*
 * Keeps alerts and held-back pushes in two SQLite tables over a single connection, and returns
 * failures as errors that carry SQLite's message. Insert hands out the id by which Update, Hold
 * and Held find the alert again, so it comes first. Held pushes stay in their table while they are
 * read; Released empties it, so a stop between the two leaves them to be read again.
 */
#include "alerts/store.hpp"

#include <fcntl.h>

#include <algorithm>

#include "common/sys.hpp"

namespace alerts {

namespace {

// One prepared statement, finalised on every way out.
struct Stmt {
  // Stays null when the prepare fails early; sqlite3_finalize does nothing with null.
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

// Run at every open, so each statement has to leave existing tables as they are. An INTEGER
// PRIMARY KEY is SQLite's own row id, which is why Insert can return the last row id as the
// alert's.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE IF NOT EXISTS alerts(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, zone TEXT NOT NULL,"
    " since INTEGER NOT NULL, until INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL,"
    " acknowledged INTEGER NOT NULL DEFAULT 0, pushed INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS alerts_since ON alerts(since);"
    "CREATE TABLE IF NOT EXISTS held(seq INTEGER PRIMARY KEY, alert INTEGER NOT NULL, state TEXT NOT NULL,"
    " reminder INTEGER NOT NULL, text TEXT NOT NULL, until INTEGER NOT NULL);";

// select reads these by position, counted from 0; a change of order must be made there too.
constexpr const char* kColumns = "id, kind, zone, since, until, text, acknowledged, pushed";

}  // namespace

// SQLite's message belongs to the latest call on the connection, so this has to run before any
// other one. In a return statement it does: the text is built before Stmt finalises.
common::Error Store::err(int rc, const char* what) const {
  return common::Error(std::string("alerts.db: ") + what + ": " +
                       (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

common::Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  // Made first, empty, so that it is DataFileMode from the start (SQLite would make it
  // 0644 less the umask); the -wal and -shm files take its mode.
  (void)common::Open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, common::DataFileMode);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite may hand out a handle even when opening fails. Owned first, it gives the error its text
  // and is closed on the way out.
  std::unique_ptr<Store> s(new Store(db));
  if (rc != SQLITE_OK) return s->err(rc, "open");
  sqlite3_busy_timeout(db, 2000);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return s->err(rc, "schema");
  return s;
}

Store::~Store() { sqlite3_close(db_); }

common::Result<int64_t> Store::Insert(const Alert& a) {
  Stmt st;
  const char* sql =
      "INSERT INTO alerts(kind, zone, since, until, text, acknowledged, pushed) VALUES(?,?,?,?,?,?,?)";
  if (int rc = sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr); rc != SQLITE_OK) return err(rc, "insert");
  // Stored by name, so the rows do not depend on the order of the enumerators.
  const std::string kind(Name(a.kind));
  sqlite3_bind_text(st.s, 1, kind.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, a.Zone.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 3, a.Since);
  sqlite3_bind_int64(st.s, 4, a.Until);
  sqlite3_bind_text(st.s, 5, a.Text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st.s, 6, a.Acknowledged);
  sqlite3_bind_int64(st.s, 7, a.Pushed);
  if (int rc = sqlite3_step(st.s); rc != SQLITE_DONE) return err(rc, "insert");
  return sqlite3_last_insert_rowid(db_);
}

// Kind, zone and since stay as inserted. An id with no row changes nothing and still counts as
// success.
common::Error Store::Update(const Alert& a) {
  Stmt st;
  const char* sql = "UPDATE alerts SET until=?, text=?, acknowledged=?, pushed=? WHERE id=?";
  if (int rc = sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr); rc != SQLITE_OK) return err(rc, "update");
  sqlite3_bind_int64(st.s, 1, a.Until);
  sqlite3_bind_text(st.s, 2, a.Text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st.s, 3, a.Acknowledged);
  sqlite3_bind_int64(st.s, 4, a.Pushed);
  sqlite3_bind_int64(st.s, 5, a.Id);
  if (int rc = sqlite3_step(st.s); rc != SQLITE_DONE) return err(rc, "update");
  return {};
}

// The where text goes into the SQL as it stands, so it must be fixed text; it should use both ?1
// and ?2, as both are bound each time.
common::Result<std::vector<Alert>> Store::select(const char* where, int64_t a, int64_t b) {
  Stmt st;
  const std::string sql = std::string("SELECT ") + kColumns + " FROM alerts " + where;
  if (int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st.s, nullptr); rc != SQLITE_OK)
    return err(rc, "read");
  sqlite3_bind_int64(st.s, 1, a);
  sqlite3_bind_int64(st.s, 2, b);
  std::vector<Alert> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    Alert x;
    x.Id = sqlite3_column_int64(st.s, 0);
    const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    if (!kind || !KindOf(kind, x.kind)) continue;  // a kind this version does not know
    const auto* zone = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2));
    x.Zone = zone ? zone : "";
    x.Since = sqlite3_column_int64(st.s, 3);
    x.Until = sqlite3_column_int64(st.s, 4);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 5));
    x.Text = text ? text : "";
    x.Acknowledged = sqlite3_column_int(st.s, 6) != 0;
    x.Pushed = sqlite3_column_int64(st.s, 7);
    out.push_back(std::move(x));
  }
  // The loop also ends on a failure; the rows read so far are then dropped, not returned as if
  // complete.
  if (rc != SQLITE_DONE) return err(rc, "read");
  return out;
}

common::Result<std::vector<Alert>> Store::Recent(int64_t from, int limit) {
  // The limit counts open alerts too, and among equal start times the higher id comes first.
  return select("WHERE until = 0 OR since >= ?1 ORDER BY since DESC, id DESC LIMIT ?2", from, limit);
}

common::Result<std::vector<Alert>> Store::OpenAlerts() {
  // 0 = 0 holds for every row; it is there to give select's two parameters a place.
  return select("WHERE until = 0 AND ?1 = ?2 ORDER BY id", 0, 0);
}

// Text and end are copied, because Update may change the alert's row while the push waits.
common::Error Store::Hold(const Push& p) {
  Stmt st;
  const char* sql = "INSERT INTO held(alert, state, reminder, text, until) VALUES(?,?,?,?,?)";
  if (int rc = sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr); rc != SQLITE_OK) return err(rc, "hold");
  sqlite3_bind_int64(st.s, 1, p.alert.Id);
  sqlite3_bind_text(st.s, 2, p.State.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(st.s, 3, p.Reminder);
  sqlite3_bind_text(st.s, 4, p.alert.Text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 5, p.alert.Until);
  if (int rc = sqlite3_step(st.s); rc != SQLITE_DONE) return err(rc, "hold");
  return {};
}

common::Result<std::vector<Push>> Store::Held() {
  // The alert as it was when the push was held: its text and end then.
  auto alerts = select("WHERE id IN (SELECT alert FROM held) AND ?1 = ?2", 0, 0);
  if (!alerts) return alerts.error();
  Stmt st;
  const char* sql = "SELECT alert, state, reminder, text, until FROM held ORDER BY seq";
  if (int rc = sqlite3_prepare_v2(db_, sql, -1, &st.s, nullptr); rc != SQLITE_OK) return err(rc, "held");
  std::vector<Push> out;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int64_t id = sqlite3_column_int64(st.s, 0);
    auto a = std::find_if(alerts->begin(), alerts->end(), [&](const Alert& x) { return x.Id == id; });
    if (a == alerts->end()) continue;  // forgotten meanwhile
    Push p{*a};
    p.State = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1));
    p.Reminder = sqlite3_column_int(st.s, 2) != 0;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 3));
    p.alert.Text = text ? text : "";
    // A beginning held with until 0 still reads as open here, even if the alert's row has since
    // got an end.
    p.alert.Until = sqlite3_column_int64(st.s, 4);
    out.push_back(std::move(p));
  }
  if (rc != SQLITE_DONE) return err(rc, "held");
  return out;
}

common::Error Store::Released() {
  if (int rc = sqlite3_exec(db_, "DELETE FROM held", nullptr, nullptr, nullptr); rc != SQLITE_OK)
    return err(rc, "release");
  return {};
}

// An open alert has until 0, which is below any positive limit, so the first condition is what
// keeps it. Held pushes of a removed alert stay behind and are skipped by Held.
common::Error Store::Purge(int64_t before) {
  Stmt st;
  if (int rc =
          sqlite3_prepare_v2(db_, "DELETE FROM alerts WHERE until != 0 AND until < ?", -1, &st.s, nullptr);
      rc != SQLITE_OK)
    return err(rc, "purge");
  sqlite3_bind_int64(st.s, 1, before);
  if (int rc = sqlite3_step(st.s); rc != SQLITE_DONE) return err(rc, "purge");
  return {};
}

}  // namespace alerts
