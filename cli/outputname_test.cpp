#include "endpointrunner.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

std::vector<inputRef> labels(std::initializer_list<const char*> ls) {
  std::vector<inputRef> v;
  for (const char* l : ls) v.push_back(namedInput(l));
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
  for (const auto& c : cases) EXPECT_EQ(outputStem(c.label), c.stem) << c.label;
}

TEST(outputNamesTest, namesFollowTheEndpoint) {
  EXPECT_THAT(outputNames(labels({"docs/inv.pdf"}), extractEndpoint()), ::testing::ElementsAre("inv.extract.json"));
  EXPECT_THAT(outputNames(labels({"scans/page.one.png"}), parseEndpoint()), ::testing::ElementsAre("page.one.parse.md"));
  EXPECT_THAT(outputNames(labels({"jobid://abc123"}), splitEndpoint()), ::testing::ElementsAre("abc123.split.json"));
  EXPECT_THAT(outputNames(labels({"notes"}), classifyEndpoint()), ::testing::ElementsAre("notes.classify.json"));
  EXPECT_THAT(outputNames(labels({"f.pdf"}), editEndpoint()), ::testing::ElementsAre("f.edit.json"));
}

TEST(outputNamesTest, laterInputsThatWouldCollideGetNumberedNames) {
  auto names = outputNames(labels({"a.pdf", "b/a.pdf", "c/a.docx", "a-2.pdf", "x.pdf", "A.pdf"}), parseEndpoint());
  EXPECT_THAT(names, ::testing::ElementsAre("a.parse.md", "a-2.parse.md", "a-3.parse.md",
                                            // its natural name was handed out above
                                            "a-2-2.parse.md", "x.parse.md",
                                            // case-folding file systems would merge it with a.parse.md
                                            "A-4.parse.md"));
}

TEST(outputNamesTest, everyNameIsDistinctAndStable) {
  std::vector<inputRef> in;
  for (int k = 0; k < 50; ++k) {
    in.push_back(namedInput("d" + std::to_string(k % 5) + "/r.pdf"));
    in.push_back(namedInput("r-" + std::to_string(k % 7) + ".pdf"));
  }
  auto names = outputNames(in, extractEndpoint());
  ASSERT_EQ(names.size(), in.size());
  std::set<std::string> seen;
  for (const auto& nm : names) {
    EXPECT_TRUE(seen.insert(nm).second) << nm;
    EXPECT_EQ(nm.find('/'), std::string::npos) << nm;
  }
  EXPECT_EQ(outputNames(in, extractEndpoint()), names);
}

// A file's extension says what it holds: the default forms keep the
// endpoint's own, JSON is .json, handles and bare labels .txt.
TEST(outputNamesTest, extensionFollowsTheOutputForm) {
  struct tc {
    const endpoint* ep;
    const char* format;
    bool async;
    const char* suffix;
  };
  const tc cases[] = {
      {&parseEndpoint(), "auto", false, ".parse.md"},
      {&parseEndpoint(), "pretty", false, ".parse.md"},
      {&parseEndpoint(), "md", false, ".parse.md"},
      {&parseEndpoint(), "json", false, ".parse.json"},
      {&parseEndpoint(), "payload", false, ".parse.json"},
      {&parseEndpoint(), "jsonl", false, ".parse.json"},
      {&parseEndpoint(), "id", false, ".parse.txt"},
      {&parseEndpoint(), "auto", true, ".parse.txt"},
      {&extractEndpoint(), "auto", false, ".extract.json"},
      {&extractEndpoint(), "md", false, ".extract.json"},
      {&extractEndpoint(), "id", false, ".extract.txt"},
      {&splitEndpoint(), "auto", false, ".split.json"},
      {&splitEndpoint(), "md", false, ".split.tsv"},
      {&classifyEndpoint(), "auto", false, ".classify.json"},
      {&classifyEndpoint(), "md", false, ".classify.txt"},
      {&classifyEndpoint(), "auto", true, ".classify.json"},  // no async path: answers come whole
      {&editEndpoint(), "md", false, ".edit.txt"},
      {&editEndpoint(), "json", false, ".edit.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nameSuffix(*c.ep, fileForm(*c.ep, c.format, c.async)), c.suffix)
        << c.ep->name << " -o " << c.format << (c.async ? " --async" : "");
}

}  // namespace
