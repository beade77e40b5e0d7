#include "zelvora/closest.h"

#include <gtest/gtest.h>

namespace {

TEST(EditDistance, countsInsertionsDeletionsReplacementsAndSwaps) {
  struct {
    const char* a;
    const char* b;
    std::size_t want;
  } cases[] = {
      {"", "", 0},           {"parse", "parse", 0},   {"pars", "parse", 1},  {"parsee", "parse", 1},
      {"porse", "parse", 1}, {"out-dri", "out-dir", 1}, {"Parse", "parse", 0}, {"", "abc", 3},
      {"kitten", "sitting", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zelvora::EditDistance(c.a, c.b), c.want) << c.a << " / " << c.b;
    EXPECT_EQ(zelvora::EditDistance(c.b, c.a), c.want) << c.b << " / " << c.a;
  }
}

TEST(ClosestWord, onlyWhenOneCandidateIsClearlyClosest) {
  const std::vector<std::string> commands = {"parse", "extract", "split", "classify", "edit", "upload", "job", "jobs",
                                             "cancel", "studio", "search", "schema", "docs", "login", "logout",
                                             "version"};
  struct {
    const char* word;
    const char* want;  // "" for no suggestion
  } cases[] = {
      {"pars", "parse"},    {"PARSE", "parse"},       {"extrct", "extract"}, {"clasify", "classify"},
      {"dcos", "docs"},     {"verison", "version"},   {"extr", "extract"},   // the only word it begins
      {"jobz", ""},         // job and jobs are as near
      {"log", ""},          // begins login and logout
      {"sch", "schema"},    // begins schema only (search begins "sea")
      {"x", ""},            {"", ""},                 {"report.pdf", ""},    {"help", ""},
      {"zzzzzz", ""},
  };
  for (const auto& c : cases) {
    auto got = zelvora::ClosestWord(c.word, commands);
    EXPECT_EQ(got.value_or(""), c.want) << c.word;
  }
}

}  // namespace
