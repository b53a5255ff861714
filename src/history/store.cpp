// The history store: loading history.jsonl, the recording rule and the queries.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/clock.hpp"
#include "common/sys.hpp"
#include "history/history.hpp"
#include "history/records.hpp"

namespace history {

namespace {

// Large reads keep start-up fast; the buffer always has room for a whole line of
// the longest accepted length plus a full block.
constexpr std::size_t kBlock = std::size_t{4} << 20;

// a - b < limit, without overflow for times taken from a damaged file.
bool lessApart(int64_t a, int64_t b, int64_t limit) {
  int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) return a < b;
  return d < limit;
}

int64_t nowMillis() { return common::UnixMillisNow(); }

}  // namespace

Store::Store(std::string path, std::chrono::milliseconds heartbeat, StoreOptions opt)
    : path_(std::move(path)),
      heartbeat_(heartbeat),
      opt_(std::move(opt)),
      archive_(std::make_unique<internal::Archive>()) {}

Store::~Store() = default;

std::shared_ptr<Store> Store::Open(std::string path, std::chrono::milliseconds heartbeat, StoreOptions opt) {
  std::shared_ptr<Store> s(new Store(std::move(path), heartbeat, std::move(opt)));
  s->load();
  std::lock_guard<std::mutex> lock(s->mu_);
  s->unsaved_ = s->archive_->size();
  s->publishLocked();
  return s;
}

// Reads the file in blocks and hands every complete line to the archive. A line
// over kMaxLine bytes is skipped up to its line feed; a read error ends loading
// with what was read before it. A file that exists but cannot be read puts the
// store in memory-only mode: appending to it could only do harm.
void Store::load() {
  auto opened = common::Open(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (!opened && opened.error().Code() == std::errc::no_such_file_or_directory) return;  // a first start
  common::Error err;
  struct stat st {};
  if (!opened)
    err = opened.error();
  else if (::fstat(opened->Get(), &st) != 0)
    err = common::Error::FromErrno("stat " + path_, errno);
  else if (!S_ISREG(st.st_mode))  // a device or a pipe could feed us forever
    err = common::Error(path_ + " is not a regular file");
  if (err) {
    memoryOnly_ = true;
    writeErr_ = err.Message();
    failingSince_ = nowMillis();
    opt_.Log.Print("history: cannot use the file: " + err.Message() +
                   "; the history of this run is kept in memory only and the file is left alone");
    return;
  }
  const std::size_t cap = internal::kMaxLine + 1 + kBlock;
  std::unique_ptr<char[]> buf(new char[cap]);
  std::size_t have = 0;   // bytes in buf: the start of a line not yet complete
  bool skipping = false;  // inside an over-long line, until its line feed
  char lastByte = '\n';
  for (;;) {
    auto got = common::ReadSome(opened->Get(), buf.get() + have, cap - have, path_);
    if (!got) return;
    const std::size_t n = *got;
    if (n == 0) break;
    lastByte = buf[have + n - 1];
    std::size_t end = have + n;
    // The part already held has no line feed, so the search starts at the new bytes.
    std::size_t start = 0, from = have;
    while (const char* nl = static_cast<const char*>(std::memchr(buf.get() + from, '\n', end - from))) {
      std::size_t pos = static_cast<std::size_t>(nl - buf.get());
      if (skipping)
        skipping = false;
      else if (pos - start <= internal::kMaxLine)
        archive_->AddLine(std::string_view(buf.get() + start, pos - start));
      start = from = pos + 1;
    }
    have = end - start;
    if (skipping || have > internal::kMaxLine) {
      skipping = true;
      have = 0;
    } else {
      std::memmove(buf.get(), buf.get() + start, have);
    }
  }
  if (!skipping && have > 0) archive_->AddLine(std::string_view(buf.get(), have));
  torn_ = lastByte != '\n';
}

void Store::Record(Snapshot s, bool force) {
  std::lock_guard<std::mutex> lock(mu_);
  bool add = true;
  if (!force && !archive_->empty()) {
    Snapshot last = archive_->At(archive_->size() - 1);
    add = !(same(last, s) && lessApart(s.T, last.T, heartbeat_.count()));
  }
  if (add) archive_->Add(s);
  flushLocked();
  publishLocked();
}

void Store::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  flushLocked();
  publishLocked();
}

void Store::publishLocked() {
  WriteState w;
  w.Error = writeErr_;
  w.Since = failingSince_;
  w.Unsaved = archive_->size() - unsaved_;
  w.Dropped = dropped_;
  w.MemoryOnly = memoryOnly_;
  std::lock_guard<std::mutex> lock(stateMu_);
  published_ = std::move(w);
}

WriteState Store::Writing() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return published_;
}

void Store::Note(const std::string& text) {
  Snapshot s;
  s.T = nowMillis();
  s.Zones = LastZones();
  s.Note = text;
  Record(std::move(s), true);
}

std::vector<Snapshot> Store::Since(int64_t since) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Snapshot> out;
  std::size_t from = archive_->SinceIndex(since);
  out.reserve(archive_->size() - from);
  for (std::size_t i = from; i < archive_->size(); ++i) out.push_back(archive_->At(i));
  return out;
}

void Store::AppendSince(std::string& out, int64_t since) const {
  Cursor c{since};
  while (AppendPiece(out, c, std::numeric_limits<std::size_t>::max())) {
  }
}

bool Store::AppendPiece(std::string& out, Cursor& c, std::size_t maxBytes) const {
  if (c.Done) return false;
  std::lock_guard<std::mutex> lock(mu_);
  const std::size_t start = out.size();
  if (!c.Started) {
    c.Started = true;
    c.From = c.Next = archive_->SinceIndex(c.Since);
    c.End = archive_->size();
    out += '[';
  }
  for (; c.Next < c.End && out.size() - start < maxBytes; ++c.Next) {
    if (c.Next != c.From) out += ',';
    archive_->AppendJSON(out, c.Next);
  }
  if (c.Next < c.End) return true;
  out += ']';
  c.Done = true;
  return false;
}

Store::Span Store::SpanSince(int64_t since) const {
  std::lock_guard<std::mutex> lock(mu_);
  return {archive_->SinceIndex(since), archive_->size()};
}

void Store::AppendElements(std::string& out, std::size_t from, std::size_t to, bool leadingComma) const {
  std::lock_guard<std::mutex> lock(mu_);
  to = std::min(to, archive_->size());
  for (std::size_t i = from; i < to; ++i) {
    if (i != from || leadingComma) out += ',';
    archive_->AppendJSON(out, i);
  }
}

Names Store::LastZones() const {
  std::lock_guard<std::mutex> lock(mu_);
  return archive_->LastZones();
}

std::size_t Store::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return archive_->size();
}

}  // namespace history
