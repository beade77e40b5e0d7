#include "inputs/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tempfiles.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::vector<std::string> labelsOf(const std::string& arg) {
  auto in = expandInputs({arg});
  EXPECT_TRUE(in) << in.error().message();
  std::vector<std::string> labels;
  if (in)
    for (const auto& r : *in) labels.push_back(r.Label);
  return labels;
}

// A folder gives its documents at any depth, in byte order, with labels
// made from the folder as written; links are entries, never followed.
TEST(expandInputsTest, aFolderGivesItsDocumentsInByteOrder) {
  tempDir d;
  const std::string in = (d.path / "in").string();
  fs::create_directories(d.path / "in" / "sub" / "deeper");
  fs::create_directories(d.path / "in" / ".hidden");
  fs::create_directories(d.path / "elsewhere");
  d.file("in/b.pdf", "x");
  d.file("in/A.txt", "x");
  d.file("in/notes.xyz", "not a document");
  d.file("in/sub/c.md", "x");
  d.file("in/sub/deeper/d.PNG", "x");
  d.file("in/.hidden/e.txt", "x");
  d.file("elsewhere/f.pdf", "x");
  fs::create_directory_symlink(d.path / "elsewhere", d.path / "in" / "linked");
  fs::create_symlink(d.path / "elsewhere" / "f.pdf", d.path / "in" / "g.pdf");

  const std::vector<std::string> want = {in + "/A.txt", in + "/b.pdf", in + "/g.pdf", in + "/sub/c.md",
                                         in + "/sub/deeper/d.PNG"};
  for (const std::string& form : {in, in + "/", in + "//", in + "/../in", in + "/./"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(labelsOf(form), want);
  }

  // Hidden entries when asked; an output folder and done-records never,
  // however the output folder is spelled; files of no document type are
  // named for -v.
  d.file("in/out/a.parse.md", "an output of an earlier run");
  d.file("in/sub/.zelvora-done/x.md", "a record");
  std::vector<std::string> passed;
  zelvora::ExpandOptions o;
  o.Hidden = true;
  o.PassOver = {in + "/sub/../out/"};
  o.PassedOver = [&](const std::vector<std::string>& p) { passed = p; };
  auto all = expandInputs({in}, o);
  ASSERT_TRUE(all);
  std::vector<std::string> labels;
  for (const auto& r : *all) labels.push_back(r.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{in + "/.hidden/e.txt", in + "/A.txt", in + "/b.pdf", in + "/g.pdf",
                                              in + "/sub/c.md", in + "/sub/deeper/d.PNG"}));
  EXPECT_EQ(passed, (std::vector<std::string>{in + "/notes.xyz"}));
  // Found in a folder, a document knows the folders below the one named.
  EXPECT_EQ((*all)[4].Folder, "sub");
  EXPECT_EQ((*all)[5].Folder, "sub/deeper");
  EXPECT_EQ((*all)[1].Folder, "");

  fs::create_directory(d.path / "empty");
  auto none = expandInputs({(d.path / "empty").string()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), (d.path / "empty").string() + ": no documents found");
}

// --include and --exclude choose by the path under the folder named: an
// excluded folder is not entered, includes choose files only, and a file
// of no document type left out by them is not named for -v.
TEST(expandInputsTest, patternsChooseFilesUnderTheFolder) {
  tempDir d;
  const std::string in = (d.path / "in").string();
  for (const char* f : {"a.pdf", "b.txt", "notes.xyz", "2024/q1/c.pdf", "2024/q1/draft-c.pdf", "2024/d.md",
                        "old/e.pdf", "x/old/f.pdf", "[x]/g.pdf"}) {
    fs::create_directories((d.path / "in" / f).parent_path());
    d.file(std::string("in/") + f, "x");
  }
  struct tc {
    std::vector<std::string> include, exclude;
    std::vector<std::string> taken;  // under in/
    std::vector<std::string> passed;
  };
  const tc cases[] = {
      {{}, {}, {"2024/d.md", "2024/q1/c.pdf", "2024/q1/draft-c.pdf", "[x]/g.pdf", "a.pdf", "b.txt", "old/e.pdf",
                "x/old/f.pdf"}, {"notes.xyz"}},
      {{"*.pdf"}, {}, {"a.pdf"}, {}},
      {{"**/*.pdf"}, {"**/draft-*", "old"},
       {"2024/q1/c.pdf", "[x]/g.pdf", "a.pdf", "x/old/f.pdf"}, {}},
      {{"2024/**"}, {}, {"2024/d.md", "2024/q1/c.pdf", "2024/q1/draft-c.pdf"}, {}},
      {{"*.pdf", "*.xyz"}, {}, {"a.pdf"}, {"notes.xyz"}},
      {{}, {"**/old", "2024", "\\[x]"}, {"a.pdf", "b.txt"}, {"notes.xyz"}},
      {{"**/*.PDF"}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.include) + " " + ::testing::PrintToString(c.exclude));
    zelvora::ExpandOptions o;
    o.Include = c.include;
    o.Exclude = c.exclude;
    std::vector<std::string> passed;
    o.PassedOver = [&](const std::vector<std::string>& p) {
      for (const auto& s : p) passed.push_back(s.substr(in.size() + 1));
    };
    auto got = expandInputs({in}, o);
    std::vector<std::string> taken;
    if (got)
      for (const auto& r : *got) taken.push_back(r.Label.substr(in.size() + 1));
    if (c.taken.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), in + ": no documents found");
    } else {
      ASSERT_TRUE(got) << got.error().message();
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(passed, c.passed);
  }
  // A file named itself is taken whatever the patterns.
  zelvora::ExpandOptions o;
  o.Exclude = {"**"};
  auto named = expandInputs({in + "/a.pdf"}, o);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->size(), 1u);
}

TEST(expandInputsTest, unreadableFoldersArePassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  tempDir d;
  fs::create_directories(d.path / "in" / "locked");
  d.file("in/a.pdf", "x");
  d.file("in/locked/b.pdf", "x");
  ::chmod((d.path / "in" / "locked").c_str(), 0);
  EXPECT_THAT(labelsOf((d.path / "in").string()), ElementsAre((d.path / "in" / "a.pdf").string()));
  ::chmod((d.path / "in" / "locked").c_str(), 0755);
}

}  // namespace
