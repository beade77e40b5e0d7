#include "jobwait.h"

#include <gtest/gtest.h>

#include "zelvora/jsonview.h"

namespace {

TEST(jobErrorText, namesWhatTheErrorHolds) {
  struct tc {
    const char* error;
    const char* want;
  } cases[] = {
      {R"({"name":"CORRUPT_FILE","message":"The file is corrupt"})", "CORRUPT_FILE: The file is corrupt"},
      {R"({"message":"The file is corrupt"})", "The file is corrupt"},
      {R"({"name":null,"message":"The file is corrupt"})", "The file is corrupt"},
      {R"({"name":"TIMEOUT"})", "TIMEOUT"},
      {R"({"code":7,"message":["a",1]})", R"(["a",1])"},
      {R"({"name":"","message":""})", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jobErrorText(zelvora::JSONView::check(c.error).value()), c.want) << c.error;
}

TEST(nextPollInterval, growsByHalfSecondsUpToFive) {
  using namespace std::chrono_literals;
  EXPECT_EQ(nextPollInterval(1500ms), 2000ms);
  EXPECT_EQ(nextPollInterval(4500ms), 5000ms);
  EXPECT_EQ(nextPollInterval(5000ms), 5000ms);
}

}  // namespace
