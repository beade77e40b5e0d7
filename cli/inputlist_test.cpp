#include "inputlist.h"

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "inputs/body.h"
#include "tempfiles.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> drain(inputSequence& seq) {
  std::vector<std::string> labels;
  for (;;) {
    auto it = seq.next();
    EXPECT_TRUE(it) << it.error().message();
    if (!it || !*it) return labels;
    labels.push_back((*it)->error ? "broken:" + (*it)->in.label : (*it)->in.label);
  }
}

TEST(inputListTest, entriesSkipBlanksAndComments) {
  struct tc {
    const char* line;
    std::optional<std::string_view> entry;
  };
  const tc cases[] = {
      {"docs/a.pdf", "docs/a.pdf"},    {"  docs/a.pdf \r", "docs/a.pdf"}, {"", std::nullopt},
      {"   \t", std::nullopt},          {"# a comment", std::nullopt},     {"  # indented comment", std::nullopt},
      {"a#b.pdf", "a#b.pdf"},          {"jobid://abc", "jobid://abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(listEntry(c.line), c.entry) << c.line;
}

TEST(inputListTest, shardSpecs) {
  auto s = parseShard("2/4");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->k, 2u);
  EXPECT_EQ(s->n, 4u);
  EXPECT_TRUE(parseShard("1/1"));
  for (const char* bad : {"0/4", "5/4", "4", "/4", "2/", "a/b", "-1/4", "2/4/8", " 2/4", ""}) {
    auto r = parseShard(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().message(), HasSubstr("is not k/n with 1 <= k <= n")) << bad;
  }
}

TEST(inputListTest, positionalInputsThenTheListExpanded) {
  tempDir d;
  auto p = [&](const std::string& rel) { return (d.path / rel).string(); };
  std::filesystem::create_directories(d.path / "docs" / "sub");
  d.file("docs/b.pdf", "b");
  d.file("docs/sub/c.txt", "c");
  d.file("docs/skip.gif", "not a document");
  d.file("one.pdf", "1");
  std::string list = d.file("list.txt", "# inputs\n" + p("one.pdf") + "\n\n  " + p("docs") + "  \r\njobid://j1\n");

  auto l = inputList::open(list);
  ASSERT_TRUE(l) << l.error().message();
  inputSequence seq({namedInput("zelvora://f1", "zelvora://f1")}, *l, shardSpec{});
  EXPECT_EQ(*seq.count(), 5u);
  EXPECT_THAT(drain(seq), ElementsAre("zelvora://f1", p("one.pdf"), p("docs/b.pdf"), p("docs/sub/c.txt"), "jobid://j1"));
  // A list in a file is read again on every pass.
  inputSequence again({}, *l, shardSpec{});
  EXPECT_EQ(drain(again).size(), 4u);
}

TEST(inputListTest, aBadEntryFailsTheCountNamingIt) {
  tempDir d;
  std::string list = d.file("list.txt", "jobid://j1\n" + (d.path / "gone.pdf").string() + "\n");
  auto l = inputList::open(list);
  ASSERT_TRUE(l);
  inputSequence seq({}, *l, shardSpec{});
  auto n = seq.count();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), (d.path / "gone.pdf").string() + ": not a file, URL, zelvora:// or jobid:// handle");
  // Read anyway (the file system changed after the count): the entry
  // becomes a broken input in its place and the list goes on.
  EXPECT_THAT(drain(seq), ElementsAre("jobid://j1", "broken:" + (d.path / "gone.pdf").string()));

  auto missing = inputList::open((d.path / "nope.txt").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("--inputs-from: open "));
  EXPECT_FALSE(inputList::open(d.path.string()));
}

TEST(inputListTest, aListOnStandardInputIsKept) {
  resetStdin([] { return zelvora::Result<std::string>("jobid://a\n# c\njobid://b\n-\n"); });
  auto l = inputList::open("-");
  ASSERT_TRUE(l);
  inputSequence seq({}, *l, shardSpec{});
  auto n = seq.count();
  ASSERT_FALSE(n);  // "-" cannot name standard input: it holds the list
  EXPECT_EQ(n.error().message(), "-: standard input holds the input list");
  resetStdin([] { return zelvora::Result<std::string>("jobid://a\n# c\njobid://b"); });
  l = inputList::open("-");
  inputSequence twice({}, *l, shardSpec{});
  EXPECT_EQ(*twice.count(), 2u);
  EXPECT_THAT(drain(twice), ElementsAre("jobid://a", "jobid://b"));
  resetStdin();
}

// The shards of n split the inputs: each input in exactly one shard.
TEST(inputListTest, shardsAreDisjointAndComplete) {
  std::vector<inputRef> all;
  for (int i = 0; i < 300; ++i) all.push_back(namedInput("jobid://job" + std::to_string(i)));
  std::multiset<std::string> seen;
  std::size_t counted = 0;
  for (std::uint64_t k = 1; k <= 3; ++k) {
    inputSequence seq(all, nullptr, shardSpec{k, 3});
    counted += *seq.count();
    for (auto& l : drain(seq)) seen.insert(l);
  }
  EXPECT_EQ(counted, all.size());
  EXPECT_EQ(seen.size(), all.size());
  for (const auto& in : all) EXPECT_EQ(seen.count(in.label), 1u) << in.label;
}

TEST(inputListTest, peekDoesNotTake) {
  inputSequence seq({namedInput("jobid://a", "jobid://a")}, nullptr, shardSpec{});
  ASSERT_NE(seq.peek(), nullptr);
  EXPECT_EQ(seq.peek()->label, "jobid://a");
  EXPECT_THAT(drain(seq), ElementsAre("jobid://a"));
  EXPECT_EQ(seq.peek(), nullptr);
}

}  // namespace
