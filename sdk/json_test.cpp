// JSON text: the writer's output, the reader's values and errors, its
// nesting limit, and the raw walk the response models read through.
#include "zelvora/json.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "jsontext.h"

using nlohmann::json;
using zelvora::decodeJSON;
using zelvora::encodeJSON;
using zelvora::encodeJSONString;
using zelvora::indentJSON;
namespace codec = zelvora::codec;

// Keys sort by their bytes: "Z" (0x5A) comes before every lowercase key, and "é", led by byte
// 0xC3, comes after all ASCII ones; arrays keep their order, and empty containers print as {} and
// [].
TEST(EncodeJSON, CompactWithKeysInByteOrder) {
  json v = {{"b", 1}, {"a", {1, 2.5, "x", nullptr, true}}, {"\xc3\xa9", false}, {"Z", json::object()}, {"e", json::array()}};
  EXPECT_EQ(encodeJSON(v), R"({"Z":{},"a":[1,2.5,"x",null,true],"b":1,"e":[],"é":false})");
}

// ordered_json keeps insertion order in both the compact and the indented writer; the byte sort
// applies to plain json only.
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

// Integers print digit for digit, even a uint64 past the int64 range. Doubles take their shortest
// text, so 1.0 prints as 1, 1e21 gets a "+" in its exponent and 1e-7 gets none.
TEST(EncodeJSON, NumbersExactAndShortest) {
  json v = {std::uint64_t(12345678901234567890ULL), -9007199254740993LL, 1.0, 0.5, 1e21, 1e-7, 100.0};
  EXPECT_EQ(encodeJSON(v), "[12345678901234567890,-9007199254740993,1,0.5,1e+21,1e-7,100]");
}

TEST(IndentJSON, PrefixIndentAndEmptyContainers) {
  json v = {{"a", json::array()}, {"b", {{"c", {1, 2}}}}, {"d", json::object()}};
  EXPECT_EQ(indentJSON(v, "", "  "),
            "{\n  \"a\": [],\n  \"b\": {\n    \"c\": [\n      1,\n      2\n    ]\n  },\n  \"d\": {}\n}");
  // The prefix starts every line after the first, closing lines too, and the indent repeats once
  // per depth after it: "{", then ">" and a tab before the member, then ">}".
  EXPECT_EQ(indentJSON(json{{"k", "v"}}, ">", "\t"), "{\n>\t\"k\": \"v\"\n>}");
  EXPECT_EQ(indentJSON(json("x"), "", "  "), "\"x\"");
}

TEST(DecodeJSON, ValuesAndExactIntegers) {
  // This text is well formed except for the "e" after 1e400, and the syntax error must win over
  // the out-of-range number that fails on its own in the error table.
  auto v = decodeJSON(" \n{\"big\": 12345678901234567890, \"neg\": -9223372036854775808, \"huge\": 1e400e, \"f\": 1.0}");
  ASSERT_FALSE(v.has_value());  // syntax first: the stray "e"

  // Duplicate keys keep the last value, -0 stays -0, 1e3 comes back as 1000, and the escaped
  // surrogate pair joins into one four-byte character.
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
  // The decoder repairs instead of failing: a high surrogate escape before a plain character, a
  // lone low surrogate escape and a raw 0xFF byte each become U+FFFD.
  auto v = decodeJSON("[\"\\ud800x\", \"\\udc00\", \"a\xffz\", \"\\u0041\"]");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ((*v)[0], "\xef\xbf\xbdx");
  EXPECT_EQ((*v)[1], "\xef\xbf\xbd");
  EXPECT_EQ((*v)[2], "a\xef\xbf\xbdz");
  EXPECT_EQ((*v)[3], "A");
}

// One table of syntax errors for every way in: the tree decoder and the
// checker behind the response models give the same words.
TEST(DecodeJSON, ErrorMessages) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"[\"]", "unexpected end of JSON input"},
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
      {"[1.", "invalid character ' ' after decimal point in numeric literal"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\", "invalid character ' ' in string escape code"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12", "invalid character ' ' in \\u hexadecimal character escape"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\xc3\xa9", "invalid character 'Ã' looking for beginning of value"},
      {"1e400", "cannot read JSON number 1e400 into a value of type float64"},
  };
  // Input that stops inside a number or literal reports a space as the bad character, not end of
  // input, as "-" and "tru" show. "01" ends its number after the 0, and a non-ASCII byte shows as
  // one character, so 0xC3 appears as 'Ã'.
  for (const auto& c : cases) {
    auto v = decodeJSON(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
    if (c.want.starts_with("cannot read")) continue;  // good syntax, a bad number
    auto st = codec::validate(c.in);
    ASSERT_FALSE(st.has_value()) << c.in;
    EXPECT_EQ(st.error().message(), c.want) << c.in;
  }
  // validate checks syntax only: a raw 0xFF in a string passes, and brackets and escaped quotes
  // inside strings never end a value.
  for (std::string ok : {"0", "-0.5e+10", " {\"a\":[true,false,null,\"\\u00e9\\\"]}\"]} ", "[[[]]]", "\"\xff\""}) {
    EXPECT_TRUE(codec::validate(ok).has_value()) << ok;
  }
  // validatePrefix returns the offset just past the first value. The space is byte 0 and {"a":"}"}
  // spans bytes 1 to 9, so the result is 10; the "}" in the string closes nothing, and " rest"
  // causes no failure.
  auto end = codec::validatePrefix(R"( {"a":"}"} rest)");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, 10u);
}

// Runs fn on a thread with a 64 KiB stack, as small as thread stacks get.
template <class Fn>
void onSmallStack(Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  // A captureless lambda converts to the plain function pointer pthread_create takes, and it
  // reaches fn through the void pointer.
  auto body = [](void* p) -> void* {
    (*static_cast<Fn*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &fn), 0);
  // Joining first keeps fn, whose address the thread holds, alive for the whole run.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(DecodeJSON, NestingLimitHoldsOnASmallStack) {
  const std::size_t limit = zelvora::MaxJSONDepth;
  const std::string atLimit = std::string(limit, '[') + std::string(limit, ']');
  const std::string over = "{\"a\":" + std::string(limit, '[') + std::string(limit, ']') + "}";
  // A million unclosed brackets must fail on depth rather than on end of input, so reading stops
  // once the limit is passed.
  const std::string huge = std::string(1'000'000, '[');
  const std::string tooDeep = "JSON value nested deeper than 1000 levels";
  zelvora::Result<json> deep, deeper, hugeTree;
  std::string rewritten, pretty;
  zelvora::Status checked;
  // All the work runs on the small stack, so code that spent stack per nesting level would crash
  // here instead of failing an expectation.
  onSmallStack([&] {
    deep = decodeJSON(atLimit);
    if (deep) rewritten = encodeJSON(*deep);
    if (deep) pretty = indentJSON(*deep, "", "");
    deeper = decodeJSON(over);
    hugeTree = decodeJSON(huge);
    checked = codec::validate(huge);
  });
  ASSERT_TRUE(deep.has_value()) << deep.error().message();
  EXPECT_EQ(rewritten, atLimit);
  // Empty prefix and indent still break lines: 2*limit brackets, plus a newline after each opening
  // and before each closing bracket except inside the innermost []. For a limit of 3 that gives
  // [\n[\n[]\n]\n].
  EXPECT_EQ(pretty.size(), 2 * limit + 2 * (limit - 1));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().message(), tooDeep);
  ASSERT_FALSE(hugeTree.has_value());
  EXPECT_EQ(hugeTree.error().message(), tooDeep);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message(), tooDeep);
}

TEST(DecodeJSON, RoundTripThroughEncoder) {
  std::string text = R"({"a":[1,-2,3.25,1e-7,1e+21],"b":{"c":"<&>"},"d":null})";
  auto v = decodeJSON(text);
  ASSERT_TRUE(v.has_value());
  // With false as the second argument, <&> stays unescaped, so the encoder gives the input back
  // byte for byte.
  EXPECT_EQ(encodeJSON(*v, false), text);
}

TEST(JSONScanner, WalksRawValues) {
  std::string s = R"({"a\"]}":"x}]","b" : [1,{"c":"]"}], "d":-1.5e3})";
  ASSERT_TRUE(codec::validate(s).has_value());
  std::vector<std::pair<std::string, std::string>> got;
  // Each key arrives still quoted and escaped, and each value as its raw bytes with the spaces
  // around the colon dropped; quotes and brackets inside strings do not cut a value short.
  codec::forEachMember(s, [&](std::string_view k, std::string_view v) {
    got.emplace_back(codec::unquote(k), std::string(v));
    return true;
  });
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"a\"]}", R"("x}]")"}, {"b", R"([1,{"c":"]"}])"}, {"d", "-1.5e3"}}));
  std::vector<std::string> elems;
  // Spaces around each element are trimmed, and a comma inside a string does not split it.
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
  // é passes through, while each byte of the cut-off three-byte sequence becomes U+FFFD.
  EXPECT_EQ(codec::unquote("\"a\xc3\xa9\xe2\x82\""), "a\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
}
