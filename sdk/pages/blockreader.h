// Reads of one document for its page count: whole blocks of the source,
// kept in a small cache so that neighbouring small reads cost one read,
// every byte read from the source counted against a budget. A failed read
// or a spent budget is remembered and every later read returns nothing, so
// the readers above see a short document and stop; the caller asks why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "pages/bytesource.h"
#include "zelvora/error.h"

namespace zelvora::pages {

class BlockReader {
 public:
  BlockReader(ByteSource& source, std::uint64_t budget);

  std::uint64_t size() const { return size_; }
  // Up to length bytes at offset: fewer at the end of the document, none
  // once a read failed or the budget is spent.
  std::string read(std::uint64_t offset, std::size_t length);

  std::uint64_t bytesRead() const { return bytesRead_; }
  bool budgetSpent() const { return spent_; }
  const std::optional<Error>& failure() const { return failure_; }
  bool stopped() const { return spent_ || failure_.has_value(); }

 private:
  const std::string* block(std::uint64_t index);
  std::optional<std::string> fetch(std::uint64_t offset, std::size_t length);

  ByteSource& source_;
  std::uint64_t size_ = 0;
  std::uint64_t budget_ = 0;
  std::size_t blockSize_ = 4096;
  std::size_t maxBlocks_ = 0;
  std::uint64_t bytesRead_ = 0;
  bool spent_ = false;
  std::optional<Error> failure_;
  std::unordered_map<std::uint64_t, std::string> cache_;
  std::deque<std::uint64_t> order_;  // cached blocks, oldest first
};

}  // namespace zelvora::pages
