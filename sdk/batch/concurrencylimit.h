// How many inputs of a batch may be in flight at once. The batch's workers
// ask before each input starts, so a limit may change while the batch runs
// (never above the number of workers, which is --jobs).
#pragma once

#include <algorithm>
#include <cstddef>

namespace zelvora {

class ConcurrencyLimit {
 public:
  virtual ~ConcurrencyLimit() = default;
  // The number of inputs allowed in flight now; at least 1.
  virtual std::size_t allowed() const = 0;
};

// The same limit for the whole batch.
class FixedLimit final : public ConcurrencyLimit {
 public:
  explicit FixedLimit(std::size_t n) : n_(std::max<std::size_t>(1, n)) {}
  std::size_t allowed() const override { return n_; }

 private:
  std::size_t n_;
};

}  // namespace zelvora
