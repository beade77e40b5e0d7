#include "framework/flagpaths.h"

#include <gtest/gtest.h>

#include "zelvora/client.h"

namespace {

TEST(withFlagNamed, theFlagTakesTheSystemCallsPlace) {
  struct {
    const char* msg;
    const char* label;
    const char* path;
    const char* want;
  } cases[] = {
      {"rename in: is a directory", "--save", "in", "--save in: is a directory"},
      {"open run.jsonl: permission denied", "--report", "run.jsonl", "--report run.jsonl: permission denied"},
      {"mkdir out/a/b: not a directory", "--out-dir", "out", "--out-dir out/a/b: not a directory"},
      {"mkdir out/a: not a directory", "--out-dir", "out/", "--out-dir out/a: not a directory"},
      {"read body: is a directory", "-c", "body", "-c body: is a directory"},
      {"open my: file.json: no such file or directory", "-c", "my: file.json",
       "-c my: file.json: no such file or directory"},
      // Another path, a path that only begins alike, or no system call:
      // unchanged.
      {"rename other: is a directory", "--save", "in", "rename other: is a directory"},
      {"mkdir outside/x: not a directory", "--out-dir", "out", "mkdir outside/x: not a directory"},
      {"in: not valid JSON", "-c", "in", "in: not valid JSON"},
      {"a.pdf: open in: is a directory", "--save", "in", "a.pdf: open in: is a directory"},
  };
  for (const auto& c : cases) {
    zelvora::Error e(c.msg);
    EXPECT_EQ(withFlagNamed(e, c.label, c.path).message(), c.want) << c.msg;
  }
}

TEST(withFlagsNamed, readsTheFlagsOfTheLineAndKeepsTheCause) {
  parsed p;
  p.vals["out-dir"] = {"out"};
  p.vals["config"] = {"-"};
  zelvora::Error cause("mkdir out/x: permission denied", std::make_shared<const zelvora::UploadEmptyError>());
  zelvora::Error e = withFlagsNamed(cause, p);
  EXPECT_EQ(e.message(), "--out-dir out/x: permission denied");
  EXPECT_NE(e.as<zelvora::UploadEmptyError>(), nullptr);
  // Standard input is no path.
  EXPECT_EQ(withFlagsNamed(zelvora::Error("read -: bad"), p).message(), "read -: bad");
}

}  // namespace
