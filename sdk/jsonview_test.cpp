#include "zelvora/jsonview.h"

#include <gtest/gtest.h>

#include "zelvora/json.h"
#include "zelvora/jsonpaint.h"

namespace {

using zelvora::JSONPrintOptions;
using zelvora::JSONView;

// Texts whose printing from the text must match the printing of their tree:
// key order, repeated keys, escapes, numbers of every kind, nesting.
const char* const texts[] = {
    R"({"b":1,"a":{"d":[1,2,{"z":null,"y":true}],"c":"x"},"c":[]})",
    R"({"k":1,"k":2,"a":{},"k":{"n":[]}})",
    R"( [ "\u003c\u00e9\/\"\\\b\f\n\r\t\u0001" , "<a & b>", "plain" ] )",
    "[\"\xff bad\", \"\xe2\x80\xa8\", \"\\ud800 lone\", \"\\ud83d\\ude00\"]",
    R"({"\u0062":1,"a":2,"é":3,"\u00e9":4,"z\"":5})",
    R"([0,-0,-0.0,1.0,1e2,1.5e-7,1e21,0.000001,123456789012345678901234567890,-9223372036854775808,)"
    R"(18446744073709551615,18446744073709551616,999999999999999900000,9007199254740993,2.5E+3,)"
    R"(0.0187,-0.5,10.05,0.000001,0.0000001,0.00000123,123456789012345.6,12345678901234.5,100.50,7.0])",
    R"("just a string")",
    "7",
    "null",
    R"({"deep":[[[[{"a":[{"b":{"c":[[],{}]}}]}]]]]})",
};

TEST(PrintJSON, PrintsWhatTheTreePrinterPrints) {
  for (const char* text : texts) {
    auto tree = zelvora::decodeJSON(text);
    ASSERT_TRUE(tree) << text;
    auto v = JSONView::check(text);
    ASSERT_TRUE(v) << text;
    JSONPrintOptions pretty;
    pretty.indent = "  ";
    EXPECT_EQ(zelvora::printJSON(*v, pretty), zelvora::indentJSON(*tree, "", "  ", false)) << text;
    JSONPrintOptions compact;
    compact.escapeHTML = true;
    EXPECT_EQ(zelvora::printJSON(*v, compact), zelvora::encodeJSON(*tree, true)) << text;

    // The normalized text prints the same, tokens copied as they are.
    auto norm = zelvora::normalizeJSON(text);
    ASSERT_TRUE(norm) << text;
    EXPECT_EQ(*norm, zelvora::encodeJSON(*tree, false)) << text;
    EXPECT_EQ(zelvora::printJSON(JSONView::normalized(*norm), pretty), zelvora::indentJSON(*tree, "", "  ", false));
  }
}

TEST(PrintJSON, StreamsInPiecesAndStopsWhenTheSinkRefuses) {
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += (i ? ",{\"b\":\"" : "{\"b\":\"") + std::to_string(i) + "\",\"a\":1.50}";
  big += "]";
  auto v = JSONView::check(big);
  ASSERT_TRUE(v);
  JSONPrintOptions how;
  how.indent = "  ";
  std::string got;
  int pieces = 0;
  EXPECT_TRUE(zelvora::printJSON(*v, how, [&](std::string_view p) {
    got += p;
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(got, zelvora::indentJSON(*zelvora::decodeJSON(big), "", "  ", false));

  int calls = 0;
  EXPECT_FALSE(zelvora::printJSON(*v, how, [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

TEST(PrintJSON, KeepsMembersAsWrittenAndPrintsAtADepth) {
  auto v = JSONView::check(R"({"z":-0,"a":[1,{"y":"<","x":1.0}]})");
  ASSERT_TRUE(v);
  JSONPrintOptions how;
  how.indent = "  ";
  how.sortKeys = false;
  how.integerMinusZero = true;
  how.depth = 1;
  EXPECT_EQ(zelvora::printJSON(*v, how),
            "{\n    \"z\": 0,\n    \"a\": [\n      1,\n      {\n        \"y\": \"<\",\n        \"x\": 1\n      }\n    ]\n  }");
}

TEST(PrintJSON, PaintsEachToken) {
  auto v = JSONView::check(R"({"k":["s",1,true,null]})");
  ASSERT_TRUE(v);
  zelvora::JSONPaint paint{"<K>", "<S>", "<N>", "<L>", "</>"};
  EXPECT_EQ(zelvora::printPaintedJSON(*v, JSONPrintOptions{}, &paint), R"({<K>"k"</>:[<S>"s"</>,<N>1</>,<L>true</>,<L>null</>]})");
}

TEST(NormalizeJSON, FailsAsTheTreeReaderFails) {
  for (const char* text : {"{\"a\":1,}", "[1e400]", "[1e400, 1e500]", "{\"a\":[1,2]", "[1e999 x]", ""}) {
    auto tree = zelvora::decodeJSON(text);
    auto norm = zelvora::normalizeJSON(text);
    ASSERT_FALSE(tree) << text;
    ASSERT_FALSE(norm) << text;
    EXPECT_EQ(norm.error().message(), tree.error().message()) << text;
  }
}

TEST(NormalizeJSON, ReplacesTopLevelMembers) {
  std::string link = R"( {"chunks": [1, 2]} and more)";
  auto linked = JSONView::checkPrefix(link);
  ASSERT_TRUE(linked);
  auto answer = JSONView::check(R"({"result":{"type":"url"},"b":-0,"result":{"type":"url","url":"x"}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(zelvora::normalizeJSON(*answer, {{"result", *linked}, {"missing", *linked}}),
            R"({"b":-0,"result":{"chunks":[1,2]}})");
  auto zero = JSONView::check("[-0,{\"z\":-0}]");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zelvora::normalizeJSON(*answer, {{"result", *zero, true}}), R"({"b":-0,"result":[0,{"z":0}]})");
}

TEST(JSONView, FindsMembersAsTheTreeKeepsThem) {
  auto v = JSONView::check(R"({"a":1,"s":"x\"y","a":{"n":2.5},"l":[1,[2],{}]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->member("a").text(), R"({"n":2.5})");
  EXPECT_EQ(v->member("a").member("n").number(), 2.5);
  EXPECT_EQ(v->member("s").str(), "x\"y");
  EXPECT_TRUE(v->member("missing").empty());
  EXPECT_TRUE(v->member("s").member("a").empty());
  EXPECT_EQ(v->member("l").elements().size(), 3u);
  EXPECT_EQ(v->members().size(), 4u);
  EXPECT_EQ(v->member("a").tree(), nlohmann::json({{"n", 2.5}}));
  EXPECT_FALSE(JSONView::check("[1,"));
}

}  // namespace
