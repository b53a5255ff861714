/*
 * Runs the SQL behind temps.db: opens a connection, brings the schema up to date, and reads and
 * writes samples, quarters, zone names and marks. Open applies the connection's settings, lets a
 * writer create the tables, and only then prepares the statements, which name those tables. After
 * that a method takes its prepared statement, binds it, steps it and resets it. The statements are
 * shared by all calls on a connection, so a callback must not start the query that is calling it.
 * Transactions are left to the caller, who brackets the calls with Begin or BeginRead and Commit
 * or Rollback.
 */
#include "temps/sql.hpp"

#include <fcntl.h>

#include <string>

#include "common/sys.hpp"

namespace temps {

namespace {

// The low bits of a quarters id hold the day, so a day must lie from 0 to 1048575; a larger one
// would run into the zone's bits.
constexpr int64_t kDayBits = 20;

// Zone 3, day 20000 gives 3 * 1048576 + 20000 = 3165728. A zone's days are thus neighbours in day
// order, and a range of ids is a range of its days.
int64_t dayKey(int64_t zone, int64_t day) { return zone << kDayBits | day; }

// zones holds one row per device with its latest name, names the names by the time they began, and
// quarters one blob per dayKey. raw has no rowid and is stored in the order of its key, so reading
// a zone's time range needs no sort.
const char* const kSchema = R"(
CREATE TABLE IF NOT EXISTS zones(id INTEGER PRIMARY KEY, device INTEGER NOT NULL UNIQUE, name TEXT NOT NULL,
  since INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS names(zone INTEGER NOT NULL, since INTEGER NOT NULL, name TEXT NOT NULL,
  PRIMARY KEY(zone, since)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS raw(zone INTEGER NOT NULL, t INTEGER NOT NULL, temp INTEGER, target INTEGER,
  flags INTEGER NOT NULL, PRIMARY KEY(zone, t)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS quarters(id INTEGER PRIMARY KEY, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
)";

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "sqlite"; }
  std::string message(int rc) const override { return sqlite3_errstr(rc); }
};

}  // namespace

// Error codes are equal only if their categories are the same object, so there must be just this
// one instance.
const std::error_category& sqliteCategory() {
  static const Category c;
  return c;
}

// Compares primary result codes, which is what connections report because Open turns the extended
// ones off. Other failures, such as a busy database or a full disk, do not count as damage.
bool isDamage(const common::Error& err) {
  return err.Is(sqlCode(SQLITE_CORRUPT)) || err.Is(sqlCode(SQLITE_NOTADB)) ||
         err.Is(sqlCode(SQLITE_CANTOPEN));
}

// A prepared statement, reset after each use.
class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { sqlite3_finalize(s_); }
  // A copy would finalize the same statement twice.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  int Prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
  }
  // Starts a use: clears the previous one's state.
  Stmt& Use() {
    sqlite3_reset(s_);
    // A reset alone keeps the old bindings. OptInt relies on this clearing: a value it leaves
    // unbound is stored as NULL, not as the previous row's.
    sqlite3_clear_bindings(s_);
    return *this;
  }
  Stmt& Int(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& OptInt(int i, const std::optional<int>& v) {
    if (v) sqlite3_bind_int(s_, i, *v);
    return *this;
  }
  Stmt& Text(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Blob(int i, std::string_view v) {
    sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return sqlite3_step(s_); }
  void Done() { sqlite3_reset(s_); }
  bool Null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
  int64_t ColInt(int c) const { return sqlite3_column_int64(s_, c); }
  std::optional<int> ColOpt(int c) const {
    return Null(c) ? std::nullopt : std::optional<int>(sqlite3_column_int(s_, c));
  }
  std::string_view ColText(int c) const {
    // The text is fetched before its length, since fetching may convert it and change the byte
    // count. The view holds only until the next Step or Done.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string_view(p, sqlite3_column_bytes(s_, c)) : std::string_view();
  }
  std::string_view ColBlob(int c) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s_, c));
    return p ? std::string_view(p, sqlite3_column_bytes(s_, c)) : std::string_view();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

struct Tables::Statements {
  Stmt begin, beginRead, commit, rollback;
  Stmt insertRaw, setZone, zoneOf, addName, saveDay, setMeta, deleteRaw, deleteDays;
  Stmt meta, latestNames, allNames, forRaw, countRaw, nextRaw, lastRaw, loadDay, forDays, firstDay, lastDay;
};

// Takes ownership of the connection, which may be null after a failed open.
Tables::Tables(sqlite3* db) : db_(db), st_(std::make_unique<Statements>()) {}

Tables::~Tables() {
  st_.reset();  // statements before the connection
  sqlite3_close_v2(db_);
}

// sqlite3_errmsg tells of the connection's latest failure, so this has to run before another
// statement does. Without a connection only the general text for the code is available.
common::Error Tables::err(int rc, std::string_view what) const {
  std::string msg = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  return common::Error(std::move(msg), sqlCode(rc));
}

common::Error Tables::exec(const char* sql) {
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? common::Error() : err(rc, "temps.db");
}

common::Result<std::unique_ptr<Tables>> Tables::Open(const std::string& path, bool writer) {
  // SQLite would make a new file 0644 less the umask; made here first, empty (a
  // database with no tables yet), it is DataFileMode from the start. The journal,
  // -wal and -shm files take the database's mode. An open that fails is left for
  // SQLite to report.
  if (writer)
    (void)common::Open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, common::DataFileMode);
  sqlite3* db = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection: it must not be used by two threads
  // at once. A reader is opened read-write as well and is held to reading by query_only below.
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before rc is looked at: a failed open can still hand back a connection that has to be
  // closed.
  std::unique_ptr<Tables> t(new Tables(db));
  if (rc != SQLITE_OK) return t->err(rc, "open " + path);
  sqlite3_extended_result_codes(db, 0);
  // Wait up to five seconds for another connection's lock before giving up with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // Reading the schema makes SQLite read the header: a file that is not a database
  // fails here rather than at the first poll.
  if (auto e = t->exec("SELECT count(*) FROM sqlite_schema")) return e;
  if (writer) {
    // In WAL mode readers go on while the writer commits. With synchronous=NORMAL a power cut may
    // lose the last commits but does not corrupt the database.
    if (auto e = t->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL")) return e;
    if (auto e = t->migrate()) return e;
  } else if (auto e = t->exec("PRAGMA query_only=1")) {
    return e;
  }
  // A reader creates no tables, so this fails for it on a file that no writer has set up yet.
  if (auto e = t->prepare()) return e;
  return t;
}

common::Error Tables::migrate() {
  Stmt v;
  if (int rc = v.Prepare(db_, "PRAGMA user_version"); rc != SQLITE_OK) return err(rc, "temps.db");
  auto version = oneInt(v);
  if (!version) return version.error();
  // A new, empty database reports version 0 and so gets the schema.
  const int64_t have = version->value_or(0);
  if (have > SchemaVersion)
    return common::Error("temps.db has schema version " + std::to_string(have) +
                         ", newer than this program's " + std::to_string(SchemaVersion));
  if (have == SchemaVersion) return {};
  if (auto e = exec("BEGIN IMMEDIATE")) return e;
  auto e = exec(kSchema);
  if (!e) e = exec(("PRAGMA user_version=" + std::to_string(SchemaVersion)).c_str());
  if (!e) e = exec("COMMIT");
  if (e) Rollback();
  return e;
}

common::Error Tables::prepare() {
  // Two statements can succeed without changing a row: insertRaw keeps the sample already stored
  // for that zone and time, and setZone, given an older name than the stored one, updates nothing
  // and so returns no id. InsertRaw and SetName read their results from that.
  struct {
    Stmt& s;
    const char* sql;
  } all[] = {
      {st_->begin, "BEGIN IMMEDIATE"},
      {st_->beginRead, "BEGIN DEFERRED"},
      {st_->commit, "COMMIT"},
      {st_->rollback, "ROLLBACK"},
      {st_->insertRaw, "INSERT OR IGNORE INTO raw(zone, t, temp, target, flags) VALUES(?1, ?2, ?3, ?4, ?5)"},
      {st_->setZone,
       "INSERT INTO zones(device, name, since) VALUES(?1, ?3, ?2) ON CONFLICT(device) DO UPDATE SET "
       "name = excluded.name, since = excluded.since WHERE excluded.since >= zones.since RETURNING id"},
      {st_->zoneOf, "SELECT id FROM zones WHERE device = ?1"},
      {st_->addName, "INSERT OR REPLACE INTO names(zone, since, name) VALUES(?1, ?2, ?3)"},
      {st_->saveDay, "INSERT OR REPLACE INTO quarters(id, data) VALUES(?1, ?2)"},
      {st_->setMeta, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)"},
      {st_->deleteRaw, "DELETE FROM raw WHERE zone = ?1 AND t < ?2"},
      {st_->deleteDays, "DELETE FROM quarters WHERE id >= ?1 AND id < ?2"},
      {st_->meta, "SELECT value FROM meta WHERE key = ?1"},
      {st_->latestNames, "SELECT id, device, since, name FROM zones ORDER BY id"},
      {st_->allNames,
       "SELECT n.zone, z.device, n.since, n.name FROM names n JOIN zones z ON z.id = n.zone "
       "ORDER BY n.zone, n.since"},
      {st_->forRaw,
       "SELECT t, temp, target, flags FROM raw WHERE zone = ?1 AND t >= ?2 AND t < ?3 ORDER BY t"},
      {st_->countRaw,
       "SELECT count(*) FROM (SELECT 1 FROM raw WHERE zone = ?1 AND t >= ?2 AND t < ?3 LIMIT ?4)"},
      {st_->nextRaw, "SELECT min(t) FROM raw WHERE zone = ?1 AND t >= ?2"},
      {st_->lastRaw, "SELECT max(t) FROM raw WHERE zone = ?1"},
      {st_->loadDay, "SELECT data FROM quarters WHERE id = ?1"},
      {st_->forDays, "SELECT id, data FROM quarters WHERE id >= ?1 AND id <= ?2 ORDER BY id"},
      {st_->firstDay, "SELECT min(id) FROM quarters WHERE id >= ?1 AND id < ?2"},
      {st_->lastDay, "SELECT max(id) FROM quarters WHERE id >= ?1 AND id < ?2"},
  };
  for (auto& a : all)
    if (int rc = a.s.Prepare(db_, a.sql); rc != SQLITE_OK) return err(rc, "temps.db");
  return {};
}

namespace {

// Runs a statement that returns no rows.
common::Error run(Stmt& s, const std::function<common::Error(int)>& fail) {
  const int rc = s.Step();
  // Reset on failure too, or the statement would stay active; rc is already taken.
  s.Done();
  return rc == SQLITE_DONE ? common::Error() : fail(rc);
}

}  // namespace

// No row and a NULL both come back as no value: min(t) over no samples yields one row holding
// NULL. Reading a single row also suits setZone, as SQLite makes all the changes of a RETURNING
// statement before it gives out the first row.
common::Result<std::optional<int64_t>> Tables::oneInt(Stmt& s) {
  const int rc = s.Step();
  std::optional<int64_t> v;
  if (rc == SQLITE_ROW && !s.Null(0)) v = s.ColInt(0);
  s.Done();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return err(rc, "temps.db read");
  return v;
}

// Takes the write lock at once, so a wait for another writer happens here and not halfway through
// the work.
common::Error Tables::Begin() {
  return run(st_->begin, [this](int rc) { return err(rc, "temps.db begin"); });
}
// Deferred: the view of the data is fixed by the first read that follows, not by this call.
common::Error Tables::BeginRead() {
  return run(st_->beginRead, [this](int rc) { return err(rc, "temps.db begin"); });
}
common::Error Tables::Commit() {
  return run(st_->commit, [this](int rc) { return err(rc, "temps.db commit"); });
}
void Tables::Rollback() {
  // Some errors make SQLite roll back by itself; autocommit is then on again and there is nothing
  // left to undo. This also makes the call harmless without a transaction.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

common::Result<bool> Tables::InsertRaw(int64_t zone, const RawRow& row) {
  auto& s = st_->insertRaw.Use()
                .Int(1, zone)
                .Int(2, row.T)
                .OptInt(3, row.Temp)
                .OptInt(4, row.Target)
                .Int(5, row.Flags);
  if (auto e = run(s, [this](int rc) { return err(rc, "temps.db record"); })) return e;
  // Zero when the zone already had a sample at this time; the first one stays and the caller gets
  // false.
  return sqlite3_changes(db_) > 0;
}

// Writes to two tables, so the caller's transaction is what keeps them in step. If the stored name
// dates from 200 and one from 100 arrives, zones stays as it is, the id is looked up by device,
// and names gains the row for 100.
common::Result<int64_t> Tables::SetName(int64_t device, int64_t since, const std::string& name) {
  auto id = oneInt(st_->setZone.Use().Int(1, device).Int(2, since).Text(3, name));
  if (!id) return id.error();
  if (!*id) {
    // An older name than the one stored: the zone keeps its latest, the name is kept as a former one.
    id = oneInt(st_->zoneOf.Use().Int(1, device));
    if (!id) return id.error();
    if (!*id) return common::Error("temps.db: zone of device " + std::to_string(device) + " missing");
  }
  auto fail = [this](int rc) { return err(rc, "temps.db zone name"); };
  if (auto e = run(st_->addName.Use().Int(1, **id).Int(2, since).Text(3, name), fail)) return e;
  return **id;
}

// Replaces the day's whole blob; to add to a day, load it and merge first, as the roll-up does.
common::Error Tables::SaveDay(int64_t zone, int64_t day, std::string_view data) {
  return run(st_->saveDay.Use().Int(1, dayKey(zone, day)).Blob(2, data),
             [this](int rc) { return err(rc, "temps.db roll-up"); });
}

common::Error Tables::SetMeta(const char* key, int64_t value) {
  return run(st_->setMeta.Use().Text(1, key).Int(2, value),
             [this](int rc) { return err(rc, "temps.db meta"); });
}

// A sample at exactly t stays, so t is the first time still kept.
common::Error Tables::DeleteRawBefore(int64_t zone, int64_t t) {
  return run(st_->deleteRaw.Use().Int(1, zone).Int(2, t),
             [this](int rc) { return err(rc, "temps.db purge"); });
}

common::Error Tables::DeleteDaysBefore(int64_t zone, int64_t day) {
  // The lower bound is the zone's own day 0, which keeps the days of zones with smaller ids out of
  // the deletion; `day` itself stays.
  return run(st_->deleteDays.Use().Int(1, dayKey(zone, 0)).Int(2, dayKey(zone, day)),
             [this](int rc) { return err(rc, "temps.db purge"); });
}

// A key that was never set gives no value rather than an error, and callers choose their own
// default.
common::Result<std::optional<int64_t>> Tables::Meta(const char* key) {
  return oneInt(st_->meta.Use().Text(1, key));
}

namespace {

// Both name queries must select zone, device, since and name in this order, as the columns are
// read by position.
common::Result<std::vector<NameRow>> names(Stmt& s, const std::function<common::Error(int)>& fail) {
  std::vector<NameRow> out;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW)
    out.push_back({s.ColInt(0), s.ColInt(1), s.ColInt(2), std::string(s.ColText(3))});
  s.Done();
  if (rc != SQLITE_DONE) return fail(rc);
  return out;
}

}  // namespace

common::Result<std::vector<NameRow>> Tables::LatestNames() {
  return names(st_->latestNames.Use(), [this](int rc) { return err(rc, "temps.db zones"); });
}

common::Result<std::vector<NameRow>> Tables::AllNames() {
  return names(st_->allNames.Use(), [this](int rc) { return err(rc, "temps.db zones"); });
}

// Covers [from, to) in time order. fn runs while the statement is still open, so it must not call
// ForRaw on the same Tables. Rows read before an error have already been passed on.
common::Error Tables::ForRaw(int64_t zone, int64_t from, int64_t to,
                             const std::function<void(const RawRow&)>& fn) {
  auto& s = st_->forRaw.Use().Int(1, zone).Int(2, from).Int(3, to);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW)
    fn(RawRow{s.ColInt(0), s.ColOpt(1), s.ColOpt(2), static_cast<int>(s.ColInt(3))});
  s.Done();
  return rc == SQLITE_DONE ? common::Error() : err(rc, "temps.db read");
}

// Returns at most `limit`: with 10000 samples and a limit of 501 it stops at 501, so a long range
// costs no full count.
common::Result<int64_t> Tables::CountRaw(int64_t zone, int64_t from, int64_t to, int64_t limit) {
  auto n = oneInt(st_->countRaw.Use().Int(1, zone).Int(2, from).Int(3, to).Int(4, limit));
  if (!n) return n.error();
  return n->value_or(0);
}

common::Result<std::optional<int64_t>> Tables::NextRaw(int64_t zone, int64_t t) {
  return oneInt(st_->nextRaw.Use().Int(1, zone).Int(2, t));
}

common::Result<std::optional<int64_t>> Tables::LastRaw(int64_t zone) {
  return oneInt(st_->lastRaw.Use().Int(1, zone));
}

// A day that is not stored gives an empty string, not an error.
common::Result<std::string> Tables::LoadDay(int64_t zone, int64_t day) {
  auto& s = st_->loadDay.Use().Int(1, dayKey(zone, day));
  const int rc = s.Step();
  std::string out;
  // Copied before Done, because the reset ends the life of the blob's view.
  if (rc == SQLITE_ROW) out = std::string(s.ColBlob(0));
  s.Done();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return err(rc, "temps.db read");
  return out;
}

// Unlike in ForRaw, `to` is included. Days without a row are passed over, and the view given to fn
// is good only during that call.
common::Error Tables::ForDays(int64_t zone, int64_t from, int64_t to,
                              const std::function<void(int64_t, std::string_view)>& fn) {
  auto& s = st_->forDays.Use().Int(1, dayKey(zone, from)).Int(2, dayKey(zone, to));
  int rc;
  // Cuts the zone off the id again: 3165728 & 1048575 = 20000.
  const int64_t mask = (int64_t{1} << kDayBits) - 1;
  while ((rc = s.Step()) == SQLITE_ROW) fn(s.ColInt(0) & mask, s.ColBlob(1));
  s.Done();
  return rc == SQLITE_DONE ? common::Error() : err(rc, "temps.db read");
}

namespace {

// An error or a missing id passes through unchanged; otherwise the id is reduced to its day.
common::Result<std::optional<int64_t>> dayOf(common::Result<std::optional<int64_t>> id) {
  if (id && *id) **id &= (int64_t{1} << kDayBits) - 1;
  return id;
}

}  // namespace

common::Result<std::optional<int64_t>> Tables::FirstDay(int64_t zone) {
  // The next zone's day 0 is the excluded upper bound, so a zone with no quarters gives no value
  // instead of another zone's day.
  return dayOf(oneInt(st_->firstDay.Use().Int(1, dayKey(zone, 0)).Int(2, dayKey(zone + 1, 0))));
}

common::Result<std::optional<int64_t>> Tables::LastDay(int64_t zone) {
  return dayOf(oneInt(st_->lastDay.Use().Int(1, dayKey(zone, 0)).Int(2, dayKey(zone + 1, 0))));
}

}  // namespace temps
