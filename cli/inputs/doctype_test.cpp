#include "inputs/doctype.h"

#include "ziparchive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tempfiles.h"

namespace {

using ziparchive::zipOf;

TEST(sniffDocumentExtension, knownTypesTextAndUnknownBytes) {
  struct tc {
    std::string bytes, want;
  } cases[] = {
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", ".pdf"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), ".png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF", ".jpg"},
      {std::string("II*\0\x08\0\0\0", 8), ".tiff"},
      {std::string("MM\0*\0\0\0\x08", 8), ".tiff"},
      {zipOf({"[Content_Types].xml", "_rels/.rels", "word/document.xml"}), ".docx"},
      {zipOf({"[Content_Types].xml", "xl/workbook.xml"}, "a comment"), ".xlsx"},
      {zipOf({"[Content_Types].xml", "ppt/presentation.xml"}), ".pptx"},
      {zipOf({"notes.txt"}), ""},
      {"PK\x03\x04 cut short", ""},
      {"Dear Ada,\nthe invoice is attached. Grüße\n", ".txt"},
      {"%PDF", ".txt"},  // too short for the signature: plain text
      {std::string("text with a\0NUL", 15), ""},
      {"\xC3\x28 not UTF-8", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffDocumentExtension(c.bytes), c.want) << c.bytes.substr(0, 12);
}

// A file is judged by its name first, by its bytes when the name tells
// nothing; text cut in the middle of a character is still text.
// An archive over the bytes judged from the start: padding before its
// entries, and the end record's directory offset moved by as much, so
// that only its end tells its type.
static std::string padded(const std::string& zip) {
  const std::string pad = std::string("PK\x03\x04") + std::string(2u << 20, '\0');
  std::string out = pad + zip;
  const std::size_t field = pad.size() + zip.rfind("PK\x05\x06") + 16;
  std::uint32_t dir = 0;
  for (int i = 3; i >= 0; --i) dir = dir << 8 | static_cast<unsigned char>(out[field + i]);
  dir += static_cast<std::uint32_t>(pad.size());
  for (int i = 0; i < 4; ++i) out[field + i] = static_cast<char>(dir >> (8 * i) & 0xFF);
  return out;
}

TEST(knownDocumentFile, byNameThenByBytes) {
  tempDir d;
  std::string longText(3u << 20, 'a');
  longText[(1u << 20) - 1] = '\xC3';  // a two-byte character across the cut
  longText[1u << 20] = '\xA9';
  struct tc {
    std::string name, bytes;
    bool known;
  } cases[] = {
      {"program", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), false},
      {"program.pdf", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), true},  // the name is trusted
      {"scan", "%PDF-1.7\n", true},
      {"notes", "Dear Ada,\n", true},
      {"long-notes", longText, true},
      {"letter.docx.bak", zipOf({"[Content_Types].xml", "word/document.xml"}), true},
      {"archive", zipOf({"readme.txt"}), false},
      {"large-letter", padded(zipOf({"[Content_Types].xml", "word/document.xml"})), true},
      {"large-archive", padded(zipOf({"readme.txt"}, "a comment")), false},
      {"blob.bin", std::string("\x01\x02\0\x03", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(knownDocumentFile(d.file(c.name, c.bytes)), c.known) << c.name;
  EXPECT_TRUE(knownDocumentFile((d.path / "not-there").string())) << "left to the upload to report";
}

TEST(readsAsInputName, namesAndAddressesButNotProse) {
  tempDir d;
  std::filesystem::create_directory(d.path / "folder");
  struct tc {
    std::string line;
    bool name;
  } cases[] = {
      {"report.pdf", true},
      {"\"jobid://x\"", true},
      {"'zelvora://abc'", true},
      {"HTTPS://example.com/a", true},
      {"s3://bucket/key", true},
      {"in/2024/scan", true},
      {(d.path / "folder").string(), true},
      {"Invoice total is 12 EUR.", false},
      {"Total: 12", false},
      {"see report.pdf", false},
      {"hello", false},
      {"v1.2", false},
      {"", false},
      {std::string("PK\x03\x04\0word/document.xml", 22), false},
  };
  for (const auto& c : cases) EXPECT_EQ(readsAsInputName(c.line), c.name) << c.line;
}

}  // namespace
