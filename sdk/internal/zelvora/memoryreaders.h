// Bytes in memory read as an upload source or a request body: a view the
// caller keeps alive, or bytes the reader shares.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "zelvora/client.h"
#include "zelvora/http.h"

namespace zelvora {

// An upload source over bytes the caller keeps alive; seekable.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, k, buf);
    at_ += k;
    return k;
  }
  Result<std::int64_t> seek(std::int64_t offset, int whence) override {
    std::int64_t base = whence == SEEK_SET   ? 0
                        : whence == SEEK_CUR ? static_cast<std::int64_t>(at_)
                                             : static_cast<std::int64_t>(bytes_.size());
    std::int64_t to = base + offset;
    if (to < 0 || to > static_cast<std::int64_t>(bytes_.size())) return fail("seek out of range");
    at_ = static_cast<std::size_t>(to);
    return to;
  }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// A body sent from memory that the caller keeps alive: no copy per try.
class ViewReader final : public BodyReader {
 public:
  explicit ViewReader(std::string_view s) : source_(s) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return source_.read(buf, n); }

 private:
  MemorySource source_;
};

// A body sent from bytes the reader holds a share of, for as long as it
// lives.
class SharedBytesReader final : public BodyReader {
 public:
  explicit SharedBytesReader(std::shared_ptr<const std::string> b) : b_(std::move(b)), source_(*b_) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return source_.read(buf, n); }

 private:
  std::shared_ptr<const std::string> b_;
  MemorySource source_;
};

}  // namespace zelvora
