// Appending to history.jsonl: the backlog of snapshots that have not reached the
// file yet, short writes cut back to whole lines, and the failure spells with
// their log lines.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/sys.hpp"
#include "history/history.hpp"
#include "history/records.hpp"
#include "metrics/metrics.hpp"

namespace history {

namespace {

// Bytes written per system call at most: a backlog of many thousand snapshots goes
// out in a few writes, and a failing write loses little work.
constexpr std::size_t kChunk = std::size_t{256} << 10;

// Never destroyed: threads may still count while the program exits.
metrics::CounterFamily& snapshotsWritten =
    *new metrics::CounterFamily("brasolo_history_snapshots_written_total",
                                "Snapshots of the hub's state appended to the history file.", {});

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

void Store::flushLocked() {
  if (memoryOnly_ || unsaved_ >= archive_->size()) return;
  const std::size_t before = unsaved_;
  common::Error err = appendBacklog();
  const std::size_t saved = unsaved_ - before;
  snapshotsWritten.Only().Add(saved);
  if (!err) {
    if (!writeErr_.empty()) {
      std::string line = "history: writing again; " + plural(spellSaved_ + saved, "snapshot") + " caught up";
      if (dropped_ > 0) line += "; " + plural(dropped_, "older snapshot") + " could not be kept for the file";
      opt_.Log.Print(line);
    }
    writeErr_.clear();
    failingSince_ = 0;
    spellSaved_ = dropped_ = 0;
    return;
  }
  if (writeErr_.empty()) {
    failingSince_ = common::UnixMillisNow();
    spellSaved_ = 0;
    opt_.Log.Print("history: cannot append to the file: " + err.Message() +
                   "; snapshots are kept in memory and written when it works again");
  } else {
    spellSaved_ += saved;
  }
  writeErr_ = err.Message();
  const std::size_t backlog = archive_->size() - unsaved_;
  if (backlog > opt_.MaxBacklog) {
    const std::size_t drop = backlog - opt_.MaxBacklog;
    if (dropped_ == 0)
      opt_.Log.Print("history: more than " + plural(opt_.MaxBacklog, "snapshot") +
                     " waiting for the file; the oldest are given up (" + std::to_string(drop) + " now)");
    unsaved_ += drop;
    dropped_ += drop;
  }
}

// One open, whole lines in chunks, one close. Snapshots that a write did not take
// whole stay in the backlog, and the part of a line that it did take is cut off
// again, so that the next append starts on a line of its own.
common::Error Store::appendBacklog() {
  auto opened = common::Open(path_, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, common::DataFileMode);
  const bool readable = opened.ok();
  if (!readable)
    opened = common::Open(path_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, common::DataFileMode);
  if (!opened) return opened.error();
  const common::Fd& fd = *opened;
  // A process killed in the middle of an append leaves a line without its line
  // feed; one is written first so that the next snapshot is not glued onto it.
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return common::Error::FromErrno("stat " + path_, errno);
  if (readable) {
    char lastByte = '\n';
    if (st.st_size == 0 || ::pread(fd.Get(), &lastByte, 1, st.st_size - 1) == 1) torn_ = lastByte != '\n';
  }
  off_t end = st.st_size;  // the file's length: it ends with a whole line unless torn_
  std::string chunk;
  std::vector<std::size_t> lineEnds;  // in chunk, after each snapshot's line feed
  while (unsaved_ < archive_->size()) {
    chunk.clear();
    lineEnds.clear();
    std::size_t start = 0;  // bytes before the first snapshot: a line feed for a torn file
    if (torn_) chunk += '\n';
    start = chunk.size();
    for (std::size_t i = unsaved_; i < archive_->size() && chunk.size() < kChunk; ++i) {
      archive_->AppendJSON(chunk, i);
      chunk += '\n';
      lineEnds.push_back(chunk.size());
    }
    std::size_t done = 0;
    common::Error err = common::WriteAll(fd.Get(), chunk, path_, &done);
    std::size_t whole = 0;  // snapshots that reached the file with their line feed
    while (whole < lineEnds.size() && lineEnds[whole] <= done) ++whole;
    unsaved_ += whole;
    if (!err) {
      torn_ = false;
      end += static_cast<off_t>(done);
      continue;
    }
    // Keep what ended a line; cut the rest. When the cut fails, the next append
    // starts with a line feed instead.
    const std::size_t keep = whole > 0 ? lineEnds[whole - 1] : (done >= start ? start : 0);
    if (done > keep) {
      torn_ = ::ftruncate(fd.Get(), end + static_cast<off_t>(keep)) != 0 || (keep == 0 && torn_);
    } else if (done > 0) {
      torn_ = false;
    }
    return err;
  }
  return {};
}

}  // namespace history
