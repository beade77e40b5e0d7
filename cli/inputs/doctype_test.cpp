#include "inputs/doctype.h"

#include "ziparchive.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
