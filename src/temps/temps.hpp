#pragma once
// The long temperature history: one sample per zone and poll in an SQLite database
// (temps.db), kept at full resolution for a while and rolled up into 15-minute
// quarters after that, with the queries the zone chart and the CSV export make.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/log.hpp"
#include "temps/heating.hpp"

namespace temps {

class Tables;
class DayCache;

// One zone's state at one poll, as the hub's live reply gives it.
struct Sample {
  int64_t DeviceID = 0;               // the thermostat: a zone's history follows it
  std::string Zone;                   // the zone's name at this time
  std::optional<double> Temperature;  // °, none when the reply had none
  std::optional<double> Target;       // °
  bool Heating = false;
  bool Standby = false;
  bool Hold = false;
  bool Online = true;
};

// One point of a series: a sample (raw) or the summary of a span (bucket). In a
// raw point Min, Mean and Max are the sample's temperature and Heating is 0 or 1.
struct Point {
  int64_t T = 0;  // Unix ms: the sample's time, or the start of the span
  std::optional<double> Min, Mean, Max;
  std::optional<double> Target;  // the mean target over the span
  double Heating = 0;            // fraction of the samples with the heating on
  bool Online = true;            // raw points only; buckets hold online samples only
  bool Standby = false;          // raw points only
  bool Hold = false;             // raw points only
};

struct Series {
  int64_t DeviceID = 0;
  std::string Zone;    // the zone's latest name
  bool Raw = true;     // samples as recorded, or buckets of StepMs
  int64_t StepMs = 0;  // width of a bucket; 0 for raw points
  int64_t From = 0, To = 0;
  std::vector<Point> Points;  // in time order; spans without samples are left out
};

// A zone the store knows, present or gone.
struct ZoneInfo {
  int64_t DeviceID = 0;
  std::string Name;                     // latest name
  std::vector<std::string> Former;      // earlier names, oldest first
  int64_t FirstSeen = 0, LastSeen = 0;  // Unix ms
};

struct Options {
  int RawDays = 31;    // samples kept at full resolution this long
  int KeepYears = 10;  // quarters kept this long
  // After a full disk, recording pauses this long (in sample time) before it tries
  // again; 0: it tries again at the next poll.
  std::chrono::milliseconds FullPause{0};
  common::Logger Logger;
};

// Whether recording works: the storage state lists the file while it does not.
struct WriteState {
  std::string Error;  // the latest failure; empty while recording works
  int64_t Since = 0;  // Unix ms (wall clock) of the first failure of this spell; 0 while it works
};

inline constexpr int64_t QuarterMs = 15 * 60 * 1000;
inline constexpr int DefaultPoints = 500;
inline constexpr int MaxPoints = 10000;
inline constexpr int64_t MaxTime = 253402300799999;  // 9999-12-31T23:59:59.999Z

// Errors of Query for a request to refuse: std::errc::invalid_argument (bad range or
// number of points) and std::errc::no_such_file_or_directory (unknown zone).

// The database and its three users: the poller (Record), the roll-up (RollUp, one
// slice at a time) and the readers (Query, Zones). Safe to use from many threads:
// writers share one connection, each reader takes a connection of its own, so a
// query never waits for a writer (WAL).
class Store {
  struct Token {};

 public:
  // Opens or creates the database. A database that SQLite cannot read (not a
  // database, corrupt, unreadable) is moved aside as <path>.corrupt-<time> with a
  // log line and a new one started; the error is for what is left: a folder that
  // cannot hold the file, a database of a newer schema.
  static common::Result<std::shared_ptr<Store>> Open(const std::string& path, Options opt);

  Store(Token, std::string path, Options opt);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Records one poll's samples at time t (Unix ms) in one transaction. After a full
  // disk it waits FullPause before it writes again (one log line when that starts,
  // one when recording resumes). Other faults are logged once until a poll succeeds;
  // a file found damaged is moved aside by the next call.
  common::Error Record(int64_t t, const std::vector<Sample>& samples);
  // Whether the last Record wrote, and since when recording fails.
  WriteState Writing();

  // One slice of the background work, stopping after about `budget`: completed
  // quarters up to `now` summarised, samples older than RawDays and quarters older
  // than KeepYears removed. True while more is left to do.
  common::Result<bool> RollUp(int64_t now, std::chrono::microseconds budget = std::chrono::milliseconds(8));

  // At most `points` points of the zone with this name (its latest name, else an
  // earlier one) over [from, to]: the samples themselves when they are few enough
  // and still kept, else buckets of whole quarters.
  common::Result<Series> Query(const std::string& zone, int64_t from, int64_t to, int points);
  common::Result<Series> QueryDevice(int64_t device, int64_t from, int64_t to, int points);
  // Every zone's heating over the query's periods (heating.hpp); invalid_argument
  // for periods out of order or out of range.
  common::Result<std::vector<ZoneHeating>> Heating(const HeatingQuery& q);

  // Every zone recorded, by device id.
  common::Result<std::vector<ZoneInfo>> Zones();

  const std::string& Path() const { return path_; }
  const common::Logger& Log() const { return opt_.Logger; }

 private:
  struct Known {
    int64_t Zone = 0;
    std::string Name;
  };
  // Opens the database, moving an unreadable file aside first when needed, or
  // unconditionally after SQLite found the file damaged; writeMu_ held.
  common::Error openWriter(bool damaged);
  // Moves the file (and its WAL) aside; the name it got.
  common::Result<std::string> moveAside();
  // Heals a file found damaged by an earlier call; then the caller takes resetMu_.
  void healIfNeeded();
  // Logs an error of a write once (until a write succeeds) and notes damage.
  common::Error fault(common::Error err, const char* what);
  // One Record: the pause, the writer, the transaction; writeMu_ held.
  common::Error recordOnce(int64_t t, const std::vector<Sample>& samples);
  common::Error recordLocked(int64_t t, const std::vector<Sample>& samples);
  common::Result<bool> rollUpLocked(int64_t now, std::chrono::steady_clock::time_point until);
  // Runs fn with a reader connection (from the pool, or a new one).
  template <class T, class F>
  common::Result<T> withReader(F&& fn);

  const std::string path_;
  const Options opt_;

  // Shared by every operation, taken alone by the move aside of a damaged file.
  // Taken before writeMu_ and poolMu_.
  std::shared_mutex resetMu_;
  // Guards the writer connection and everything below up to poolMu_.
  std::mutex writeMu_;
  std::unique_ptr<Tables> writer_;
  std::map<int64_t, Known> known_;      // by device id; reloaded when empty
  std::optional<int64_t> pausedUntil_;  // sample time at which recording tries again
  std::string lastLogged_;              // the write error last logged
  WriteState writing_;                  // see Writing
  // Guards the idle reader connections.
  std::mutex poolMu_;
  std::vector<std::unique_ptr<Tables>> pool_;
  std::atomic<bool> damaged_{false};  // SQLite found the file damaged: heal before going on
  // Past days' warm-up and comfort sums for Heating; its own lock, a leaf.
  const std::unique_ptr<DayCache> days_;
};

// Runs roll-up slices every `period` until ctx is done, as many as there is work,
// pausing between slices so that the poller and the readers get their turn.
void RunRollUps(Store& store, const cancel::Context& ctx, std::chrono::milliseconds period);

// The series as CSV: a header row, then one row per point, times in ISO 8601 UTC.
std::string ToCSV(const Series& s);

// "2025-03-01T12:00:00.000Z"
std::string ISOTime(int64_t unixMs);

}  // namespace temps
