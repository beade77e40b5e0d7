#include "output/progressline.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "output/layout.h"
#include "scopedenv.h"
#include "testterminal.h"

namespace {

using namespace std::chrono_literals;

const std::string erase = "\r\x1b[2K";

TEST(progressText, countsPagesCreditsAndTheTimeLeft) {
  style off{false};
  progressState s{.verb = "parse", .total = 2000};
  EXPECT_EQ(progressText(s, 0, 0s, off), "⠋ parse 0/2,000 · 0 done · 0s");

  s.done = 130;
  s.failed = 5;
  s.skipped = 2;
  s.inFlight = 4;
  s.pages = 2600;
  s.credits = 312.46;
  s.anyCredits = true;
  // 135 answered in 27 s: 5 s for every 25, and 1,863 inputs left.
  EXPECT_EQ(progressText(s, 11, 27s, off),
            "⠙ parse 137/2,000 · 130 done · 5 failed · 2 skipped · 4 in flight · 2600 pages · 312.5 credits · 27s · "
            "~6m12s left");
  // The recent pace: 31 answers in the last 3 s, 1,863 inputs left.
  progressState recent = s;
  recent.windowStart = 24s;
  recent.windowCount = 31;
  EXPECT_EQ(progressText(recent, 11, 27s, off),
            "⠙ parse 137/2,000 · 130 done · 5 failed · 2 skipped · 4 in flight · 2600 pages · 312.5 credits · 27s · "
            "~3m0s left");
  // Short of width, the other parts give way first and the time left stays.
  EXPECT_EQ(progressText(s, 11, 27s, off, 60), "⠙ parse 137/2,000 · 130 done · 5 failed · 27s · ~6m12s left");
  EXPECT_EQ(progressText(s, 11, 27s, off, 80),
            "⠙ parse 137/2,000 · 130 done · 5 failed · 2 skipped · 27s · ~6m12s left");

  // Inputs not counted (a list taken as it comes): the count alone, and no
  // estimate.
  progressState uncounted = s;
  uncounted.total.reset();
  EXPECT_EQ(progressText(uncounted, 11, 27s, off),
            "⠙ parse 137 · 130 done · 5 failed · 2 skipped · 4 in flight · 2600 pages · 312.5 credits · 27s");

  // All ended: no estimate.
  progressState all{.verb = "extract", .total = 3, .done = 3};
  EXPECT_EQ(progressText(all, 2, 1500ms, off), "⠹ extract 3/3 · 3 done · 1s");

  style on{true};
  progressState f{.verb = "parse", .total = 2, .failed = 1, .inFlight = 1};
  EXPECT_EQ(progressText(f, 0, 2s, on),
            "\x1b[36m⠋\x1b[0m parse 1/2 · 0 done · \x1b[31m1 failed\x1b[0m · 1 in flight · \x1b[2m2s · ~2s left\x1b[0m");

  EXPECT_EQ(groupDigits(0), "0");
  EXPECT_EQ(groupDigits(999), "999");
  EXPECT_EQ(groupDigits(1234567), "1,234,567");
}

// With a budget limit, what was spent shows against it from the start and
// gives way last.
TEST(progressText, spentAgainstTheLimit) {
  style off{false};
  progressState s{.verb = "parse", .total = 10, .maxCredits = 30};
  EXPECT_EQ(progressText(s, 0, 0s, off), "⠋ parse 0/10 · 0 done · 0/30 credits · 0s");
  s.done = 7;
  s.pages = 21;
  s.credits = 21;
  s.anyCredits = true;
  s.maxPages = 100;
  EXPECT_EQ(progressText(s, 0, 7s, off), "⠋ parse 7/10 · 7 done · 21/100 pages · 21/30 credits · 7s · ~3s left");
  EXPECT_EQ(progressText(s, 0, 7s, off, 62), "⠋ parse 7/10 · 21/100 pages · 21/30 credits · 7s · ~3s left");
  EXPECT_EQ(budgetText(10.25, 12.5, true), "10.25/12.5 credits");
}

// The frames of a live line in what the terminal got: the text after each
// erase that is not followed by a line end.
std::vector<std::string> frames(const std::string& got) {
  std::vector<std::string> out;
  for (std::size_t at = got.find(erase); at != std::string::npos;) {
    std::size_t next = got.find(erase, at + erase.size());
    std::string piece = got.substr(at + erase.size(), next == std::string::npos ? std::string::npos : next - at - erase.size());
    if (!piece.empty() && piece.find('\n') == std::string::npos) out.push_back(piece);
    at = next;
  }
  return out;
}

TEST(progressLine, linesGoAboveItAndItIsErasedAtTheEnd) {
  ptyPair t(200);
  terminal term{t.slave, t.slave, true, true};
  term.colorErr.on = true;
  scopedEnv cols("COLUMNS", nullptr);
  scopedStreams s(term);
  auto began = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration shownFor{};
  {
    progressLine pl("parse", 4);
    ASSERT_TRUE(pl.shown());
    pl.setInFlight(2);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        for (int k = 0; k < 5; ++k) {
          success(fmt::format("parse w{}-{}.pdf 1 pages", w, k));
          std::this_thread::sleep_for(30ms);
        }
      });
    }
    for (auto& w : workers) w.join();
    pl.ended(progressLine::outcome::done, 3, 1.5);
    pl.ended(progressLine::outcome::failed);
    printErr("✖ b.pdf: refused\n");
    pl.ended(progressLine::outcome::skipped);
    pl.setInFlight(1);
    std::this_thread::sleep_for(250ms);
    shownFor = std::chrono::steady_clock::now() - began;
  }
  success("after");
  std::string got = t.drain();

  // Every line whole, after an erase of the live line.
  for (int w = 0; w < 4; ++w)
    for (int k = 0; k < 5; ++k)
      EXPECT_NE(got.find(erase + fmt::format("\x1b[32m✔\x1b[0m parse w{}-{}.pdf 1 pages\n", w, k)), std::string::npos);
  EXPECT_NE(got.find(erase + "✖ b.pdf: refused\n"), std::string::npos);
  // Erased when finished, before anything written afterwards.
  EXPECT_TRUE(got.ends_with(erase + "\x1b[32m✔\x1b[0m after\n")) << got;

  auto fs = frames(got);
  ASSERT_FALSE(fs.empty()) << got;
  // At most ten drawings a second (and one each for the start and the
  // final counts).
  auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(shownFor).count() / 100;
  EXPECT_LE(static_cast<long>(fs.size()), tenths + 3) << got;
  std::regex last(R"(^[^ ]+ parse 3/4 · 1 done · 1 failed · 1 skipped · 1 in flight · 3 pages · 1\.5 credits · \d+s · ~\d+s left$)");
  EXPECT_TRUE(std::regex_match(stripANSI(fs.back()), last)) << stripANSI(fs.back());
}

TEST(progressLine, notShownInAPipeQuietOrWithoutColour) {
  ptyPair t(200);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  struct tc {
    const char* name;
    terminal term;
    bool color, quiet;
    std::string want;
  };
  const tc cases[] = {
      {"pipe", terminal{fds[1], fds[1], false, false}, true, false, "\x1b[2m·\x1b[0m parse a.pdf\n"},
      {"no colour", terminal{t.slave, t.slave, true, true}, false, false, "· parse a.pdf\n"},
      {"quiet", terminal{t.slave, t.slave, true, true}, true, true, ""},
  };
  for (const auto& c : cases) {
    terminal term = c.term;
    term.colorErr.on = c.color;
    term.quiet = c.quiet;
    scopedStreams s(term);
    {
      progressLine pl("parse", 2);
      EXPECT_FALSE(pl.shown()) << c.name;
      pl.ended(progressLine::outcome::done);
      auto sp = startSpinner("parse a.pdf");  // the status line stays as it was
      std::this_thread::sleep_for(150ms);
    }
    std::string got = t.drain();
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, c.want) << c.name;
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
