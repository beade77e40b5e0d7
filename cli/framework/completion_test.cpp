#include "framework/completion.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "framework/commands.h"

namespace {

flagSpec flagOf(const std::string& cmd, const std::string& name) {
  for (const resolvedFlag& r : resolvedFlags(*findCommand(cmd))) {
    if (r.spec.name == name) return r.spec;
  }
  static flagSpec none;
  ADD_FAILURE() << cmd << " has no --" << name;
  return none;
}

TEST(flagValueKind, readsThePlaceholder) {
  struct {
    const char* cmd;
    const char* flag;
    valueKind want;
  } cases[] = {
      {"parse", "quiet", valueKind::none},       {"parse", "set", valueKind::setPaths},
      {"parse", "output", valueKind::choices},   {"parse", "color", valueKind::choices},
      {"parse", "config", valueKind::files},     {"parse", "save", valueKind::files},
      {"parse", "out-dir", valueKind::dirs},     {"edit", "instructions", valueKind::atFiles},
      {"parse", "pages", valueKind::text},       {"job", "config", valueKind::none},
      {"extract", "schema", valueKind::files},
  };
  for (const auto& c : cases) EXPECT_EQ(flagValueKind(flagOf(c.cmd, c.flag)), c.want) << c.cmd << " --" << c.flag;
}

TEST(argsOf, inputsTakeFilesAndSchemaTakesAnEndpoint) {
  EXPECT_EQ(argsOf(*findCommand("parse")).first, valueKind::files);
  EXPECT_EQ(argsOf(*findCommand("upload")).rest, valueKind::files);
  argCompletion schema = argsOf(*findCommand("schema"));
  EXPECT_EQ(schema.first, valueKind::choices);
  EXPECT_EQ(schema.rest, valueKind::text);
  EXPECT_EQ(schema.choices, (std::vector<std::string>{"parse", "extract", "split", "classify", "edit"}));
  EXPECT_EQ(argsOf(*findCommand("jobs")).first, valueKind::text);
}

TEST(setWords, fieldPathsThenFixedValues) {
  auto words = setWords("parse");
  auto at = [&](const std::string& w) {
    return std::find_if(words.begin(), words.end(), [&](const setWord& s) { return s.word == w; });
  };
  auto mode = at("retrieval.chunking.chunk_mode");
  ASSERT_NE(mode, words.end());
  EXPECT_EQ(mode->type, "string");
  // Array steps are written as --set takes them.
  EXPECT_NE(at("enhance.agentic[0].scope"), words.end());
  EXPECT_EQ(std::find_if(words.begin(), words.end(),
                         [](const setWord& s) { return s.word.find("[]") != std::string::npos; }),
            words.end());
  // An enum's values and a boolean's two, after every path.
  auto page = at("retrieval.chunking.chunk_mode=page");
  ASSERT_NE(page, words.end());
  EXPECT_EQ(page->type, "");
  EXPECT_NE(at("formatting.merge_tables=false"), words.end());
  auto firstValue = std::find_if(words.begin(), words.end(), [](const setWord& s) { return s.type.empty(); });
  EXPECT_TRUE(std::all_of(firstValue, words.end(), [](const setWord& s) { return s.type.empty(); }));

  EXPECT_TRUE(setWords("upload").empty());
}

}  // namespace
