#include "output/jsonprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "output/layout.h"

using nlohmann::json;

namespace {

// Runs fn with standard output pointed at a pipe and returns what it wrote.
template <class F>
std::string captureStdout(F fn) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  {
    terminal t = streams();
    t.outFd = fds[1];
    scopedStreams scope(t);
    fn();
    out().flush();
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return got;
}

}  // namespace

TEST(PrettyJSON, IndentsSortsAndKeepsHTMLCharacters) {
  json v = {{"b", {{"x", "<a & b>"}}}, {"a", {1, 2}}, {"c", json::object()}};
  EXPECT_EQ(prettyJSON(v), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"x\": \"<a & b>\"\n  },\n  \"c\": {}\n}");
  EXPECT_EQ(compactJSON(v), R"({"a":[1,2],"b":{"x":"<a & b>"},"c":{}})");
  EXPECT_EQ(compactJSON(json{1.0, 1e21, 0.5}), "[1,1e+21,0.5]");
}

TEST(ColorJSON, PaintsEachTokenByKind) {
  style on{true};
  EXPECT_EQ(colorJSON(on, R"({"k" : "v\"q", "n": -1.5e+3, "t": [true, false, null]})"),
            "{\x1b[36m\"k\"\x1b[0m : \x1b[32m\"v\\\"q\"\x1b[0m, \x1b[36m\"n\"\x1b[0m: \x1b[33m-1.5e+3\x1b[0m, "
            "\x1b[36m\"t\"\x1b[0m: [\x1b[35mtrue\x1b[0m, \x1b[35mfalse\x1b[0m, \x1b[35mnull\x1b[0m]}");
  // An unterminated string runs to the end.
  EXPECT_EQ(colorJSON(on, "[\"abc"), "[\x1b[32m\"abc\x1b[0m");
}

TEST(ColorJSON, OffOrStrippedGivesTheInputBack) {
  std::string text = prettyJSON(json{{"a", {{"b", "x\\\"y"}, {"c", -2}, {"d", nullptr}}}, {"é", "日本"}});
  EXPECT_EQ(colorJSON(style{}, text), text);
  EXPECT_EQ(stripANSI(colorJSON(style{true}, text)), text);
}

TEST(WriteJSON, ColoursOnlyStandardOutput) {
  std::string got = captureStdout([] {
    initColor("always");
    ASSERT_TRUE(writeJSON(out(), json{{"a", 1}}).has_value());
  });
  EXPECT_EQ(got, "{\n  \x1b[36m\"a\"\x1b[0m: \x1b[33m1\x1b[0m\n}\n");

  got = captureStdout([] {
    initColor("never");
    ASSERT_TRUE(writeJSON(out(), json{{"a", 1}}).has_value());
  });
  EXPECT_EQ(got, "{\n  \"a\": 1\n}\n");

  terminal t = streams();
  t.colorOut.on = true;
  scopedStreams scope(t);
  std::ostringstream buf;
  EXPECT_TRUE(writeJSON(buf, json{{"a", "x"}}).has_value());
  EXPECT_EQ(buf.str(), "{\n  \"a\": \"x\"\n}\n");
  EXPECT_FALSE(stdoutStyle(err()).on);
  EXPECT_FALSE(stdoutStyle(buf).on);
  EXPECT_TRUE(stdoutStyle(out()).on);
}

TEST(WriteJSON, ReportsAFailedWrite) {
  std::ostringstream buf;
  buf.setstate(std::ios::badbit);
  EXPECT_FALSE(writeJSON(buf, json(1)).has_value());
}
