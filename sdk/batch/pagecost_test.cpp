#include "batch/pagecost.h"

#include <gtest/gtest.h>

#include "zelvora/batch.h"

namespace zelvora {
namespace {

using json = nlohmann::json;

TEST(PagesInRange, countsEachSelectedPageOfTheDocumentOnce) {
  struct Case {
    const char* range;
    std::int64_t pages, want;
  } cases[] = {
      {"null", 10, 10},
      {R"({"start": 2, "end": 5})", 10, 4},
      {R"({"start": 8})", 10, 3},
      {R"({"end": 3})", 10, 3},
      {R"({"start": 2, "end": 5})", 3, 2},   // clipped at the end
      {R"({"start": 4, "end": 9})", 3, 0},   // past the end: none
      {R"([1, 3, {"start": 2, "end": 4}, 3, 9])", 5, 4},  // overlaps and repeats once
      {R"([{"start": 1, "end": 4}, {"start": 3, "end": 6}])", 10, 6},
      {R"([0, -2, 2])", 5, 1},
      {"7", 10, 0},  // not a range the service takes
  };
  for (const auto& c : cases) EXPECT_EQ(PagesInRange(json::parse(c.range), c.pages), c.want) << c.range;
}

TEST(pageRangeIn, theMemberOfEachOperation) {
  json range = {{"start", 2}};
  struct Case {
    Operation op;
    json body;
  } cases[] = {
      {Operation::Parse, {{"settings", {{"page_range", range}}}}},
      {Operation::Extract, {{"settings", {{"page_range", range}}}}},
      {Operation::Split, {{"parsing", {{"settings", {{"page_range", range}}}}}}},
      {Operation::Classify, {{"page_range", range}}},
      {Operation::Edit, {{"edit_options", {{"page_range", range}}}}},
  };
  for (const auto& c : cases) {
    const json* got = pageRangeIn(c.op, c.body);
    ASSERT_NE(got, nullptr) << c.body;
    EXPECT_EQ(*got, range);
    // Another operation's member is not this one's.
    EXPECT_EQ(pageRangeIn(c.op == Operation::Classify ? Operation::Parse : Operation::Classify, c.body), nullptr);
  }
}

}  // namespace
}  // namespace zelvora
