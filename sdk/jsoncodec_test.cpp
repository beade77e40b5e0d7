#include "jsoncodec.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelvora;

TEST(JSONScanner, SyntaxErrors) {
  struct tc {
    std::string in, want;
  };
  for (const tc& c : {
           tc{"", "unexpected end of JSON input"},
           tc{"  ", "unexpected end of JSON input"},
           tc{"[1,", "unexpected end of JSON input"},
           tc{"x", "invalid character 'x' looking for beginning of value"},
           tc{"[1,]", "invalid character ']' looking for beginning of value"},
           tc{"{1:2}", "invalid character '1' looking for beginning of object key string"},
           tc{R"({"a" 1})", "invalid character '1' after object key"},
           tc{R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
           tc{"[1 2]", "invalid character '2' after array element"},
           tc{"01", "invalid character '1' after top-level value"},
           tc{"-x", "invalid character 'x' in numeric literal"},
           tc{"1.x", "invalid character 'x' after decimal point in numeric literal"},
           tc{"1e+", "invalid character ' ' in exponent of numeric literal"},
           tc{"[1.", "invalid character ' ' after decimal point in numeric literal"},
           tc{"-", "invalid character ' ' in numeric literal"},
           tc{"\"\\", "invalid character ' ' in string escape code"},
           tc{"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape"},
           tc{"1ex", "invalid character 'x' in exponent of numeric literal"},
           tc{"tru", "invalid character ' ' in literal true (expecting 'e')"},
           tc{"{\"a\"", "unexpected end of JSON input"},
           tc{"trux", "invalid character 'x' in literal true (expecting 'e')"},
           tc{"nul1", "invalid character '1' in literal null (expecting 'l')"},
           tc{"\"a\nb\"", "invalid character '\\n' in string literal"},
           tc{R"("\x")", "invalid character 'x' in string escape code"},
           tc{R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
           tc{"[\"]", "unexpected end of JSON input"},
           tc{std::string(10001, '['), "exceeded max depth"},
       }) {
    auto st = codec::validate(c.in);
    ASSERT_FALSE(st.has_value()) << c.in;
    EXPECT_EQ(st.error().message(), c.want) << c.in;
  }
  for (std::string ok : {"0", "-0.5e+10", " {\"a\":[true,false,null,\"\\u00e9\\\"]}\"]} ", "[[[]]]", "\"\xff\""}) {
    EXPECT_TRUE(codec::validate(ok).has_value()) << ok;
  }
  auto end = codec::validatePrefix(R"( {"a":"}"} rest)");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, 10u);
}

TEST(JSONScanner, WalksRawValues) {
  std::string s = R"({"a\"]}":"x}]","b" : [1,{"c":"]"}], "d":-1.5e3})";
  ASSERT_TRUE(codec::validate(s).has_value());
  std::vector<std::pair<std::string, std::string>> got;
  codec::forEachMember(s, [&](std::string_view k, std::string_view v) {
    got.emplace_back(codec::unquote(k), std::string(v));
    return true;
  });
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a\"]}", R"("x}]")"}, {"b", R"([1,{"c":"]"}])"}, {"d", "-1.5e3"}}));
  std::vector<std::string> elems;
  codec::forEachElement(R"([ "a,b" , [] ,{} ])", [&](std::string_view e) {
    elems.emplace_back(e);
    return true;
  });
  EXPECT_EQ(elems, (std::vector<std::string>{R"("a,b")", "[]", "{}"}));
}

TEST(JSONScanner, Unquote) {
  EXPECT_EQ(codec::unquote(R"("plain")"), "plain");
  EXPECT_EQ(codec::unquote(R"("\/\b\f\n\r\t\\\"")"), "/\b\f\n\r\t\\\"");
  EXPECT_EQ(codec::unquote(R"("\u0000")"), std::string(1, '\0'));
  EXPECT_EQ(codec::unquote(R"("\ud83d\ude00")"), "\xf0\x9f\x98\x80");
  // A high surrogate followed by a non-surrogate escape: U+FFFD, then the escape.
  EXPECT_EQ(codec::unquote(R"("\ud83d\u0041")"), "\xef\xbf\xbd" "A");
  EXPECT_EQ(codec::unquote(R"("\ude00")"), "\xef\xbf\xbd");
  EXPECT_EQ(codec::unquote("\"a\xc3\xa9\xe2\x82\""), "a\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
}
