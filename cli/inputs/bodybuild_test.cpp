#include "inputs/bodybuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/parse.h"
#include "framework/commands.h"
#include "zelvora/json.h"

using nlohmann::json;

namespace {

// `zelvora parse ARGS...` read with the real flag tables.
commandLine<parseOptions> parseLine(const std::vector<std::string>& args) {
  auto r = readCommandLine(parseDef(), args);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or(commandLine<parseOptions>{});
}
globalOptions line(const std::vector<std::string>& args) { return parseLine(args).global; }

std::string built(const zelvora::Result<body>& b) {
  if (!b) return "error: " + b.error().message();
  return zelvora::encodeJSON(b->doc);
}

}  // namespace

TEST(BuildBody, LayersLaterWins) {
  auto dir = std::filesystem::temp_directory_path() / "zelvora-bodybuild-test.json";
  std::ofstream(dir) << R"({"settings": {"model": "r-1", "keep": 1}, "n": 12345678901234567890})";
  flagMapper mapper = [](body& b) { return b.set("settings.model", "from-flag"); };

  EXPECT_EQ(built(buildBody(line({"-c", dir.string()}))),
            R"({"n":12345678901234567890,"settings":{"keep":1,"model":"r-1"}})");
  EXPECT_EQ(built(buildBody(line({"-c", dir.string()}), mapper)),
            R"({"n":12345678901234567890,"settings":{"keep":1,"model":"from-flag"}})");
  EXPECT_EQ(built(buildBody(line({"-c", dir.string(), "-S", "settings.model=legacy"}), mapper)),
            R"({"n":12345678901234567890,"settings":{"keep":1,"model":"legacy"}})");
  EXPECT_EQ(built(buildBody(line({"-S", "a=1", "--set", "a=2", "-S", " b.c =x=y"}))), R"({"a":2,"b":{"c":"x=y"}})");
  EXPECT_EQ(built(buildBody(line({"-c", R"({"x": 1})", "-c", R"({"y": 2})"}))), R"({"y":2})");
  std::filesystem::remove(dir);
}

TEST(BuildBody, Errors) {
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-S", "x"}, R"(error: --set "x": expected path=value)"},
      {{"-S", "=5"}, "error: empty path"},
      {{"-S", "settings.chunk={bad"}, R"(error: --set settings.chunk: "{bad" is not valid JSON)"},
      {{"-S", " a =@/nonexistent/z.json"}, "error: --set a: open /nonexistent/z.json: no such file or directory"},
      {{"-c", "[1]"}, "error: config must be a JSON object"},
      {{"-c", R"({"s": "t"})", "-S", "s.x=1"}, R"(error: s.x: cannot descend into string at "x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(buildBody(line(c.args))), c.want) << c.args.back();

  flagMapper failing = [](body&) { return zelvora::Status(zelvora::fail("mapper says no")); };
  EXPECT_EQ(built(buildBody(line({"-S", "x"}), failing)), "error: mapper says no");
}

TEST(FlagHelpers, TextAndSwitchConversions) {
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "{}"},
      {{"--charts"}, R"({"c":true})"},
      {{"--no-charts"}, R"({"c":false})"},
      {{"--charts=yes"}, R"({"c":true})"},
      {{"--charts=1"}, R"({"c":true})"},
      {{"--charts=on"}, R"({"c":false})"},
      {{"--charts", "--charts=false"}, R"({"c":false})"},
      {{"--model", "legacy"}, R"({"m":{"x":"legacy"}})"},
      {{"--model="}, "{}"},
  };
  for (const auto& c : cases) {
    parseOptions o = parseLine(c.args).options;
    body b;
    setSwitch(b, "c", o.charts);
    setText(b, "m.x", o.model);
    EXPECT_EQ(zelvora::encodeJSON(b.doc), c.want);
  }
  // A non-object in the way: the flag has no effect.
  parseOptions o = parseLine({"--model", "legacy", "--charts"}).options;
  body b;
  b.doc = {{"m", "flat"}};
  setText(b, "m.x", o.model);
  setSwitch(b, "m.y", o.charts);
  EXPECT_EQ(zelvora::encodeJSON(b.doc), R"({"m":"flat"})");
}

TEST(PageSelection, Forms) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"1-5", R"({"end":5,"start":1})"},
      {"3-", R"({"start":3})"},
      {"-5", R"({"end":5})"},
      {"-", "{}"},
      {"7", "[7]"},
      {"1,3,5", "[1,3,5]"},
      {" 1 , ,3 ", "[1,3]"},
      {"8,1-5", R"([{"end":5,"start":1},{"end":8,"start":8}])"},
      {"1-2,4-5", R"([{"end":2,"start":1},{"end":5,"start":4}])"},
      {"2,1-2,9", R"([{"end":2,"start":1},{"end":2,"start":2},{"end":9,"start":9}])"},
      {"1-x", R"(error: bad page range "1-x")"},
      {" 1 -2", R"(error: bad page range "1 -2")"},
      {"a", R"(error: bad page "a")"},
      {"1,2.5", R"(error: bad page "2.5")"},
      {"0", R"(error: --pages "0": pages are counted from 1)"},
      {"2,0-3", R"(error: --pages "0-3": pages are counted from 1)"},
      {"3-1", R"(error: --pages "3-1": a range cannot end before it starts)"},
      {"4-4", R"({"end":4,"start":4})"},
  };
  for (const auto& c : cases) {
    auto v = pageSelection(c.in);
    EXPECT_EQ(v ? zelvora::encodeJSON(*v) : "error: " + v.error().message(), c.want) << c.in;
  }
}

TEST(ApplyPages, WritesAtThePathOrFails) {
  body b;
  ASSERT_TRUE(applyPages(line({}).pages, b, "settings.page_range").has_value());
  EXPECT_EQ(zelvora::encodeJSON(b.doc), "{}");
  ASSERT_TRUE(applyPages(line({"-p", "2-3"}).pages, b, "settings.page_range").has_value());
  EXPECT_EQ(zelvora::encodeJSON(b.doc), R"({"settings":{"page_range":{"end":3,"start":2}}})");
  auto bad = applyPages(line({"--pages", "x"}).pages, b, "settings.page_range");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), R"(bad page "x")");
  body flat;
  flat.doc = {{"settings", "text"}};
  auto blocked = applyPages(line({"--pages", "1"}).pages, flat, "settings.page_range");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), R"(settings.page_range: cannot descend into string at "page_range")");
}
