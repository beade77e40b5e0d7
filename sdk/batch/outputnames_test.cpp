#include "batch/outputnames.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zelvora;

namespace {

std::vector<Document> labels(std::initializer_list<const char*> ls) {
  std::vector<Document> v;
  for (const char* l : ls) v.push_back(Document::File(l));
  return v;
}

TEST(outputStemTest, reducesLabelToItsFileStem) {
  struct tc {
    const char* label;
    const char* stem;
  };
  const tc cases[] = {
      {"docs/inv.pdf", "inv"},
      {"scans/page.one.png", "page.one"},
      {"jobid://abc123", "abc123"},
      {"zelvora://file-9", "file-9"},
      {"notes", "notes"},
      {"C:\\scans\\inv.pdf", "inv"},
      {"dir\\sub/x.tar.gz", "x.tar"},
      // A trailing separator is ignored for the name; the extension comes
      // from the label as given, so it has none here.
      {"reports/a.pdf/", "a.pdf"},
      {"reports///", "reports"},
      {"https://example.com/files/q3.pdf", "q3"},
      {"https://example.com/", "example.com"},
      {".hidden", ""},
      {"dir.d/plain", "plain"},
      {"-", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutputStem(c.label), c.stem) << c.label;
}

TEST(outputNamesTest, namesFollowTheEndpoint) {
  EXPECT_THAT(outputNames(labels({"docs/inv.pdf"}), EndpointOf(Operation::Extract)), ::testing::ElementsAre("inv.extract.json"));
  EXPECT_THAT(outputNames(labels({"scans/page.one.png"}), EndpointOf(Operation::Parse)), ::testing::ElementsAre("page.one.parse.md"));
  EXPECT_THAT(outputNames(labels({"jobid://abc123"}), EndpointOf(Operation::Split)), ::testing::ElementsAre("abc123.split.json"));
  EXPECT_THAT(outputNames(labels({"notes"}), EndpointOf(Operation::Classify)), ::testing::ElementsAre("notes.classify.json"));
  EXPECT_THAT(outputNames(labels({"f.pdf"}), EndpointOf(Operation::Edit)), ::testing::ElementsAre("f.edit.json"));
}

TEST(outputNamesTest, laterInputsThatWouldCollideGetNumberedNames) {
  auto names = outputNames(labels({"a.pdf", "b/a.pdf", "c/a.docx", "a-2.pdf", "x.pdf", "A.pdf"}), EndpointOf(Operation::Parse));
  EXPECT_THAT(names, ::testing::ElementsAre("a.parse.md", "a-2.parse.md", "a-3.parse.md",
                                            // its natural name was handed out above
                                            "a-2-2.parse.md", "x.parse.md",
                                            // case-folding file systems would merge it with a.parse.md
                                            "A-4.parse.md"));
}

TEST(outputNamesTest, everyNameIsDistinctAndStable) {
  std::vector<Document> in;
  for (int k = 0; k < 50; ++k) {
    in.push_back(Document::File("d" + std::to_string(k % 5) + "/r.pdf"));
    in.push_back(Document::File("r-" + std::to_string(k % 7) + ".pdf"));
  }
  auto names = outputNames(in, EndpointOf(Operation::Extract));
  ASSERT_EQ(names.size(), in.size());
  std::set<std::string> seen;
  for (const auto& nm : names) {
    EXPECT_TRUE(seen.insert(nm).second) << nm;
    EXPECT_EQ(nm.find('/'), std::string::npos) << nm;
  }
  EXPECT_EQ(outputNames(in, EndpointOf(Operation::Extract)), names);
}

// A file's extension says what it holds: the default forms keep the
// endpoint's own, JSON is .json, handles and bare labels .txt.
TEST(outputNamesTest, extensionFollowsTheOutputForm) {
  struct tc {
    const Endpoint* ep;
    const char* format;
    bool async;
    const char* suffix;
  };
  const tc cases[] = {
      {&EndpointOf(Operation::Parse), "auto", false, ".parse.md"},
      {&EndpointOf(Operation::Parse), "pretty", false, ".parse.md"},
      {&EndpointOf(Operation::Parse), "md", false, ".parse.md"},
      {&EndpointOf(Operation::Parse), "json", false, ".parse.json"},
      {&EndpointOf(Operation::Parse), "payload", false, ".parse.json"},
      {&EndpointOf(Operation::Parse), "jsonl", false, ".parse.json"},
      {&EndpointOf(Operation::Parse), "id", false, ".parse.txt"},
      {&EndpointOf(Operation::Parse), "auto", true, ".parse.txt"},
      {&EndpointOf(Operation::Extract), "auto", false, ".extract.json"},
      {&EndpointOf(Operation::Extract), "md", false, ".extract.json"},
      {&EndpointOf(Operation::Extract), "id", false, ".extract.txt"},
      {&EndpointOf(Operation::Split), "auto", false, ".split.json"},
      {&EndpointOf(Operation::Split), "md", false, ".split.tsv"},
      {&EndpointOf(Operation::Classify), "auto", false, ".classify.json"},
      {&EndpointOf(Operation::Classify), "md", false, ".classify.txt"},
      {&EndpointOf(Operation::Classify), "auto", true, ".classify.json"},  // no async path: answers come whole
      {&EndpointOf(Operation::Edit), "md", false, ".edit.txt"},
      {&EndpointOf(Operation::Edit), "json", false, ".edit.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameSuffix(*c.ep, FileForm(*c.ep, c.format, c.async)), c.suffix)
        << c.ep->Name << " -o " << c.format << (c.async ? " --async" : "");
}

}  // namespace

