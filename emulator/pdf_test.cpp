#include "pdf.h"

#include <gtest/gtest.h>

namespace zelvora::emulator {
namespace {

TEST(Pdf, WrittenPagesReadBackWithTheirText) {
  std::string pdf = writePdf({"# Invoice\nVendor: Acme Corp\nTotal: 1234.50", "Page two (with parens) \\ and caf\xc3\xa9", ""},
                             "Sample");
  auto doc = readPdf(pdf);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->pages.size(), 3u);
  EXPECT_EQ(doc->info.title, "Sample");
  EXPECT_EQ(doc->pages[0].text, "Invoice\nVendor: Acme Corp\nTotal: 1234.50");
  EXPECT_EQ(doc->pages[1].text, "Page two (with parens) \\ and caf\xc3\xa9");
  EXPECT_EQ(doc->pages[2].text, "");
  ASSERT_EQ(doc->pages[0].lines.size(), 3u);
  // The heading is drawn larger and sits above the body lines.
  EXPECT_GT(doc->pages[0].lines[0].height, doc->pages[0].lines[1].height);
  EXPECT_LT(doc->pages[0].lines[0].top, doc->pages[0].lines[1].top);
  EXPECT_DOUBLE_EQ(doc->pages[0].width, 612);
}

TEST(Pdf, LongTextWrapsAndOverflowsOntoFurtherPages) {
  std::string text;
  for (int i = 0; i < 80; ++i) text += "line " + std::to_string(i) + "\n";
  text += std::string(200, 'x');
  auto doc = readPdf(writePdf({text}));
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->pages.size(), 2u);
  EXPECT_EQ(doc->pages[0].lines.front().text, "line 0");
  EXPECT_NE(doc->pages[1].text.find("line 79"), std::string::npos);
}

TEST(Pdf, GarbageIsRefusedAsInvalid) {
  auto doc = readPdf("%PDF-1.4 this is not really a pdf");
  ASSERT_FALSE(doc.has_value());
  ASSERT_TRUE(doc.error().is<PdfError>());
  EXPECT_EQ(doc.error().as<PdfError>()->reason, "invalid");
}

}  // namespace
}  // namespace zelvora::emulator
