#include "server/history_gzip.hpp"

#include <algorithm>

namespace server {

std::shared_ptr<const httpd::DeflatedRun> HistoryBlocks::Get(std::size_t k) {
  {
    std::lock_guard lk(mu_);
    if (k < blocks_.size() && blocks_[k]) return blocks_[k];
  }
  // Two answers may make the same block at once; both get equal bytes, the first
  // is kept.
  std::string text;
  store_->AppendElements(text, k * kBlock, (k + 1) * kBlock, true);
  auto made = std::make_shared<const httpd::DeflatedRun>(httpd::Deflate(text, level_));
  std::lock_guard lk(mu_);
  if (blocks_.size() <= k) blocks_.resize(k + 1);
  if (!blocks_[k]) blocks_[k] = std::move(made);
  return blocks_[k];
}

httpd::Response::Pieces GzipHistory(std::shared_ptr<HistoryBlocks> blocks, std::string head, int64_t since) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t B = HistoryBlocks::kBlock;
  struct State {
    State(std::shared_ptr<HistoryBlocks> b, std::string h, int64_t s)
        : blocks(std::move(b)), head(std::move(h)), since(s), z(blocks->Level()) {}
    std::shared_ptr<HistoryBlocks> blocks;
    std::string head;
    int64_t since;
    httpd::GzipStream z;
    bool started = false;
    std::size_t first = 0, next = 0, end = 0;
  };
  auto st = std::make_shared<State>(std::move(blocks), std::move(head), since);
  return [st](std::string& out) {
    const history::Store& store = *st->blocks->Store();
    if (!st->started) {
      st->started = true;
      const auto span = store.SpanSince(st->since);
      st->first = st->next = span.First;
      st->end = span.End;
      // The first snapshot goes without a comma, so it and the rest of its block
      // are compressed here.
      std::string text = std::move(st->head) + '[';
      if (st->first < st->end) {
        const std::size_t stop = std::min(st->end, (st->first / B + 1) * B);
        store.AppendElements(text, st->first, stop, false);
        st->next = stop;
      }
      st->z.Write(text, out, httpd::GzipStream::None);
    }
    while (out.size() < kPiece) {
      if (st->next % B == 0 && st->next + B <= st->end) {
        st->z.Splice(*st->blocks->Get(st->next / B), out);
        st->next += B;
        continue;
      }
      // Fewer than a block left: the newest snapshots.
      std::string text;
      store.AppendElements(text, st->next, st->end, st->next != st->first);
      text += "]}\n";
      st->z.Write(text, out, httpd::GzipStream::Finish);
      return false;
    }
    return true;
  };
}

}  // namespace server
