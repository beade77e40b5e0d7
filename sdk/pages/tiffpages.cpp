#include "pages/tiffpages.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace zelvora::pages {

namespace {

// Unsigned integers of n bytes in the file's byte order.
std::uint64_t number(std::string_view b, std::size_t at, std::size_t n, bool big) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto byte = static_cast<unsigned char>(b[at + (big ? i : n - 1 - i)]);
    v = v << 8 | byte;
  }
  return v;
}

PageCount broken() {
  PageCount c;
  c.reason = "broken TIFF";
  return c;
}

}  // namespace

PageCount countTiffPages(BlockReader& reader, const PageLimits& limits) {
  std::string head = reader.read(0, 16);
  if (head.size() < 8) return broken();
  bool big = head[0] == 'M';
  std::uint64_t magic = number(head, 2, 2, big);
  bool bigTiff = magic == 43;
  // Classic: 2-byte entry counts, 12-byte entries, 4-byte offsets;
  // BigTIFF: 8, 20 and 8.
  std::size_t countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12, offsetBytes = bigTiff ? 8 : 4;
  std::uint64_t headerBytes = bigTiff ? 16 : 8;
  if (bigTiff && (head.size() < 16 || number(head, 4, 2, big) != 8)) return broken();
  std::uint64_t off = number(head, bigTiff ? 8 : 4, offsetBytes, big);
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t frames = 0;
  std::uint64_t size = reader.size();
  while (off != 0) {
    if (off < headerBytes || off >= size || !seen.insert(off).second) return broken();
    if (++frames > limits.maxFrames) return broken();
    std::string c = reader.read(off, countBytes);
    if (c.size() < countBytes) return broken();
    std::uint64_t entries = number(c, 0, countBytes, big);
    if (entries == 0 || entries > (size - off) / entryBytes) return broken();
    std::uint64_t nextAt = off + countBytes + entries * entryBytes;
    std::string next = reader.read(nextAt, offsetBytes);
    if (next.size() < offsetBytes) return broken();
    off = number(next, 0, offsetBytes, big);
  }
  if (frames == 0) return broken();
  PageCount out;
  out.pages = static_cast<std::int64_t>(frames);
  return out;
}

}  // namespace zelvora::pages
