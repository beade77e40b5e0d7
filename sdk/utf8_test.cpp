#include "zelvora/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace zelvora::utf8 {
namespace {

TEST(UTF8, DecodesValidAndRefusesInvalidSequencesByteByByte) {
  struct tc {
    std::string in;
    char32_t rune;
    std::size_t size;
  } cases[] = {
      {"A", U'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc0\xaf", runeError, 1},          // overlong
      {"\xe0\x80\xaf", runeError, 1},      // overlong
      {"\xed\xa0\x80", runeError, 1},      // surrogate
      {"\xf4\x90\x80\x80", runeError, 1},  // above U+10FFFF
      {"\xe2\x82", runeError, 1},          // cut off
      {"\x80", runeError, 1},              // continuation byte alone
      {"\xff", runeError, 1},
      {"", runeError, 0},
  };
  for (const auto& c : cases) {
    auto d = decode(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
  EXPECT_EQ(decode("a\xc3\xa9", 1).rune, 0xE9u);
}

TEST(UTF8, EncodesAndReplacesWhatCannotBeEncoded) {
  std::string out;
  for (char32_t r : {U'A', char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600), char32_t(0xD800), char32_t(0x110000)}) {
    append(out, r);
  }
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
  // Every character that encodes decodes back to itself.
  for (char32_t r : {char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800), char32_t(0xFFFF),
                     char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s;
    append(s, r);
    EXPECT_EQ(decode(s, 0).rune, r);
    EXPECT_EQ(decode(s, 0).size, s.size());
  }
}

}  // namespace
}  // namespace zelvora::utf8
