#include "files/digest.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "releasedfifo.h"
#include "tempfiles.h"

using namespace zelvora;

namespace {

TEST(digestTest, sha256OfTextAndFileAgree) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  tempDir d;
  std::string big(200000, 'x');  // several read blocks
  big[123456] = 'y';
  EXPECT_EQ(*fileSHA256(d.file("big", big)), sha256Hex(big));
  EXPECT_EQ(*fileSHA256(d.file("empty", "")), sha256Hex(""));
  auto missing = fileSHA256((d.path / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), ::testing::EndsWith("missing: no such file or directory"));
}

// A FIFO would hold the read until a writer came and a device may never
// end: neither is read as a document.
TEST(digestTest, specialFilesAreRefusedUnread) {
  tempDir d;
  releasedFifo fifo((d.path / "pipe.pdf").string());
  ASSERT_TRUE(fifo.made());
  for (const std::string& path : {fifo.path(), std::string("/dev/null")}) {
    auto r = fileSHA256(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), path + ": not a regular file");
  }
}

// Shards are a function of the label alone: pinned values keep them the
// same from release to release (and machine to machine), and every label
// falls in exactly one shard of n, with shards of about equal size.
TEST(digestTest, shardOfIsStableAndSpread) {
  EXPECT_EQ(shardOf("docs/inv.pdf", 4), shardOf("docs/inv.pdf", 4));
  EXPECT_EQ(shardOf("anything", 1), 1u);
  EXPECT_EQ(shardOf("anything", 0), 1u);
  // First eight bytes of SHA-256("abc") are ba7816bf8f01cfea.
  EXPECT_EQ(shardOf("abc", 1000), 0xba7816bf8f01cfeaULL % 1000 + 1);

  std::map<std::uint64_t, int> sizes;
  for (int i = 0; i < 4000; ++i) {
    auto k = shardOf("in/doc" + std::to_string(i) + ".pdf", 4);
    ASSERT_GE(k, 1u);
    ASSERT_LE(k, 4u);
    sizes[k]++;
  }
  ASSERT_EQ(sizes.size(), 4u);
  for (auto [k, n] : sizes) EXPECT_NEAR(n, 1000, 150) << "shard " << k;
}

}  // namespace

