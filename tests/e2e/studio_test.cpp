// The studio command end to end: the job address on standard output and the
// browser started through a fake xdg-open that records its arguments.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace e2e;

const std::string studio = "http://127.0.0.1:9/studio";

// A directory holding a fake xdg-open that writes its arguments, one per
// line, to a file beside it.
class fakeOpener {
 public:
  fakeOpener() {
    dir_.write("bin/xdg-open",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../opened.tmp\"\n"
               "mv \"$(dirname \"$0\")/../opened.tmp\" \"$(dirname \"$0\")/../opened\"\n"
               "echo opener noise; echo opener noise >&2\n");
    ::chmod((dir_.path() / "bin/xdg-open").c_str(), 0755);
    dir_.write("empty/.keep", "");
  }
  // PATH with the fake first.
  std::string path() const {
    const char* p = std::getenv("PATH");
    return (dir_.path() / "bin").string() + ":" + (p ? p : "/usr/bin:/bin");
  }
  // PATH with no opener at all.
  std::string noOpener() const { return (dir_.path() / "empty").string(); }
  // The arguments the opener got; waits for the detached opener to run.
  std::string opened() const {
    auto f = dir_.path() / "opened";
    for (int i = 0; i < 3000 && !std::filesystem::exists(f); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return slurp(f);
  }
  bool wasOpened() const { return std::filesystem::exists(dir_.path() / "opened"); }

 private:
  tempDir dir_;
};

runResult studioRun(std::vector<std::string> args, const std::string& pathEnv, std::string stdinData = "") {
  runOptions o;
  o.args = std::move(args);
  o.args.insert(o.args.begin(), "studio");
  o.env = {{"ZELVORA_STUDIO_URL", studio + "/"}, {"PATH", pathEnv}};
  o.stdinData = std::move(stdinData);
  return run(o);
}

TEST(studio, printsTheAddressAndOpensIt) {
  for (std::string arg : {"abc123", "jobid://abc123", " jobid://abc123 "}) {
    fakeOpener f;
    auto r = studioRun({arg}, f.path());
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_EQ(r.out, studio + "/job/abc123\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(f.opened(), studio + "/job/abc123\n");
  }
}

TEST(studio, printOnlyStartsNothing) {
  fakeOpener fake;
  auto r = studioRun({"abc123", "--print"}, fake.path());
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, studio + "/job/abc123\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fake.wasOpened());
}

TEST(studio, jobIDIsOneEscapedPathSegment) {
  fakeOpener fake;
  auto r = studioRun({"a?b#c%d"}, fake.path());
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, studio + "/job/a%3Fb%23c%25d\n");
  EXPECT_EQ(fake.opened(), studio + "/job/a%3Fb%23c%25d\n");
}

TEST(studio, readsTheJobFromStdin) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"jobid://job-7\nsecond line\n", studio + "/job/job-7\n"},
      {"{\"job_id\": \"job-8\", \"status\": \"Completed\"}", studio + "/job/job-8\n"},
  };
  for (const auto& c : cases) {
    auto r = studioRun({"-", "--print"}, "/usr/bin:/bin", c.in);
    ASSERT_TRUE(r.exitedWith(0)) << c.in << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(studio, refusesWhatIsNoJobID) {
  fakeOpener fake;
  struct tc {
    std::vector<std::string> args;
    std::string in, msg;
  } cases[] = {
      {{}, "", "studio needs one job id"},
      {{"a", "b"}, "", "studio needs one job id"},
      {{"zelvora://file-1"}, "", "\"zelvora://file-1\" is not a job id"},
      {{"https://example.com/doc.pdf"}, "", "\"https://example.com/doc.pdf\" is not a job id"},
      {{"-"}, "zelvora://file-1\n", "\"zelvora://file-1\" is not a job id"},
      {{"-"}, "{\"file_id\": \"zelvora://file-1\"}", "\"zelvora://file-1\" is not a job id"},
      {{"-"}, "", "stdin is empty"},
      {{"jobid://"}, "", "\"\" is not a job id"},
  };
  for (const auto& c : cases) {
    auto r = studioRun(c.args, fake.path(), c.in);
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fake.wasOpened());
}

TEST(studio, aBrowserThatCannotStartIsOnlyAWarning) {
  fakeOpener fake;
  auto r = studioRun({"abc123"}, fake.noOpener());
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, studio + "/job/abc123\n");
  EXPECT_EQ(r.err, "! could not open a browser: cannot start \"xdg-open\": no such program on PATH\n");
}

}  // namespace
