#include "account/studio.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(studioJobURL, buildsTheJobAddress) {
  ::setenv("ZELVORA_STUDIO_URL", "https://studio.test//", 1);
  struct tc {
    std::string arg, want;
  } cases[] = {
      {"abc123", "https://studio.test/job/abc123"},
      {"jobid://abc123", "https://studio.test/job/abc123"},
      {"  jobid://abc123\r\n", "https://studio.test/job/abc123"},
      {"a?b#c", "https://studio.test/job/a%3Fb%23c"},
      {"50%;x,y", "https://studio.test/job/50%25%3Bx%2Cy"},
      {"a\nb", "https://studio.test/job/a%0Ab"},
      {"$&+:=@-_.~", "https://studio.test/job/$&+:=@-_.~"},
      {"j\xc3\xa9", "https://studio.test/job/j%C3%A9"},
  };
  for (const auto& c : cases) {
    auto u = studioJobURL(c.arg);
    ASSERT_TRUE(u) << c.arg << ": " << u.error().message();
    EXPECT_EQ(*u, c.want);
  }
  ::unsetenv("ZELVORA_STUDIO_URL");
  EXPECT_EQ(studioJobURL("x").value(), "https://studio.zelvora.com/job/x");
}

TEST(studioJobURL, refusesWhatIsNoJobID) {
  struct tc {
    std::string arg, msg;
  } cases[] = {
      {"", "\"\" is not a job id"},
      {"  jobid://  ", "\"\" is not a job id"},
      {"zelvora://file-1", "\"zelvora://file-1\" is not a job id"},
      {"https://example.com/a.pdf", "\"https://example.com/a.pdf\" is not a job id"},
      {"a b", "\"a b\" is not a job id"},
      {"a\tb", "\"a\\tb\" is not a job id"},
      {"..", "\"..\" is not a job id"},
      {"jobid://.", "\".\" is not a job id"},
      {"jobid://jobid://x", "\"jobid://x\" is not a job id"},
  };
  for (const auto& c : cases) {
    auto u = studioJobURL(c.arg);
    ASSERT_FALSE(u) << c.arg;
    EXPECT_EQ(u.error().message(), c.msg);
  }
}

}  // namespace
