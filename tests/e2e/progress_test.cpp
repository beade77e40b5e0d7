// The progress line of a batch in a real terminal: its last frame counts
// every input, failure and "wrote" lines stay whole above it, it is gone
// from the screen when the batch ends or is interrupted, and nothing of it
// reaches a pipe or a quiet run.
#include <sstream>

#include "emulator_suite.h"

namespace {

using namespace e2e;

// The frames of the progress line in what the terminal got, colours
// removed: the text after an erase that is not followed by a line end.
std::vector<std::string> progressFrames(const std::string& tty) {
  const std::string erase = "\r\x1b[2K";
  std::vector<std::string> out;
  for (std::size_t at = tty.find(erase); at != std::string::npos;) {
    std::size_t next = tty.find(erase, at + erase.size());
    std::string piece = tty.substr(at + erase.size(), next == std::string::npos ? std::string::npos : next - at - erase.size());
    std::string plain;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\x1b') {
        while (i < piece.size() && piece[i] != 'm') ++i;
        continue;
      }
      plain += piece[i];
    }
    if (plain.find(" parse ") != std::string::npos && plain.find('\n') == std::string::npos) out.push_back(plain);
    at = next;
  }
  return out;
}

bool anyRowHas(const std::vector<std::string>& rows, const std::string& s) {
  for (const auto& r : rows)
    if (r.find(s) != std::string::npos) return true;
  return false;
}

class progress : public sharedEmulator<> {};

TEST_F(progress, oneLineForTheBatchWithLinesAboveItErasedAtTheEnd) {
  folder("in", 8);
  ASSERT_TRUE(emu->setLatency("parse", 150));
  ptyOptions o;
  o.cols = 100;
  auto r = runPty(here({"parse", "in", "jobid://no-such-job", "-j", "3", "--out-dir", "out"}, {}, o));
  ASSERT_TRUE(r.exitedWith(1)) << r.tty;
  auto frames = progressFrames(r.tty);
  ASSERT_FALSE(frames.empty()) << r.tty;
  EXPECT_THAT(frames.back(), testing::MatchesRegex(".* parse 9/9 · 8 done · 1 failed · 8 pages · .*")) << frames.back();
  // One line for the batch: no per-input spinner drew.
  for (const auto& f : frames) EXPECT_THAT(f, testing::MatchesRegex(".* parse [0-9]/9 · .*")) << f;

  auto rows = screenRows(r.tty, o.cols);
  // The lines written meanwhile are whole rows of their own.
  for (int i = 0; i < 8; ++i) {
    std::string written = "✔ wrote out/doc0" + std::to_string(i) + ".parse.md";
    EXPECT_TRUE(std::find(rows.begin(), rows.end(), written) != rows.end()) << written << "\n" << r.tty;
  }
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                          [](const std::string& row) { return row.starts_with("✖ jobid://no-such-job: "); }))
      << r.tty;
  // And the line itself is gone.
  EXPECT_FALSE(anyRowHas(rows, " parse 9/9")) << r.tty;
  EXPECT_EQ(rows.back(), "✖ 1 of 9 inputs failed");
}

TEST_F(progress, erasedOnInterrupt) {
  folder("in", 8);
  ASSERT_TRUE(emu->setLatency("parse", 400));
  ptyOptions o;
  o.cols = 100;
  o.signal = SIGINT;
  o.viaKeyboard = true;
  o.signalWhen = "doc01.parse.md";
  auto r = runPty(here({"parse", "in", "-j", "2", "--out-dir", "out"}, {}, o));
  ASSERT_TRUE(r.signalSent);
  EXPECT_TRUE(r.exitedWith(1)) << r.tty;
  auto rows = screenRows(r.tty, o.cols);
  ASSERT_FALSE(rows.empty());
  EXPECT_FALSE(anyRowHas(rows, " in flight")) << r.tty;
  EXPECT_THAT(rows.back(), testing::MatchesRegex(
                               "✖ interrupted: [0-7] of 8 inputs done; run again with --skip-done to finish the "
                               "rest"))
      << r.tty;
}

TEST_F(progress, notInAPipeNorWhenQuiet) {
  folder("in", 4);
  ASSERT_TRUE(emu->setLatency("parse", 150));
  auto piped = run(here({"parse", "in", "--out-dir", "out", "--color", "always"}));
  ASSERT_TRUE(piped.exitedWith(0)) << piped.err;
  EXPECT_THAT(piped.err, Not(HasSubstr("\x1b[2K")));
  EXPECT_THAT(piped.err, Not(HasSubstr("/4 · ")));

  ptyOptions o;
  auto quiet = runPty(here({"parse", "in", "--out-dir", "quiet", "-q"}, {}, o));
  ASSERT_TRUE(quiet.exitedWith(0)) << quiet.tty;
  EXPECT_EQ(quiet.tty, "");
}

}  // namespace
