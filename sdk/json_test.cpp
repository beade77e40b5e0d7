#include "zelvora/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using nlohmann::json;
using zelvora::decodeJSON;
using zelvora::encodeJSON;
using zelvora::encodeJSONString;
using zelvora::indentJSON;

TEST(EncodeJSON, CompactWithKeysInByteOrder) {
  json v = {{"b", 1}, {"a", {1, 2.5, "x", nullptr, true}}, {"\xc3\xa9", false}, {"Z", json::object()}, {"e", json::array()}};
  EXPECT_EQ(encodeJSON(v), R"({"Z":{},"a":[1,2.5,"x",null,true],"b":1,"e":[],"é":false})");
}

TEST(EncodeJSON, OrderedModelsKeepTheirOrder) {
  nlohmann::ordered_json v;
  v["z"] = 1;
  v["a"] = 2;
  EXPECT_EQ(encodeJSON(v), R"({"z":1,"a":2})");
  EXPECT_EQ(indentJSON(v, "", "  "), "{\n  \"z\": 1,\n  \"a\": 2\n}");
}

TEST(EncodeJSON, StringEscapes) {
  struct tc {
    std::string in;
    bool html;
    std::string want;
  } cases[] = {
      {"a\"b\\c/d", true, R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", true, R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), true, "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a & b>", true, R"("\u003ca \u0026 b\u003e")"},
      {"<a & b>", false, R"("<a & b>")"},
      {"x\xe2\x80\xa8y\xe2\x80\xa9", false, R"("x\u2028y\u2029")"},
      {"bad\xff\xc3", true, R"("bad\ufffd\ufffd")"},
      {"日本 ✓", true, "\"日本 ✓\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJSONString(c.in, c.html), c.want) << c.want;
}

TEST(EncodeJSON, NumbersExactAndShortest) {
  json v = {std::uint64_t(12345678901234567890ULL), -9007199254740993LL, 1.0, 0.5, 1e21, 1e-7, 100.0};
  EXPECT_EQ(encodeJSON(v), "[12345678901234567890,-9007199254740993,1,0.5,1e+21,1e-7,100]");
}

TEST(IndentJSON, PrefixIndentAndEmptyContainers) {
  json v = {{"a", json::array()}, {"b", {{"c", {1, 2}}}}, {"d", json::object()}};
  EXPECT_EQ(indentJSON(v, "", "  "),
            "{\n  \"a\": [],\n  \"b\": {\n    \"c\": [\n      1,\n      2\n    ]\n  },\n  \"d\": {}\n}");
  EXPECT_EQ(indentJSON(json{{"k", "v"}}, ">", "\t"), "{\n>\t\"k\": \"v\"\n>}");
  EXPECT_EQ(indentJSON(json("x"), "", "  "), "\"x\"");
}

TEST(DecodeJSON, ValuesAndExactIntegers) {
  auto v = decodeJSON(" \n{\"big\": 12345678901234567890, \"neg\": -9223372036854775808, \"huge\": 1e400e, \"f\": 1.0}");
  ASSERT_FALSE(v.has_value());  // syntax first: the stray "e"

  v = decodeJSON(R"( {"big": 12345678901234567890, "neg": -9223372036854775808, "f": 1.0, "n": -0, "x": 1e3,
                     "s": "a\u00e9\ud83d\ude00\"\/", "l": [true, false, null], "dup": 1, "dup": 2} )");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_TRUE((*v)["big"].is_number_unsigned());
  EXPECT_EQ((*v)["big"].get<std::uint64_t>(), 12345678901234567890ULL);
  EXPECT_EQ((*v)["neg"].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_EQ(encodeJSON(*v),
            R"({"big":12345678901234567890,"dup":2,"f":1,"l":[true,false,null],"n":-0,"neg":-9223372036854775808,)"
            R"("s":"aé😀\"/","x":1000})");
}

TEST(DecodeJSON, StringRepairs) {
  auto v = decodeJSON("[\"\\ud800x\", \"\\udc00\", \"a\xffz\", \"\\u0041\"]");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ((*v)[0], "\xef\xbf\xbdx");
  EXPECT_EQ((*v)[1], "\xef\xbf\xbd");
  EXPECT_EQ((*v)[2], "a\xef\xbf\xbdz");
  EXPECT_EQ((*v)[3], "A");
}

TEST(DecodeJSON, ErrorMessages) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"{bad", "invalid character 'b' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"hello", "invalid character 'h' looking for beginning of value"},
      {"'x'", "invalid character '\\'' looking for beginning of value"},
      {"-", "invalid character ' ' in numeric literal"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xc3\xa9", "invalid character 'Ã' looking for beginning of value"},
      {"1e400", "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {std::string(10001, '['), "exceeded max depth"},
  };
  for (const auto& c : cases) {
    auto v = decodeJSON(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
  }
  EXPECT_TRUE(decodeJSON(std::string(10000, '[') + std::string(10000, ']')).has_value());
}

TEST(DecodeJSON, RoundTripThroughEncoder) {
  std::string text = R"({"a":[1,-2,3.25,1e-7,1e+21],"b":{"c":"<&>"},"d":null})";
  auto v = decodeJSON(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(encodeJSON(*v, false), text);
}
