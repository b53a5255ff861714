#pragma once
// /api/history compressed for clients that take gzip. The history only grows, so a
// whole block of past snapshots never changes: each block is compressed once, on
// first use, and kept. An answer then compresses only its head, the rest of its
// first block and the newest snapshots, and splices the kept blocks in between.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "history/history.hpp"
#include "httpd/gzip.hpp"
#include "httpd/message.hpp"

namespace server {

class HistoryBlocks {
 public:
  // Snapshots a block; about 70 KB of JSON, 4 KB compressed.
  static constexpr std::size_t kBlock = 1024;

  HistoryBlocks(std::shared_ptr<const history::Store> store, int level)
      : store_(std::move(store)), level_(level) {}

  // Block k (snapshots [k * kBlock, (k + 1) * kBlock), each after a comma),
  // compressed; made the first time it is asked for. The store must hold all of it.
  std::shared_ptr<const httpd::DeflatedRun> Get(std::size_t k);

  const std::shared_ptr<const history::Store>& Store() const { return store_; }
  int Level() const { return level_; }

 private:
  const std::shared_ptr<const history::Store> store_;
  const int level_;
  std::mutex mu_;  // guards blocks_; never held while compressing
  std::vector<std::shared_ptr<const httpd::DeflatedRun>> blocks_;
};

// The gzip stream of head, then the JSON array of the snapshots from `since` on,
// then "}\n": the pieces of a pulled body, each about 64 KB compressed.
httpd::Response::Pieces GzipHistory(std::shared_ptr<HistoryBlocks> blocks, std::string head, int64_t since);

}  // namespace server
