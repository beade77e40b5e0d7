#include "pages/blockreader.h"

#include <algorithm>

namespace zelvora::pages {

namespace {

// Reads this long or longer skip the cache: they are a stream's data or a
// scan, read once.
constexpr std::size_t kDirectBlocks = 4;
// The cache holds about this many bytes of blocks.
constexpr std::size_t kCacheBytes = 4u << 20;

}  // namespace

BlockReader::BlockReader(ByteSource& source, std::uint64_t budget)
    : source_(source), size_(source.size()), budget_(budget) {
  blockSize_ = std::clamp<std::size_t>(source.blockSize(), 512, 1u << 22);
  maxBlocks_ = std::max<std::size_t>(kCacheBytes / blockSize_, 4);
}

std::optional<std::string> BlockReader::fetch(std::uint64_t offset, std::size_t length) {
  if (stopped()) return std::nullopt;
  if (offset >= size_) return std::string();
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  if (bytesRead_ + length > budget_) {
    spent_ = true;
    return std::nullopt;
  }
  auto got = source_.readAt(offset, length);
  if (!got) {
    failure_ = std::move(got.error());
    return std::nullopt;
  }
  bytesRead_ += got->size();
  return std::move(*got);
}

const std::string* BlockReader::block(std::uint64_t index) {
  if (auto it = cache_.find(index); it != cache_.end()) return &it->second;
  auto got = fetch(index * blockSize_, blockSize_);
  if (!got) return nullptr;
  if (cache_.size() >= maxBlocks_) {
    cache_.erase(order_.front());
    order_.pop_front();
  }
  order_.push_back(index);
  return &cache_.emplace(index, std::move(*got)).first->second;
}

std::string BlockReader::read(std::uint64_t offset, std::size_t length) {
  if (offset >= size_ || length == 0) return {};
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  if (length >= kDirectBlocks * blockSize_) return fetch(offset, length).value_or(std::string());
  std::string out;
  out.reserve(length);
  std::uint64_t pos = offset;
  std::uint64_t end = offset + length;
  while (pos < end) {
    std::uint64_t index = pos / blockSize_;
    const std::string* b = block(index);
    if (b == nullptr) break;
    std::size_t in = static_cast<std::size_t>(pos - index * blockSize_);
    if (in >= b->size()) break;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(b->size() - in, end - pos));
    out.append(*b, in, n);
    pos += n;
  }
  return out;
}

}  // namespace zelvora::pages
