#include "zelvora/documents.h"

#include <gtest/gtest.h>

#include "zelvora/jsonview.h"

using namespace zelvora;

namespace {

TEST(JobErrorText, namesWhatTheErrorHolds) {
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
  for (const auto& c : cases) EXPECT_EQ(JobErrorText(zelvora::JSONView::check(c.error).value()), c.want) << c.error;
}

TEST(NextPollInterval, growsByHalfSecondsUpToFive) {
  using namespace std::chrono_literals;
  EXPECT_EQ(NextPollInterval(1500ms), 2000ms);
  EXPECT_EQ(NextPollInterval(4500ms), 5000ms);
  EXPECT_EQ(NextPollInterval(5000ms), 5000ms);
}

}  // namespace

