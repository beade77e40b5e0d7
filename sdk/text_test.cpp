#include "zelvora/text.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace zelvora {
namespace {

TEST(SplitString, PiecesBetweenSeparators) {
  using v = std::vector<std::string_view>;
  EXPECT_EQ(SplitString("a | b | c", " | "), (v{"a", "b", "c"}));
  EXPECT_EQ(SplitString("abc", " | "), (v{"abc"}));
  EXPECT_EQ(SplitString("", "\n"), (v{""}));
  EXPECT_EQ(SplitString("x\n\ny\n", "\n"), (v{"x", "", "y", ""}));
}

TEST(Text, CaseSpaceAndErrno) {
  EXPECT_EQ(TrimSpace(" \t\v\fa b\r\n"), "a b");
  EXPECT_TRUE(EqualFold("Content-TYPE", "content-type"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_EQ(AsciiLower("ÄbC"), "Äbc");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
}

}  // namespace
}  // namespace zelvora
