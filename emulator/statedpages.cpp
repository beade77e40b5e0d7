#include "statedpages.h"

#include <charconv>
#include <cstdint>
#include <set>
#include <string>

#include <zlib.h>

namespace zelvora::emulator {

namespace {

constexpr int maxFrames = 1 << 16;

std::uint64_t readUint(std::string_view b, std::size_t at, int width, bool bigEndian) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    auto byte = static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(bigEndian ? i : width - 1 - i)]);
    v = (v << 8) | byte;
  }
  return v;
}

std::uint64_t le(std::string_view b, std::size_t at, int width) { return readUint(b, at, width, false); }

// A zip member's bytes, stored or deflated; nothing when it is not there.
std::optional<std::string> zipMember(std::string_view zip, std::string_view wanted) {
  if (zip.size() < 22) return std::nullopt;
  std::size_t lowest = zip.size() > 22 + 65535 ? zip.size() - 22 - 65535 : 0;
  std::size_t eocd = std::string_view::npos;
  for (std::size_t at = zip.size() - 22 + 1; at-- > lowest;) {
    if (le(zip, at, 4) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos) return std::nullopt;
  std::uint64_t entries = le(zip, eocd + 10, 2), at = le(zip, eocd + 16, 4);
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50) return std::nullopt;
    std::uint64_t method = le(zip, at + 10, 2), csize = le(zip, at + 20, 4), usize = le(zip, at + 24, 4);
    std::uint64_t nameLen = le(zip, at + 28, 2), extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2);
    std::uint64_t local = le(zip, at + 42, 4);
    if (at + 46 + nameLen > zip.size()) return std::nullopt;
    if (zip.substr(at + 46, nameLen) == wanted) {
      if (local + 30 > zip.size() || le(zip, local, 4) != 0x04034b50) return std::nullopt;
      std::uint64_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
      if (data + csize > zip.size() || usize > (16u << 20)) return std::nullopt;
      std::string_view packed = zip.substr(data, csize);
      if (method == 0) return std::string(packed);
      if (method != 8) return std::nullopt;
      std::string out(usize, '\0');
      z_stream z{};
      if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      z.avail_in = static_cast<uInt>(packed.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      if (rc != Z_STREAM_END) return std::nullopt;
      out.resize(z.total_out);
      return out;
    }
    at += 46 + nameLen + extra + comment;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> tiffFrames(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  bool big;
  if (b.substr(0, 2) == "II") big = false;
  else if (b.substr(0, 2) == "MM") big = true;
  else return std::nullopt;
  const std::uint64_t magic = readUint(b, 2, 2, big);
  const bool bigTiff = magic == 43;
  if (magic != 42 && !bigTiff) return std::nullopt;
  if (bigTiff && b.size() < 16) return std::nullopt;
  const int countWidth = bigTiff ? 8 : 2, offsetWidth = bigTiff ? 8 : 4, entryWidth = bigTiff ? 20 : 12;
  std::uint64_t ifd = bigTiff ? readUint(b, 8, 8, big) : readUint(b, 4, 4, big);
  std::set<std::uint64_t> seen;
  int frames = 0;
  while (ifd != 0) {
    if (!seen.insert(ifd).second || frames >= maxFrames) return std::nullopt;  // a loop
    if (ifd + static_cast<std::uint64_t>(countWidth) > b.size()) return std::nullopt;
    std::uint64_t entries = readUint(b, ifd, countWidth, big);
    std::uint64_t next = ifd + static_cast<std::uint64_t>(countWidth) + entries * static_cast<std::uint64_t>(entryWidth);
    if (entries > b.size() || next + static_cast<std::uint64_t>(offsetWidth) > b.size()) return std::nullopt;
    ++frames;
    ifd = readUint(b, next, offsetWidth, big);
  }
  return frames > 0 ? std::optional<int>(frames) : std::nullopt;
}

std::optional<int> officeStatedPages(std::string_view bytes, std::string_view ext) {
  auto app = zipMember(bytes, "docProps/app.xml");
  if (!app) return std::nullopt;
  std::string open = ext == "pptx" ? "<Slides>" : ext == "docx" ? "<Pages>" : "";
  if (open.empty()) return std::nullopt;
  std::size_t at = app->find(open);
  if (at == std::string::npos) return std::nullopt;
  at += open.size();
  int n = 0;
  auto [end, ec] = std::from_chars(app->data() + at, app->data() + app->size(), n);
  if (ec != std::errc() || *end != '<' || n < 1) return std::nullopt;
  return n;
}

}  // namespace zelvora::emulator
