#include "inputs/body.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "output/layout.h"
#include "tempfiles.h"
#include "zelvora/json.h"

using nlohmann::json;

namespace {

std::string dump(const body& b) { return zelvora::encodeJSON(b.doc); }


// Points readStdin at fixed text for one test, counting reads.
struct fakeStdin {
  int reads = 0;
  explicit fakeStdin(std::string text) {
    resetStdin([this, text] {
      ++reads;
      return zelvora::Result<std::string>(text);
    });
  }
  ~fakeStdin() { resetStdin(); }
};

}  // namespace

TEST(SplitPath, BracketsDotsAndEmptySegments) {
  std::vector<std::string> want = {"a", "0", "b"};
  for (const char* p : {"a[0].b", "a.0.b", "a..0.b", ".a.0.b.", "a[0][b]"}) EXPECT_EQ(splitPath(p), want) << p;
  EXPECT_TRUE(splitPath("").empty());
  EXPECT_TRUE(splitPath(".[]").empty());
}

TEST(BodySet, CreatesContainersOnTheWay) {
  struct tc {
    std::string path;
    json value;
    std::string want;
  } cases[] = {
      {"settings.page_range", json{{"start", 1}}, R"({"settings":{"page_range":{"start":1}}})"},
      {"a[2]", "x", R"({"a":[null,null,"x"]})"},
      {"a[0].b", 1, R"({"a":[{"b":1}]})"},
      {"a[0][1]", "x", R"({"a":[{"1":"x"}]})"},
      {"a.x", 1, R"({"a":{"x":1}})"},
      {"a.+1", 1, R"({"a":[null,1]})"},
      {"[a]", true, R"({"a":true})"},
  };
  for (const auto& c : cases) {
    body b;
    ASSERT_TRUE(b.set(c.path, c.value).has_value()) << c.path;
    EXPECT_EQ(dump(b), c.want) << c.path;
  }
}

TEST(BodySet, ReplacesAndGrowsExistingValues) {
  body b;
  b.doc = json::parse(R"({"a":[{"b":1}],"n":null,"s":{"t":1}})");
  ASSERT_TRUE(b.set("a[0].c", 2).has_value());
  ASSERT_TRUE(b.set("a[1]", "y").has_value());
  ASSERT_TRUE(b.set("n.k", 3).has_value());
  ASSERT_TRUE(b.set("s", "flat").has_value());
  EXPECT_EQ(dump(b), R"({"a":[{"b":1,"c":2},"y"],"n":{"k":3},"s":"flat"})");
}

TEST(BodySet, Errors) {
  struct tc {
    std::string start, path, want, after;
  } cases[] = {
      {"{}", "", "empty path", "{}"},
      {"{}", ".[]", "empty path", "{}"},
      {R"({"a":"s"})", "a.b", R"(a.b: cannot descend into string at "b")", R"({"a":"s"})"},
      {R"({"a":5})", "a.b.c", R"(a.b.c: cannot descend into number at "b")", R"({"a":5})"},
      {R"({"a":true})", "a[0]", R"(a[0]: cannot descend into boolean at "0")", R"({"a":true})"},
      {R"({"a":[]})", "a[x]", R"(a[x]: "x" is not an array index)", R"({"a":[]})"},
      {R"({"a":[[1]]})", "a[0][0]", R"(a[0][0]: cannot descend into array at "0")", R"({"a":[[1]]})"},
      {"{}", "a[-1]", R"(a[-1]: "-1" is not an array index)", R"({"a":[]})"},
      {"{}", "a[100001]", R"(a[100001]: "100001" is not an array index)", R"({"a":[]})"},
      {"{}", "x.y[z]", R"(x.y[z]: cannot descend into string at "z")", "skip"},
  };
  for (const auto& c : cases) {
    body b;
    b.doc = json::parse(c.start);
    if (c.after == "skip") {
      ASSERT_TRUE(b.set("x.y", "s").has_value());
    }
    auto st = b.set(c.path, 1);
    ASSERT_FALSE(st.has_value()) << c.path;
    EXPECT_EQ(st.error().message(), c.want);
    if (c.after != "skip") {
      EXPECT_EQ(dump(b), c.after) << c.path;  // created containers stay
    }
  }
}

// Per index the bound is 100000, but nested segments multiply: each level
// of a0.100000.a1.100000... appends another 100001 elements.
TEST(BodySet, ListGrowthIsBoundedAcrossSegmentsAndPaths) {
  const std::string limitText = "the body's lists may grow by at most 1000000 elements in all";
  std::string path;
  for (int level = 0; level < 11; ++level) path += (level ? "." : "") + ("a" + std::to_string(level)) + ".100000";
  body nested;
  auto st = nested.set(path, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), path + ": \"100000\" is not an array index: " + limitText);
  EXPECT_LE(nested.listGrowth, maxListGrowth);

  body many;
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(many.set("l" + std::to_string(k) + "[99999]", k).has_value()) << k;
  ASSERT_TRUE(many.set("l0[99999]", "again").has_value());  // within the list: nothing appended
  auto more = many.set("m[0]", 1);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message(), "m[0]: \"0\" is not an array index: " + limitText);
}

TEST(BodySet, NestingBeyondTheLimitIsRefusedBeforeAnythingChanges) {
  auto segments = [](int n) {
    std::string p = "a";
    for (int i = 1; i < n; ++i) p += ".a";
    return p;
  };
  auto nestedList = [](int depth) {
    json v = json::array();
    for (int i = 1; i < depth; ++i) v = json::array({std::move(v)});
    return v;
  };
  const std::string tooDeep = ": JSON value nested deeper than 1000 levels";

  body b;
  ASSERT_TRUE(b.set(segments(1000), 1).has_value());
  ASSERT_TRUE(b.set(segments(10), nestedList(990)).has_value());
  EXPECT_EQ(zelvora::JSONDepth(b.doc), 1000u);

  struct tc {
    std::string path;
    json value;
  } cases[] = {{segments(1001), 1}, {segments(10), nestedList(991)}, {"x", nestedList(1000)}};
  for (auto& c : cases) {
    body fresh;
    auto st = fresh.set(c.path, c.value);
    ASSERT_FALSE(st.has_value()) << c.path.size();
    EXPECT_EQ(st.error().message(), c.path + tooDeep);
    EXPECT_EQ(dump(fresh), "{}");
  }
}

TEST(BodyGet, FindsAndMisses) {
  body b;
  b.doc = json::parse(R"({"instructions":"text","a":[{"b":1},null],"n":null})");
  ASSERT_NE(b.get("a[0].b"), nullptr);
  EXPECT_EQ(*b.get("a.0.b"), 1);
  EXPECT_EQ(b.get("instructions.schema"), nullptr);
  EXPECT_EQ(b.get("a[2]"), nullptr);
  EXPECT_EQ(b.get("a[-1]"), nullptr);
  EXPECT_EQ(b.get("a[x]"), nullptr);
  EXPECT_EQ(b.get("missing"), nullptr);
  ASSERT_NE(b.get("n"), nullptr);
  EXPECT_TRUE(b.get("n")->is_null());
  EXPECT_FALSE(b.present("n"));
  EXPECT_FALSE(b.present("a[1]"));
  EXPECT_TRUE(b.present("a[0]"));
  EXPECT_EQ(b.get(""), &b.doc);
}

TEST(BodyMerge, ObjectsMergeOtherValuesReplace) {
  body b, other, other2;
  b.doc = json::parse(R"({"a":{"c":2},"d":[1]})");
  other.doc = json::parse(R"({"a":{"b":1}})");
  b.merge(other);
  EXPECT_EQ(dump(b), R"({"a":{"b":1,"c":2},"d":[1]})");
  other2.doc = json::parse(R"({"d":[2],"a":"flat"})");
  b.merge(other2);
  EXPECT_EQ(dump(b), R"({"a":"flat","d":[2]})");
}

TEST(BodyClone, IndependentAndExact) {
  body b;
  b.doc = *zelvora::decodeJSON(R"({"big":12345678901234567890,"a":{"l":[1,{"x":1.5}]}})");
  body c = b.clone();
  ASSERT_TRUE(c.set("a.l[1].x", 2).has_value());
  EXPECT_EQ(dump(b), R"({"a":{"l":[1,{"x":1.5}]},"big":12345678901234567890})");
  EXPECT_EQ(dump(c), R"({"a":{"l":[1,{"x":2}]},"big":12345678901234567890})");
  body nullBody;
  nullBody.doc = nullptr;
  EXPECT_EQ(dump(nullBody.clone()), "{}");
}

TEST(ReadStdin, ReadsOnceTrimmedAndShared) {
  fakeStdin in(" \n{\"a\": 1}\n\t ");
  auto first = readStdin();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "{\"a\": 1}");
  auto v = loadJSONArg("-");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"], 1);
  auto text = readFileArg("-");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "{\"a\": 1}");
  EXPECT_EQ(in.reads, 1);
}

TEST(ReadStdin, FirstErrorThenKeptBytes) {
  int reads = 0;
  resetStdin([&reads] {
    ++reads;
    return zelvora::Result<std::string>(zelvora::fail("read /dev/stdin: input/output error"));
  });
  auto first = readStdin();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "read /dev/stdin: input/output error");
  auto second = readStdin();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "");
  EXPECT_EQ(reads, 1);
  resetStdin();
}

TEST(LoadJSONArg, FileInlineAndStdin) {
  tempDir dir;
  std::string good = dir.file("good.json", "  {\"schema\": {\"type\": \"object\"}, \"n\": 12345678901234567890}\n");
  auto v = loadJSONArg(good);
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ((*v)["schema"]["type"], "object");
  EXPECT_TRUE((*v)["n"].is_number_unsigned());

  auto inl = loadJSONArg("  [1, 2]");
  ASSERT_TRUE(inl.has_value());
  EXPECT_EQ(*inl, json({1, 2}));

  auto missing = loadJSONArg(dir.path.string() + "/missing.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir.path.string() + "/missing.json: no such file or directory");

  auto isDir = loadJSONArg(dir.path.string());
  ASSERT_FALSE(isDir.has_value());
  EXPECT_EQ(isDir.error().message(), "read " + dir.path.string() + ": is a directory");
}

TEST(LoadJSONArg, NotValidJSONNamesTheShortenedArgument) {
  tempDir dir;
  std::string bad = dir.file("bad.json", "{\"a\": }");
  auto v = loadJSONArg(bad);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), bad + ": not valid JSON: invalid character '}' looking for beginning of value");
  ASSERT_NE(v.error().cause(), nullptr);

  auto inl = loadJSONArg("{\"a\": 1,\n \"b\": 2, \"c\": 3, \"d\": 4, \"e\": oops}");
  ASSERT_FALSE(inl.has_value());
  EXPECT_EQ(inl.error().message(),
            "{\"a\": 1,  \"b\": 2, \"c\": 3, \"d\": 4, \"e\": …: not valid JSON: invalid character 'o' looking for "
            "beginning of value");

  fakeStdin in("   ");
  auto empty = loadJSONArg("-");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "-: not valid JSON: unexpected end of JSON input");
}

TEST(LoadBody, MustBeAnObject) {
  auto ok = loadBody(R"({"settings": {"model": "x"}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->doc["settings"]["model"], "x");
  tempDir dir;
  for (std::string content : {"null", "[1]", "\"text\"", "5"}) {
    auto b = loadBody(dir.file("b.json", content));
    ASSERT_FALSE(b.has_value()) << content;
    EXPECT_EQ(b.error().message(), "config must be a JSON object");
  }
}

TEST(ParseSetValue, JSONFilesOrText) {
  tempDir dir;
  std::string file = dir.file("s.json", "{\"type\": \"object\"}");
  struct tc {
    std::string in;
    json want;
  } cases[] = {
      {"5", 5},
      {"1e3", 1000.0},
      {"true", true},
      {"null", nullptr},
      {"[1, \"a\"]", json({1, "a"})},
      {"\"quoted\"", "quoted"},
      {" 7 ", 7},
      {"007", "007"},
      {"+5", "+5"},
      {"hello world", "hello world"},
      {" padded ", " padded "},
      {"", ""},
      {"@" + file, json{{"type", "object"}}},
  };
  for (const auto& c : cases) {
    auto v = parseSetValue(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().message();
    EXPECT_EQ(*v, c.want) << c.in;
    EXPECT_EQ(v->type(), c.want.type()) << c.in;
  }
  EXPECT_EQ(parseSetValue("12345678901234567890")->get<std::uint64_t>(), 12345678901234567890ULL);

  struct bad {
    std::string in, want;
  } bads[] = {
      {"{bad", R"("{bad" is not valid JSON)"},
      {" [1,", R"(" [1," is not valid JSON)"},
      {"\"open", R"("\"open" is not valid JSON)"},
      {"@" + dir.path.string() + "/missing.json", "open " + dir.path.string() + "/missing.json: no such file or directory"},
  };
  for (const auto& c : bads) {
    auto v = parseSetValue(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().message(), c.want);
  }
}

// Text nested deeper than the one limit fails with the limit named, from
// a file, inline, standard input and a --set value alike.
TEST(LoadJSONArg, NestingBeyondTheLimitIsNamed) {
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  const std::string limit = "JSON value nested deeper than 1000 levels";
  tempDir dir;
  std::string file = dir.file("deep.json", deep);
  auto fromFile = loadJSONArg(file);
  ASSERT_FALSE(fromFile.has_value());
  EXPECT_EQ(fromFile.error().message(), file + ": not valid JSON: " + limit);
  auto inl = loadJSONArg(deep);
  ASSERT_FALSE(inl.has_value());
  EXPECT_EQ(inl.error().message(), truncate(deep, 40) + ": not valid JSON: " + limit);
  {
    fakeStdin in(deep);
    auto fromStdin = loadJSONArg("-");
    ASSERT_FALSE(fromStdin.has_value());
    EXPECT_EQ(fromStdin.error().message(), "-: not valid JSON: " + limit);
  }
  auto set = parseSetValue(deep);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "\"" + deep + "\" is not valid JSON: " + limit);
  auto setFile = parseSetValue("@" + file);
  ASSERT_FALSE(setFile.has_value());
  EXPECT_EQ(setFile.error().message(), file + ": not valid JSON: " + limit);
}

TEST(ParseSetValue, AtDashReadsStdin) {
  fakeStdin in("{\"k\": [1]}");
  auto v = parseSetValue("@-");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, json({{"k", {1}}}));
}

TEST(ReadFileArg, TrimsAndDoesNotDecode) {
  tempDir dir;
  auto text = readFileArg(dir.file("notes.txt", "\n  fill the form {\n\n"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, "fill the form {");
  auto blank = readFileArg(dir.file("blank.txt", " \n\t"));
  ASSERT_TRUE(blank.has_value());
  EXPECT_EQ(*blank, "");
  auto missing = readFileArg("/nonexistent/zelvora/x.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open /nonexistent/zelvora/x.txt: no such file or directory");
}
