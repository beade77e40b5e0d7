#include "account/browser.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tempfiles.h"

namespace fs = std::filesystem;

namespace {

void script(const fs::path& p, const std::string& body) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << body;
  }
  ::chmod(p.c_str(), 0755);
}

// Waits (generously: the machine may be loaded) for a file to appear.
bool appears(const fs::path& p) {
  for (int i = 0; i < 3000; i++) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelvora-browser-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The fake opener records its argument list and where its standard
    // streams lead, then stays alive until the test lets it go.
    script(dir_ / "xdg-open",
           "#!/bin/sh\n"
           "d=$(dirname \"$0\")\n"
           "printf '%s|' \"$#\" \"$@\" > \"$d/args.tmp\"\n"
           "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
           "echo \"$fds\" > \"$d/fds.tmp\"\n"
           "mv \"$d/fds.tmp\" \"$d/fds\"; mv \"$d/args.tmp\" \"$d/args\"\n"
           "echo noise on stdout; echo noise on stderr >&2\n"
           "while [ ! -e \"$d/go\" ]; do sleep 0.02; done\n"
           "touch \"$d/done\"\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(launcher, startsTheOpenerWithTheAddressAsOneArgumentAndDoesNotWait) {
  const std::string address = "https://studio.example/job/a b;$(touch x)&c=\"d\"";
  auto s = launchBrowserWith((dir_ / "xdg-open").string(), address);
  ASSERT_TRUE(s) << s.error().message();
  // Returned while the opener is still running, and left no child of ours
  // behind to reap: the opener was handed to init.
  EXPECT_FALSE(fs::exists(dir_ / "done"));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(appears(dir_ / "args"));
  EXPECT_EQ(slurp(dir_ / "args"), "1|" + address + "|");
  EXPECT_EQ(slurp(dir_ / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  { std::ofstream(dir_ / "go") << ""; }
  EXPECT_TRUE(appears(dir_ / "done"));
}

TEST_F(launcher, findsThePlatformOpenerOnPath) {
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", ("relative/dir::" + dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  auto s = launchBrowser("http://localhost:1/job/abc");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(appears(dir_ / "args"));
  EXPECT_EQ(slurp(dir_ / "args"), "1|http://localhost:1/job/abc|");
  { std::ofstream(dir_ / "go") << ""; }
  EXPECT_TRUE(appears(dir_ / "done"));
}

TEST_F(launcher, startErrors) {
  auto s = launchBrowserWith("zelvora-no-such-opener", "https://x.example/");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "cannot start \"zelvora-no-such-opener\": no such program on PATH");

  // Executable bit but no interpreter line and no machine code.
  fs::path junk = dir_ / "junk";
  script(junk, "\x01\x02 not a program\n");
  s = launchBrowserWith(junk.string(), "https://x.example/");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "cannot start " + junk.string() + ": exec format error");
}

TEST_F(launcher, opensOnlyWebAddresses) {
  for (std::string a : {"file:///etc/passwd", "--help", "javascript:alert(1)", "", "/tmp/x.html"}) {
    auto s = launchBrowserWith((dir_ / "xdg-open").string(), a);
    ASSERT_FALSE(s) << a;
    EXPECT_EQ(s.error().message(), "refusing to open " + a + ": not an http or https address");
  }
  EXPECT_TRUE(launchBrowserWith((dir_ / "xdg-open").string(), "HTTPS://x.example/"));
  ASSERT_TRUE(appears(dir_ / "args"));
  { std::ofstream(dir_ / "go") << ""; }
  EXPECT_TRUE(appears(dir_ / "done"));
}

}  // namespace
