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

namespace {

TEST(RedactSignedLinks, CutsTheQueryOfSignedAddressesOnly) {
  struct tc {
    const char* in;
    const char* want;
  } cases[] = {
      {"GET http://127.0.0.1:9/_storage/a/x.json?X-Zelvora-Expires=9&X-Zelvora-Signature=ab12: refused",
       "GET http://127.0.0.1:9/_storage/a/x.json: refused"},
      {"https://b.s3.amazonaws.com/k?X-Amz-Algorithm=A&X-Amz-Credential=K%2F1&X-Amz-Signature=f0",
       "https://b.s3.amazonaws.com/k"},
      {"(see https://h/p?a=1&security-token=t)", "(see https://h/p)"},
      {"GET http://h/jobs?limit=3: refused", "GET http://h/jobs?limit=3: refused"},
      {"no address here", "no address here"},
      {"two: http://h/a?sig=1 and http://h/b?Signature=2\n", "two: http://h/a?sig=1 and http://h/b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelvora::RedactSignedLinks(c.in), c.want) << c.in;
}

}  // namespace
