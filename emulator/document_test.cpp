#include "document.h"

#include <gtest/gtest.h>

#include "pdf.h"

namespace zelvora::emulator {
namespace {

std::vector<std::string> types(const Page& p) {
  std::vector<std::string> out;
  for (const auto& b : p.blocks) out.push_back(b.type);
  return out;
}

TEST(Document, MarkdownBecomesTypedBlocksAndFormFeedsSplitPages) {
  auto doc = loadDocument("notes.md", "", "# Report\n\nIntro line one\nline two\n\n## Totals\n- Vendor: Acme\n- apples\n\n"
                                         "| a | b |\n|---|---|\n| 1 | 2 |\nPage 1 of 2\n\fSecond page");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->kind, "markdown");
  ASSERT_EQ(doc->pages.size(), 2u);
  EXPECT_EQ(types(doc->pages[0]), (std::vector<std::string>{"Title", "Text", "Section Header", "Key Value", "List Item",
                                                            "Table", "Page Number"}));
  EXPECT_EQ(doc->pages[0].blocks[1].content, "Intro line one\nline two");
  EXPECT_EQ(doc->pages[0].blocks[5].cells, (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}}));
  EXPECT_EQ(doc->pages[1].text, "Second page");
  EXPECT_EQ(doc->pages[1].blocks[0].bbox.page, 2);
}

TEST(Document, HtmlKeepsHeadingsListsAndTitle) {
  auto doc = loadDocument("page.html", "html",
                          "<html><head><title>T &amp; C</title><style>p{}</style></head><body><h2>Terms</h2>"
                          "<p>Pay   within <b>30</b> days.</p><ul><li>one</li><li>two</li></ul></body></html>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->properties["title"], "T & C");
  EXPECT_EQ(doc->pages[0].text, "## Terms\n\nPay within 30 days.\n\n- one\n- two");
  EXPECT_EQ(types(doc->pages[0]), (std::vector<std::string>{"Section Header", "Text", "List Item", "List Item"}));
}

TEST(Document, HtmlNumericEntitiesBecomeUtf8) {
  // A surrogate has no UTF-8 form; it must not leave invalid bytes behind.
  EXPECT_EQ(htmlToText("<p>caf&#233; &#x20AC;5 &#x1F600; &#xD800; &#0; &#x110000;</p>"),
            "caf\u00e9 \u20ac5 \U0001F600 \uFFFD &#0; &#x110000;");
}

TEST(Document, CsvIsOneTable) {
  auto doc = loadDocument("t.csv", "", "name,amount\r\n\"Acme, Inc\",\"1\"\"2\"\n");
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->pages[0].blocks.size(), 1u);
  EXPECT_EQ(doc->pages[0].blocks[0].cells[1], (std::vector<std::string>{"Acme, Inc", "1\"2"}));
}

TEST(Document, PdfPagesCarryTheirTextAndBlocks) {
  auto doc = loadDocument("a.pdf", "pdf", writePdf({"# Invoice\nVendor: Acme Corp\nSome words here", "Page two"}));
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->pages.size(), 2u);
  EXPECT_EQ(types(doc->pages[0]), (std::vector<std::string>{"Title", "Key Value", "Text"}));
  EXPECT_EQ(doc->pages[1].text, "Page two");
  const BBox& b = doc->pages[0].blocks[1].bbox;
  EXPECT_GT(b.top, 0);
  EXPECT_LT(b.top + b.height, 1);
}

TEST(Document, BrokenPdfAndUnknownTypes) {
  auto bad = loadDocument("x.pdf", "", "%PDF-garbage");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(errorName(bad.error().as<DocumentError>()->code), "DOCUMENT_CORRUPTED");
  auto img = loadDocument("photo.png", "", "\x89PNG....");
  ASSERT_TRUE(img.has_value());
  EXPECT_FALSE(img->readable());
  EXPECT_EQ(img->pages[0].blocks[0].type, "Figure");
}

TEST(Document, KeyValueLines) {
  struct Case {
    const char* line;
    bool ok;
    const char* key;
    const char* value;
  } cases[] = {
      {"Vendor: Acme Corp", true, "Vendor", "Acme Corp"},
      {"  - **Total:** 1,234.50", true, "Total", "1,234.50"},
      {"| Invoice Number | INV-001 |", true, "Invoice Number", "INV-001"},
      {"See https://example.com", false, "", ""},
      {"10:30 meeting", false, "", ""},
      {"Note: ", false, "", ""},
      {"This is a long sentence, with a colon: here", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string k, v;
    EXPECT_EQ(keyValueLine(c.line, &k, &v), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(k, c.key);
      EXPECT_EQ(v, c.value);
    }
  }
}

}  // namespace
}  // namespace zelvora::emulator
