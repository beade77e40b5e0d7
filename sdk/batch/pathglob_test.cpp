#include "batch/pathglob.h"

#include <gtest/gtest.h>

using namespace zelvora;

namespace {

TEST(globMatchTest, namesStarsAndSets) {
  struct tc {
    const char* pattern;
    const char* path;
    bool match;
  };
  const tc cases[] = {
      // The whole path is matched: "*" stays within one name.
      {"*.pdf", "a.pdf", true},
      {"*.pdf", "q1/a.pdf", false},
      {"q1/*.pdf", "q1/a.pdf", true},
      {"q1/*", "q1/sub/a.pdf", false},
      {"*", "a.pdf", true},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "abcb", false},
      {"*.PDF", "a.pdf", false},  // case counts
      // "**" as a whole name: any number of folders, none too.
      {"**/*.pdf", "a.pdf", true},
      {"**/*.pdf", "x/y/z/a.pdf", true},
      {"**/*.pdf", "x/a.txt", false},
      {"drafts/**", "drafts/a.pdf", true},
      {"drafts/**", "drafts/x/y.pdf", true},
      {"drafts/**", "old/drafts/a.pdf", false},
      {"**/drafts/**", "old/drafts/a.pdf", true},
      {"a/**/b.pdf", "a/b.pdf", true},
      {"a/**/b.pdf", "a/x/y/b.pdf", true},
      {"a/**/b.pdf", "x/a/b.pdf", false},
      {"**", "any/thing/at/all", true},
      {"**/**/x", "x", true},
      {"a**b", "a/b", false},  // not a whole name: one "*"
      {"a**b", "axyb", true},
      // "?" is one character, a UTF-8 one too.
      {"?.pdf", "a.pdf", true},
      {"?.pdf", "ab.pdf", false},
      {"?.pdf", "é.pdf", true},
      {"??.pdf", "é.pdf", false},
      {"*ñ*", "año.pdf", true},
      // Sets, ranges and their negation, by character.
      {"[abc].pdf", "b.pdf", true},
      {"[a-c].pdf", "d.pdf", false},
      {"[!a-c].pdf", "d.pdf", true},
      {"[^a-c].pdf", "a.pdf", false},
      {"[]].pdf", "].pdf", true},
      {"[à-ü].pdf", "é.pdf", true},
      {"[a-c", "[a-c", true},  // not closed: plain characters
      // "\" makes the next character plain.
      {"\\*.pdf", "*.pdf", true},
      {"\\*.pdf", "a.pdf", false},
      {"\\[a].pdf", "[a].pdf", true},
      // Slashes at the ends and doubled mean nothing.
      {"/q1//*.pdf/", "q1/a.pdf", true},
      {"", "a.pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(globMatch(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(globMatchTest, filtersTakeFilesAndPassOverFolders) {
  pathFilter none;
  EXPECT_TRUE(none.takesFile("a/b.pdf"));
  EXPECT_TRUE(none.entersFolder("a"));

  pathFilter f{.include = {"**/*.pdf", "notes/*.md"}, .exclude = {"**/draft-*", "old"}};
  EXPECT_TRUE(f.takesFile("a.pdf"));
  EXPECT_TRUE(f.takesFile("x/y/a.pdf"));
  EXPECT_TRUE(f.takesFile("notes/n.md"));
  EXPECT_FALSE(f.takesFile("x/n.md"));           // no include matches
  EXPECT_FALSE(f.takesFile("x/draft-1.pdf"));    // an exclude wins
  EXPECT_FALSE(f.entersFolder("old"));
  EXPECT_TRUE(f.entersFolder("x/old"));          // "old" is the top one only
  EXPECT_FALSE(f.entersFolder("x/draft-notes"));
  EXPECT_TRUE(f.entersFolder("notes"));          // includes choose files, not folders
}

}  // namespace
