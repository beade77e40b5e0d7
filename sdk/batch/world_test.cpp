#include "batch/world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/donerule.h"
#include "releasedfifo.h"
#include "tempfiles.h"

using namespace zelvora;

namespace {

// The stamp of a local input looks at the file before reading it: a FIFO
// (whose open waits for a writer) or a device (which may never end) fails
// that input at once instead of holding its worker.
TEST(localDiskTest, specialFilesFailTheirStampUnread) {
  tempDir d;
  releasedFifo fifo((d.path / "pipe.pdf").string());
  ASSERT_TRUE(fifo.made());
  for (const std::string& path : {fifo.path(), std::string("/dev/null")}) {
    auto st = localDisk().stat(path);
    ASSERT_FALSE(st) << path;
    EXPECT_EQ(st.error().message(), path + ": not a regular file");
    auto stamp = stampOf(localDisk(), systemClock(), Document::File(path), nullptr);
    ASSERT_FALSE(stamp) << path;
    EXPECT_EQ(stamp.error().message(), path + ": not a regular file");
  }
  auto plain = stampOf(localDisk(), systemClock(), Document::File(d.file("a.txt", "abc")), nullptr);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->size, 3);
}

}  // namespace
