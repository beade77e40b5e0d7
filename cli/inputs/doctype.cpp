#include "inputs/doctype.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "batch/inputs.h"
#include "files/fdio.h"
#include "zelvora/text.h"
#include "zelvora/utf8.h"

namespace {

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto d = zelvora::utf8::decode(s, i);
    if (d.rune == zelvora::utf8::runeError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

constexpr std::size_t eocdSize = 22;

// Where a zip archive's end record starts among the last bytes of it
// (tail): in the last 22 bytes plus at most a 64 KiB comment.
std::size_t endRecordAt(std::string_view tail) {
  if (tail.size() < eocdSize) return std::string_view::npos;
  std::size_t lowest = tail.size() > eocdSize + 0xFFFF ? tail.size() - eocdSize - 0xFFFF : 0;
  for (std::size_t at = tail.size() - eocdSize + 1; at-- > lowest;)
    if (tail.compare(at, 4, "PK\x05\x06") == 0) return at;
  return std::string_view::npos;
}

// Office Open XML documents are zip archives whose central directory (dir,
// of entries entries) names a top folder by application: word/, xl/ or
// ppt/.
std::string officeExtensionOf(std::string_view dir, std::size_t entries) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    if (at + 46 > dir.size() || dir.compare(at, 4, "PK\x01\x02") != 0) return "";
    std::size_t nameLen = le16(dir, at + 28), extraLen = le16(dir, at + 30), commentLen = le16(dir, at + 32);
    if (at + 46 + nameLen > dir.size()) return "";
    std::string_view name = dir.substr(at + 46, nameLen);
    if (name.starts_with("word/")) return ".docx";
    if (name.starts_with("xl/")) return ".xlsx";
    if (name.starts_with("ppt/")) return ".pptx";
    at += 46 + nameLen + extraLen + commentLen;
  }
  return "";
}

std::string officeExtension(std::string_view b) {
  std::size_t eocd = endRecordAt(b);
  if (eocd == std::string_view::npos) return "";
  std::size_t dir = le32(b, eocd + 16);
  if (dir > b.size()) return "";
  return officeExtensionOf(b.substr(dir), le16(b, eocd + 10));
}

// The largest central directory read to tell an archive's type.
constexpr std::size_t kMaxDirectory = 16u << 20;

// The office type of the zip archive in fd, read from its end record and
// central directory alone, however large the archive; nothing known when
// it cannot be read.
std::optional<std::string> officeFileExtension(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, eocdSize + 0xFFFF));
  auto tail = zelvora::readRange(fd, size - tailSize, tailSize, path);
  if (!tail) return std::nullopt;
  std::size_t eocd = endRecordAt(*tail);
  if (eocd == std::string_view::npos) return std::string();
  std::size_t dirSize = le32(*tail, eocd + 12);
  std::uint64_t dirAt = le32(*tail, eocd + 16);
  if (dirSize > kMaxDirectory || dirAt + dirSize > size) return std::string();
  auto dir = zelvora::readRange(fd, dirAt, dirSize, path);
  if (!dir) return std::nullopt;
  return officeExtensionOf(*dir, le16(*tail, eocd + 10));
}

// The bytes judged of a file whose name tells nothing: enough for every
// signature and a fair sample of text. A zip archive is judged by its
// central directory, read from its end.
constexpr std::size_t kHeadBytes = 1u << 20;

// Text cut at kHeadBytes may end inside a character.
bool textHead(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return false;
  for (std::size_t cut = 0; cut < 4 && cut <= head.size(); ++cut)
    if (validUTF8(head.substr(0, head.size() - cut))) return true;
  return false;
}

std::string unquoted(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
  return std::string(zelvora::TrimSpace(s));
}

// "scheme://" with a scheme of letters, digits, "+", "-" or ".".
bool hasScheme(std::string_view s) {
  auto at = s.find("://");
  if (at == std::string_view::npos || at == 0) return false;
  for (char ch : s.substr(0, at)) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' ||
              ch == '-' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool knownDocumentFile(const std::string& path) {
  if (zelvora::isDocExtension(zelvora::pathExtension(path))) return true;
  // Opened without waiting: a FIFO or a device, and a file that cannot be
  // read, are left for the upload to refuse with what is wrong.
  auto fd = zelvora::openDocumentFile(path);
  if (!fd) return true;
  std::string head;
  bool whole = false;
  while (head.size() < kHeadBytes) {
    char buf[65536];
    ssize_t n = ::read(fd->get(), buf, std::min(sizeof buf, kHeadBytes - head.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) {
      whole = true;
      break;
    }
    head.append(buf, static_cast<std::size_t>(n));
  }
  if (head.starts_with("PK\x03\x04") && !whole) {
    auto office = officeFileExtension(fd->get(), path);
    return !office || !office->empty();
  }
  if (whole) return !sniffDocumentExtension(head).empty();
  std::string ext = sniffDocumentExtension(head.substr(0, 16));
  return (!ext.empty() && ext != ".txt") || textHead(head);
}

bool readsAsInputName(std::string_view line) {
  std::string s = unquoted(zelvora::TrimSpace(line));
  if (s.empty()) return false;
  for (char ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') return false;
  if (hasScheme(s)) return true;
  std::error_code ec;
  if (std::filesystem::exists(s, ec)) return true;
  if (s.find_first_of(" \t") != std::string::npos) return false;
  return s.find('/') != std::string::npos || zelvora::isDocExtension(zelvora::pathExtension(s));
}

std::string sniffDocumentExtension(std::string_view b) {
  if (b.starts_with("%PDF-")) return ".pdf";
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return ".png";
  if (b.starts_with("\xFF\xD8\xFF")) return ".jpg";
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return ".tiff";
  if (b.starts_with("PK\x03\x04")) return officeExtension(b);
  if (b.find('\0') == std::string_view::npos && validUTF8(b)) return ".txt";
  return "";
}
