#include "discover/fieldline.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

TEST(FieldLine, OneLine) {
  field f{"parse", "retrieval.chunking.chunk_mode", "string", {"page", "block"}, json("page"), "", true, 2};
  EXPECT_EQ(oneLine(f, false, 80), R"(retrieval.chunking.chunk_mode*  string page|block = "page")");
  EXPECT_EQ(oneLine(f, true, 80),
            "\x1b[36mretrieval.chunking.chunk_mode\x1b[0m\x1b[31m*\x1b[0m  \x1b[2mstring\x1b[0m \x1b[33mpage|block\x1b[0m"
            "\x1b[2m = \"page\"\x1b[0m");

  field e{"parse", "x", "", {"1", "2"}, std::nullopt, "", false, 0};
  EXPECT_EQ(oneLine(e, false, 80), "x   1|2");
  field d{"parse", "x", "object", {}, json::object(), "", false, 0};
  EXPECT_EQ(oneLine(d, false, 80), "x  object = {}");

  struct tc {
    std::string desc;
    std::string want;
  } cases[] = {
      {"Parse model. Second sentence.", "Parse model."},
      {"Use 0.5 or 1.5 here. Then more.", "Use 0.5 or 1.5 here."},
      {"A cut, e.g. this one. Next one.", "A cut, e.g. this one."},
      {"No sentence end at all.", "No sentence end at all."},
      {"Ends.\nNext. Line", "Ends.\nNext."},
      {std::string(230, 'a') + ". Beyond the window.", std::string(230, 'a') + ". Beyond the window."},
      {std::string(219, 'a') + ". Inside.", std::string(219, 'a') + "."},
      {std::string(220, 'a') + ". Edge.", std::string(220, 'a') + ". Edge."},
  };
  for (const auto& c : cases) {
    field g{"parse", "p", "string", {}, std::nullopt, c.desc, false, 0};
    std::string line = oneLine(g, false, 1000);
    ASSERT_TRUE(line.starts_with("p  string\n    ")) << line;
    // wrapText joins words with single blanks.
    std::string want = "    ";
    bool blank = false;
    for (char ch : c.want) {
      if (ch == ' ' || ch == '\n') {
        blank = true;
        continue;
      }
      if (blank && want.size() > 4) want += ' ';
      blank = false;
      want += ch;
    }
    EXPECT_EQ(line.substr(line.find('\n') + 1), want) << c.desc;
  }

  // Description lines wrap to the width with an indent of four, dim.
  field w{"parse", "p", "", {}, std::nullopt, "aaa bbb ccc", false, 0};
  EXPECT_EQ(oneLine(w, false, 12), "p  \n    aaa bbb\n    ccc");
  EXPECT_EQ(oneLine(w, true, 12), "\x1b[36mp\x1b[0m  \n\x1b[2m    aaa bbb\n    ccc\x1b[0m");
}

}  // namespace
