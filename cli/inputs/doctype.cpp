#include "inputs/doctype.h"

#include <cstdint>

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

// Office Open XML documents are zip archives whose central directory names
// a top folder by application: word/, xl/ or ppt/.
std::string officeExtension(std::string_view b) {
  constexpr std::size_t eocdSize = 22;
  if (b.size() < eocdSize) return "";
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  std::size_t lowest = b.size() > eocdSize + 0xFFFF ? b.size() - eocdSize - 0xFFFF : 0;
  std::size_t eocd = std::string_view::npos;
  for (std::size_t at = b.size() - eocdSize + 1; at-- > lowest;) {
    if (b.compare(at, 4, "PK\x05\x06") == 0) {
      eocd = at;
      break;
    }
  }
  if (eocd == std::string_view::npos) return "";
  std::size_t entries = le16(b, eocd + 10);
  std::size_t at = le32(b, eocd + 16);
  for (std::size_t i = 0; i < entries; ++i) {
    if (at + 46 > b.size() || b.compare(at, 4, "PK\x01\x02") != 0) return "";
    std::size_t nameLen = le16(b, at + 28), extraLen = le16(b, at + 30), commentLen = le16(b, at + 32);
    if (at + 46 + nameLen > b.size()) return "";
    std::string_view name = b.substr(at + 46, nameLen);
    if (name.starts_with("word/")) return ".docx";
    if (name.starts_with("xl/")) return ".xlsx";
    if (name.starts_with("ppt/")) return ".pptx";
    at += 46 + nameLen + extraLen + commentLen;
  }
  return "";
}

}  // namespace

std::string sniffDocumentExtension(std::string_view b) {
  if (b.starts_with("%PDF-")) return ".pdf";
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return ".png";
  if (b.starts_with("\xFF\xD8\xFF")) return ".jpg";
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return ".tiff";
  if (b.starts_with("PK\x03\x04")) return officeExtension(b);
  if (b.find('\0') == std::string_view::npos && validUTF8(b)) return ".txt";
  return "";
}
