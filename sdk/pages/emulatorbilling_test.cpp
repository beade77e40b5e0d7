// The counter against the emulator's loaders, for the same bytes: the
// pages the emulator bills (the pages of the document it loads; a document
// it refuses bills nothing) and the count read locally. Where the two part
// on purpose, the table says so; a change on either side shows here.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document.h"
#include "pages/pagecount.h"
#include "pdf.h"
#include "testdocuments.h"

using namespace zelvora;
using namespace testdocs;

namespace {

std::optional<std::int64_t> billed(const std::string& name, const std::string& bytes) {
  auto doc = emulator::loadDocument(name, "", bytes);
  if (!doc) return std::nullopt;
  return static_cast<std::int64_t>(doc->pages.size());
}

std::optional<std::int64_t> counted(const std::string& name, const std::string& bytes) {
  pages::MemorySource src(bytes);
  auto c = pages::countPages(src, name);
  EXPECT_TRUE(c.has_value()) << name;
  return c ? c->pages : std::nullopt;
}

// A text PDF of n pages as the emulator writes them (make-pdf).
std::string emulatorPdf(int n) {
  std::vector<std::string> pages;
  for (int i = 1; i <= n; ++i) pages.push_back("# Page " + std::to_string(i) + "\nSome text on page " + std::to_string(i));
  return emulator::writePdf(pages, "Sample");
}

TEST(emulatorBillingTest, sameCountWhereTheEmulatorReadsTheDocument) {
  struct Case {
    std::string name, bytes;
  };
  std::vector<Case> cases;
  for (int n : {1, 2, 3, 7, 10, 25, 50}) cases.push_back({"made-" + std::to_string(n) + ".pdf", emulatorPdf(n)});
  for (int n : {1, 12, 50}) {
    cases.push_back({"table-" + std::to_string(n) + ".pdf", pdfOfPages(n, Xref::Table, 4)});
    cases.push_back({"streams-" + std::to_string(n) + ".pdf", pdfOfPages(n, Xref::Stream, 6)});
  }
  std::string made = emulatorPdf(4);
  std::size_t at = made.rfind("startxref\n") + 10;
  cases.push_back({"wrong-startxref.pdf", made.substr(0, at) + "15" + made.substr(made.find('\n', at))});
  for (const Security& sec : {rc4Security(), aes256Security()})
    cases.push_back({"owner-password-only.pdf", writePdf(pageTree(5, 1000, true), 1, Xref::Stream, "", sec.trailer, sec.seal)});
  cases.push_back({"picture.png", pngBytes()});
  cases.push_back({"notes.txt", "first\fsecond\fthird"});
  cases.push_back({"notes.md", "# One page"});
  cases.push_back({"table.csv", "a,b\n1,2\n"});
  // Read by the emulator's own reader of stated pages, not the counter's.
  cases.push_back({"scan.tif", tiffOf(3, false)});
  cases.push_back({"scan-be.tiff", tiffOf(3, true)});
  cases.push_back({"report.docx", officeOf("docx", appXml("<Pages>4</Pages>"))});
  cases.push_back({"deck.pptx", officeOf("pptx", appXml("<Slides>6</Slides>"))});
  for (const auto& c : cases) {
    auto bill = billed(c.name, c.bytes);
    ASSERT_TRUE(bill.has_value()) << c.name;
    EXPECT_EQ(counted(c.name, c.bytes), bill) << c.name;
  }
}

TEST(emulatorBillingTest, refusedByTheEmulatorAndUnknownHere) {
  std::string made = emulatorPdf(5);
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"cut.pdf", made.substr(0, made.size() / 4)},
      {"no-xref.pdf", made.substr(0, made.find("xref\n0 "))},
      {"junk.pdf", "%PDF-1.4\nnot a PDF at all\n"},
      {"rc4-user-password.pdf", writePdf(pageTree(2), 1, Xref::Table, "", rc4Security("secret").trailer)},
      {"aes-user-password.pdf", writePdf(pageTree(2, 1000, true), 1, Xref::Stream, "", aes256Security("secret").trailer,
                                         aes256Security("secret").seal)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(billed(c.name, c.bytes).has_value()) << c.name;
    EXPECT_FALSE(counted(c.name, c.bytes).has_value()) << c.name;
  }
}

// A workbook's sheets are not pages the emulator bills: it is one page to
// it, while the counter reads the number of worksheets it states.
TEST(emulatorBillingTest, workbookBilledAsOnePage) {
  std::string book = officeOf("xlsx", appXml("<HeadingPairs><vt:vector><vt:variant><vt:lpstr>Worksheets</vt:lpstr>"
                                             "</vt:variant><vt:variant><vt:i4>2</vt:i4></vt:variant></vt:vector>"
                                             "</HeadingPairs>"));
  EXPECT_EQ(billed("book.xlsx", book), std::optional<std::int64_t>(1));
  EXPECT_EQ(counted("book.xlsx", book), std::optional<std::int64_t>(2));
}

// What the emulator bills for a TIFF or an Office document that states
// nothing readable: one page, never a refusal.
TEST(emulatorBillingTest, unreadableStatedPagesBillOnePage) {
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"looping.tif", tiffOf(3, false, false, 0)},
      {"cut.tif", tiffOf(3, false).substr(0, 20)},
      {"silent.docx", officeOf("docx", appXml("<Company>x</Company>"))},
      {"junk.pptx", "PK not a zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(billed(c.name, c.bytes), std::optional<std::int64_t>(1)) << c.name;
}

}  // namespace
