// Checks of the test harness itself, with small system programs.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

using namespace e2e;

TEST(harness, passesStdinAndCapturesBothStreams) {
  runOptions o;
  o.program = "cat";
  o.args = {"-", "/nonexistent-zelvora-file"};
  o.stdinData = std::string(200000, 'x');  // more than a pipe holds
  auto r = run(o);
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_EQ(r.out, o.stdinData);
  EXPECT_NE(r.err.find("nonexistent-zelvora-file"), std::string::npos);
}

TEST(harness, environmentIsHermeticAndAdjustable) {
  runOptions o;
  o.program = "env";
  o.env = {{"ZELVORA_X", "1"}};
  auto r = run(o);
  ASSERT_TRUE(r.exitedWith(0));
  EXPECT_NE(r.out.find("ZELVORA_X=1\n"), std::string::npos);
  EXPECT_NE(r.out.find("HOME=/"), std::string::npos);
  o.env.clear();
  o.unsetEnv = {"PATH"};
  r = run(o);
  EXPECT_EQ(r.out.find("\nPATH="), std::string::npos);
}

TEST(harness, killsAtTheTimeLimit) {
  runOptions o;
  o.program = "sleep";
  o.args = {"30"};
  o.timeLimit = 300ms;
  auto r = run(o);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.termSignal, SIGKILL);
}

TEST(harness, reportsAProgramThatCannotStart) {
  runOptions o;
  o.program = "/nonexistent/zelvora";
  auto r = run(o);
  EXPECT_FALSE(r.startError.empty());
  EXPECT_FALSE(r.exitedWith(0));
}

TEST(harness, terminalHasTheWindowSize) {
  ptyOptions o;
  o.program = "stty";
  o.args = {"size"};
  o.rows = 40;
  o.cols = 100;
  auto r = runPty(o);
  EXPECT_TRUE(r.exitedWith(0));
  EXPECT_EQ(r.tty, "40 100\r\n");
}

TEST(harness, signalWhenTextAppears) {
  for (bool keyboard : {false, true}) {
    ptyOptions o;
    o.program = "cat";
    o.stdinData = "ready\n";
    o.signalWhen = "ready";
    o.viaKeyboard = keyboard;
    o.timeLimit = 10s;
    auto r = runPty(o);
    EXPECT_TRUE(r.signalSent);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGINT) << keyboard;
  }
}

TEST(harness, stdoutPipedBesideATerminal) {
  ptyOptions o;
  o.program = "tty";
  o.pipeStdout = true;
  auto r = runPty(o);
  EXPECT_TRUE(r.exitedWith(0));
  EXPECT_TRUE(r.out.starts_with("/dev/")) << r.out;
}

TEST(harness, screenRowsWrapEraseAndReturn) {
  // A 10-column terminal: a 14-character draw wraps onto a second row, and
  // the erase that follows clears only the row the cursor is on.
  EXPECT_EQ(screenRows("\r\x1b[2K\x1b[36m⠋\x1b[0m 0123456789ab\r\x1b[2Kdone\r\n", 10),
            (std::vector<std::string>{"⠋ 01234567", "done"}));
  // Ten characters fill a row without wrapping until the next one comes.
  EXPECT_EQ(screenRows("0123456789\r\x1b[2Kok\r\n", 10), (std::vector<std::string>{"ok"}));
  EXPECT_EQ(screenRows("abc\bX\r\nnext", 10), (std::vector<std::string>{"abX", "next"}));
}

}  // namespace
