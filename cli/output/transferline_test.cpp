#include "output/transferline.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(byteSize, stepsOfAThousand) {
  struct {
    std::int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},           {999, "999 B"},       {1000, "1.0 kB"},        {12345, "12.3 kB"},
      {999949, "999.9 kB"}, {999950, "1.0 MB"},   {4000000, "4.0 MB"},     {1200000000, "1.20 GB"},
      {5000000000000, "5.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byteSize(c.n), c.want) << c.n;
}

TEST(transferProgress, rateAndTimeLeftOnceASecondHasPassed) {
  struct {
    std::int64_t done, total;
    std::chrono::nanoseconds elapsed;
    const char* want;
  } cases[] = {
      {0, 80000000, 0s, "0 B of 80.0 MB"},
      {5000000, 80000000, 900ms, "5.0 MB of 80.0 MB"},
      {0, 80000000, 3s, "0 B of 80.0 MB"},
      {20000000, 80000000, 5s, "20.0 MB of 80.0 MB · 4.0 MB/s · 15s left"},
      {1000000, 61000000, 1s, "1.0 MB of 61.0 MB · 1.0 MB/s · 1m0s left"},
      {80000000, 80000000, 16s, "80.0 MB of 80.0 MB · 5.0 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(transferProgress(c.done, c.total, c.elapsed), c.want) << c.want;
}

}  // namespace
