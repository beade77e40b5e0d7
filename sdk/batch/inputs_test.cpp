/*
 * Tests the batch input sequence: list line parsing, shard specs, given inputs before expanded
 * list entries, a bad entry as one broken input, a streamed list with no count, shards splitting
 * inputs exactly, and peek leaving its input in place. drain takes every input to the end, marking
 * broken ones with "broken:", so one list of strings checks order and failures together.
 */
#include "batch/inputs.h"

#include <unistd.h>

#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tempfiles.h"

using namespace zelvora;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An error from next fails the test and ends the drain with what was taken so far.
std::vector<std::string> drain(DocumentInputs::Impl& seq) {
  std::vector<std::string> labels;
  for (;;) {
    auto it = seq.next();
    EXPECT_TRUE(it) << it.error().message();
    if (!it || !*it) return labels;
    labels.push_back((*it)->Broken ? "broken:" + (*it)->Doc.Label : (*it)->Doc.Label);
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
  // Spaces, tabs and a carriage return are trimmed; blank lines and lines whose first non-blank is
  // '#' give nothing, while a '#' inside an entry is kept.
  for (const auto& c : cases) EXPECT_EQ(listEntry(c.line), c.entry) << c.line;
}

TEST(inputListTest, shardSpecs) {
  auto s = Shard::Parse("2/4");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->K, 2u);
  EXPECT_EQ(s->N, 4u);
  EXPECT_TRUE(Shard::Parse("1/1"));
  // " 2/4" and "-1/4" fail because a space or minus sign is not a digit.
  for (const char* bad : {"0/4", "5/4", "4", "/4", "2/", "a/b", "-1/4", "2/4/8", " 2/4", ""}) {
    auto r = Shard::Parse(bad);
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
  // The comment and blank line give nothing; the padded folder entry expands to b.pdf and
  // sub/c.txt, and skip.gif is left out as no document type.
  std::string list = d.file("list.txt", "# inputs\n" + p("one.pdf") + "\n\n  " + p("docs") + "  \r\njobid://j1\n");

  auto l = InputList::open(list);
  ASSERT_TRUE(l) << l.error().message();
  DocumentInputs::Impl seq({Document::Remote("zelvora://f1")}, *l, Shard{});
  EXPECT_EQ(*seq.count(), 5u);
  EXPECT_THAT(drain(seq), ElementsAre("zelvora://f1", p("one.pdf"), p("docs/b.pdf"), p("docs/sub/c.txt"), "jobid://j1"));
  // A list in a file is read again on every pass.
  DocumentInputs::Impl again({}, *l, Shard{});
  // With nothing given, the 4 list inputs come again from a fresh read of the file, after the
  // first sequence read it to its end.
  EXPECT_EQ(drain(again).size(), 4u);
}

// One entry that names nothing is one input that fails alone: the count
// has it, and the sequence gives it broken in its place and goes on.
TEST(inputListTest, aBadEntryIsOneBrokenInput) {
  tempDir d;
  const std::string gone = (d.path / "gone.pdf").string();
  std::string list = d.file("list.txt", "jobid://j1\n" + gone + "\njobid://j2\n");
  auto l = InputList::open(list);
  ASSERT_TRUE(l);
  DocumentInputs::Impl seq({}, *l, Shard{});
  auto n = seq.count();
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, std::optional<std::size_t>(3));
  EXPECT_THAT(drain(seq), ElementsAre("jobid://j1", "broken:" + gone, "jobid://j2"));
  // Its error is the one a positional name gets.
  DocumentInputs::Impl again({}, *l, Shard{});
  ASSERT_TRUE(again.next());
  auto broken = again.next();
  ASSERT_TRUE(broken && *broken && (*broken)->Broken);
  EXPECT_EQ((*broken)->Broken->message(), gone + ": not a file, URL, zelvora:// or jobid:// handle");

  auto missing = InputList::open((d.path / "nope.txt").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("--inputs-from: open "));
  // A folder cannot be a list.
  EXPECT_FALSE(InputList::open(d.path.string()));
}

// A list on standard input is taken as it comes, without a count; since
// standard input holds the list, "-" in it names nothing.
TEST(inputListTest, aStreamedListHasNoCount) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text = "jobid://a\n# c\njobid://b\n-\n";
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  DocumentInputs::Impl seq({Document::Remote("jobid://given")}, InputList::stream("-", fds[0]), Shard{});
  auto n = seq.count();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, std::nullopt);
  // The comment line is dropped, and "-" comes out broken because standard input holds the list.
  EXPECT_THAT(drain(seq), ElementsAre("jobid://given", "jobid://a", "jobid://b", "broken:-"));
  ::close(fds[0]);
}

// The shards of n split the inputs: each input in exactly one shard.
TEST(inputListTest, shardsAreDisjointAndComplete) {
  NamedInputs all;
  for (int i = 0; i < 300; ++i) all.emplace_back(Document::Remote("jobid://job" + std::to_string(i)));
  std::multiset<std::string> seen;
  std::size_t counted = 0;
  for (std::uint64_t k = 1; k <= 3; ++k) {
    DocumentInputs::Impl seq(all, nullptr, Shard{k, 3});
    // Each shard counts only its own inputs, so the three counts must add up to 300.
    counted += seq.count()->value();
    for (auto& l : drain(seq)) seen.insert(l);
  }
  EXPECT_EQ(counted, all.size());
  EXPECT_EQ(seen.size(), all.size());
  for (const auto& in : all) {
    const auto& label = std::get<Document>(in).Label;
    EXPECT_EQ(seen.count(label), 1u) << label;
  }
}

TEST(inputListTest, peekDoesNotTake) {
  DocumentInputs::Impl seq({Document::Remote("jobid://a")}, nullptr, Shard{});
  // Peeking twice gives the same input; drain then takes it once, and after the end peek gives
  // nullptr.
  ASSERT_NE(seq.peek(), nullptr);
  EXPECT_EQ(seq.peek()->Label, "jobid://a");
  EXPECT_THAT(drain(seq), ElementsAre("jobid://a"));
  EXPECT_EQ(seq.peek(), nullptr);
}

}  // namespace

