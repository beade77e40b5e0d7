#include "discover/searchscore.h"

#include <gtest/gtest.h>

#include "discover/docs.h"

TEST(Search, Tokens) {
  EXPECT_EQ(tokens("Chunk by pages"), (std::vector<std::string>{"chunk", "pages", "page"}));
  EXPECT_TRUE(tokens("how to do a x").empty());
  EXPECT_EQ(tokens("__chunk_size-- tables"), (std::vector<std::string>{"chunk_size", "tables", "table"}));
}

TEST(Search, ScoreCountsAStemOnce) {
  auto t = tokens("chunk by page");
  EXPECT_EQ(score(t, "retrieval.chunking.chunk_mode page", ""), 8);
  EXPECT_EQ(score(t, "retrieval.chunking.chunk_mode", "Split by page."), 5);
  auto plural = tokens("tables");
  EXPECT_EQ(score(plural, "formatting.table_output_format", ""), 4);
  // Underscored query words never match paths, whose "_" became blanks.
  EXPECT_EQ(score(tokens("chunk_mode"), "retrieval.chunking.chunk_mode", "the chunk_mode value"), 1);
}

TEST(DocsIndex, LineMatching) {
  const std::string base = "https://docs.example.com";
  struct Case {
    std::string line;
    bool match;
    std::string title, slug, desc;
  } cases[] = {
      {"- [T](https://docs.example.com/a/b.md): D", true, "T", "a/b", "D"},
      {"- [T](https://docs.example.com/a/b.md)", true, "T", "a/b", ""},
      {"- [T](https://docs.example.com/a/b.md):", true, "T", "a/b", ""},
      {"- [T](https://other.example.com/a.md)", false, "", "", ""},
      {"- [T](https://docs.example.com/a)", false, "", "", ""},
      {"- [T](https://docs.example.com/a.md) trailing", false, "", "", ""},
      {"- [a](b](https://docs.example.com/x.md)", true, "a](b", "x", ""},
  };
  for (const auto& c : cases) {
    docPage p;
    ASSERT_EQ(matchIndexLine(c.line, base, p), c.match) << c.line;
    if (!c.match) continue;
    EXPECT_EQ(p.Title, c.title);
    EXPECT_EQ(p.Slug, c.slug);
    EXPECT_EQ(p.URL, base + "/" + c.slug);
    EXPECT_EQ(p.Desc, c.desc);
  }
}

TEST(DocsIndex, HostileLinesStayCheap) {
  const std::string base = "https://docs.example.com";
  std::string nested = "- [" + std::string(60000, '[') + "](https://docs.example.com/" + std::string(3000, ']') + "x";
  docPage p;
  EXPECT_FALSE(matchIndexLine(nested, base, p));
  // Many "](base/" and ".md)" in one line: the first "](base/" decides the
  // title, the first ".md)" that ends the line the slug, as a lazy pattern
  // would have it.
  std::string repeats;
  while (repeats.size() < 64000) repeats += "](https://docs.example.com/.md)x";
  EXPECT_FALSE(matchIndexLine("- [t" + repeats, base, p));
  ASSERT_TRUE(matchIndexLine("- [t" + repeats + "](https://docs.example.com/a.md)", base, p));
  EXPECT_EQ(p.Title, "t");
  EXPECT_EQ(p.Slug, repeats.substr(std::string("](https://docs.example.com/").size()) + "](https://docs.example.com/a");
  ASSERT_TRUE(matchIndexLine("- [t" + repeats + ".md): d.md)", base, p));
  EXPECT_EQ(p.Desc, "d.md)");
  // A line over 64 KiB ends the reading; earlier entries count.
  std::string text = "  - [A](https://docs.example.com/a.md)\n" + std::string(70000, 'x') +
                     "\n- [B](https://docs.example.com/b.md)\n";
  auto pages = parseIndex(text, base);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].Title, "A");
}
