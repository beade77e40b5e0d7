#include "files/filelisting.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tempfiles.h"

using namespace zelvora;

namespace {

TEST(fileListingTest, namesRegularFilesOnlyAndKnowsItsBound) {
  tempDir d;
  d.file("a.md", "x");
  d.file("b.json", "y");
  std::filesystem::create_directory(d.path / "sub.md");
  std::filesystem::create_symlink(d.path / "a.md", d.path / "link.md");

  auto l = FileListing::of(d.path.string(), 1 << 20);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->has("a.md"));
  EXPECT_TRUE(l->has("b.json"));
  EXPECT_FALSE(l->has("sub.md"));   // a folder
  EXPECT_FALSE(l->has("link.md"));  // not told by the listing: the caller looks
  EXPECT_FALSE(l->has("c.md"));

  EXPECT_FALSE(FileListing::of(d.path.string(), 0));  // larger than the bound
  EXPECT_FALSE(FileListing::of((d.path / "gone").string(), 1 << 20));
  EXPECT_FALSE(FileListing::of((d.path / "a.md").string(), 1 << 20));
}

}  // namespace

