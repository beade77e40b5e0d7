#include "output/ui.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include "output/layout.h"
#include "scopedenv.h"
#include "testterminal.h"

using namespace std::chrono_literals;

namespace {

const std::string erase = "\r\x1b[2K";

}  // namespace

TEST(Style, WrapAndNamedCodes) {
  style on{true}, off{false};
  EXPECT_EQ(on.wrap("31", "x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(on.wrap("31", ""), "");
  EXPECT_EQ(off.wrap("31", "x"), "x");
  const std::pair<std::string (style::*)(std::string_view) const, const char*> named[] = {
      {&style::bold, "1"},   {&style::dim, "2"},     {&style::under, "4"},
      {&style::red, "31"},   {&style::green, "32"},  {&style::yellow, "33"},
      {&style::blue, "34"},  {&style::magenta, "35"}, {&style::cyan, "36"},
  };
  for (auto [method, code] : named) {
    EXPECT_EQ((on.*method)("t"), std::string("\x1b[") + code + "mt\x1b[0m") << code;
    EXPECT_EQ((off.*method)("t"), "t") << code;
  }
}

TEST(IsTerminal, CharacterDevicesOnly) {
  pipePair p;
  ptyPair t;
  EXPECT_FALSE(isTerminal(p.w));
  EXPECT_TRUE(isTerminal(t.slave));
  EXPECT_FALSE(isTerminal(-1));
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);  // a regular file
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(isTerminal(fd));
  ::close(fd);
  EXPECT_FALSE(isTerminal(fd));  // closed
}

TEST(InitColor, ModesEnvironmentAndStreams) {
  struct tc {
    const char* mode;
    const char* noColor;
    const char* term;
    bool outTTY, errTTY;
    bool wantOut, wantErr;
  };
  const tc cases[] = {
      {"auto", nullptr, "xterm", true, true, true, true},
      {"auto", nullptr, "xterm", false, true, false, true},  // stdout piped, stderr a console
      {"auto", nullptr, "xterm", true, false, true, false},
      {"", nullptr, "xterm", true, true, true, true},
      {"yes", nullptr, "xterm", false, true, false, true},  // unknown word acts as auto
      {"auto", "1", "xterm", true, true, false, false},
      {"auto", "", "xterm", true, true, true, true},  // empty NO_COLOR does not count
      {"auto", nullptr, "dumb", true, true, false, false},
      {"auto", nullptr, nullptr, true, true, true, true},
      {"always", "1", "dumb", false, false, true, true},
      {"never", nullptr, "xterm", true, true, false, false},
  };
  for (const tc& c : cases) {
    terminal t{1, 2, c.outTTY, c.errTTY};
    t.colorOut.on = !c.wantOut;
    t.colorErr.on = !c.wantErr;
    scopedStreams s(t);
    scopedEnv nc("NO_COLOR", c.noColor);
    scopedEnv term("TERM", c.term);
    initColor(c.mode);
    EXPECT_EQ(streams().colorOut.on, c.wantOut) << "mode=" << c.mode << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
    EXPECT_EQ(streams().colorErr.on, c.wantErr) << "mode=" << c.mode << " NO_COLOR=" << (c.noColor ? c.noColor : "(unset)");
  }
}

// A console on fd with colour on standard error, not quiet.
static terminal colourConsole(int fd) {
  terminal t{fd, fd, true, true};
  t.colorErr.on = true;
  return t;
}

TEST(MessageLines, FormatsAndSwitches) {
  pipePair p;
  struct tc {
    bool color, quiet, verbose;
    std::string want;
  };
  const tc cases[] = {
      {false, false, false, "· s\n✔ ok\n! w\n"},
      {false, false, true, "· s\n✔ ok\n! w\n  d\n"},
      {false, true, false, "! w\n"},
      {false, true, true, "! w\n  d\n"},
      {true, false, true,
       "\x1b[2m·\x1b[0m s\n\x1b[32m✔\x1b[0m ok\n\x1b[33m!\x1b[0m w\n\x1b[2m  d\x1b[0m\n"},
  };
  for (const tc& c : cases) {
    terminal t{p.w, p.w, false, false};
    t.colorErr.on = c.color;
    t.quiet = c.quiet;
    t.verbose = c.verbose;
    scopedStreams s(t);
    status("s");
    success("ok");
    warn("w");
    debug("d");
    EXPECT_EQ(p.drain(), c.want) << c.color << c.quiet << c.verbose;
  }
}

TEST(Streams, BufferedOutKeepsOrderWithDirectWrites) {
  pipePair p;
  {
    scopedStreams s(terminal{p.w, p.w, false, false});
    out() << "a";
    writeOut("b");
    out() << "c" << std::flush;
    err() << "d";
    out() << "e";
  }  // restoring the streams flushes the buffered "e" to the pipe
  EXPECT_EQ(p.drain(), "abcde");
}

TEST(Spinner, NotLiveWritesStatusLines) {
  pipePair p;
  ptyPair t;
  struct tc {
    const char* name;
    terminal term;
    bool color, quiet;
    std::string want;
  };
  const tc cases[] = {
      // Piped stderr: one status line per message, no drawing.
      {"pipe", terminal{p.w, p.w, false, false}, true, false,
       "\x1b[2m·\x1b[0m uploading\n\x1b[2m·\x1b[0m waiting\n"},
      // A console with colour off (NO_COLOR): the same, plainly.
      {"no colour", terminal{p.w, p.w, false, true}, false, false, "· uploading\n· waiting\n"},
      // Quiet: nothing at all.
      {"quiet", terminal{p.w, p.w, false, true}, true, true, ""},
  };
  for (const tc& c : cases) {
    terminal t = c.term;
    t.colorErr.on = c.color;
    t.quiet = c.quiet;
    scopedStreams s(t);
    auto sp = startSpinner("uploading");
    EXPECT_FALSE(sp->live()) << c.name;
    sp->update("waiting");
    sp->finish();
    sp->finish();  // a second finish is harmless
    EXPECT_EQ(p.drain(), c.want) << c.name;
  }
}

TEST(Spinner, NoColorEnvironmentOnAConsoleGivesOneStatusLine) {
  ptyPair t;
  scopedStreams s(terminal{t.slave, t.slave, true, true});
  scopedEnv nc("NO_COLOR", "1");
  initColor("auto");
  {
    auto sp = startSpinner("parsing");
    EXPECT_FALSE(sp->live());
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(t.drain(), "· parsing\n");
}

TEST(Spinner, FinishedBeforeFirstTickOnlyErases) {
  ptyPair t;
  scopedStreams s(colourConsole(t.slave));
  auto sp = startSpinner("quick");
  ASSERT_TRUE(sp->live());
  sp->finish();
  EXPECT_EQ(t.drain(), erase);
}

TEST(Spinner, DrawsFramesMessageAndElapsedOnAConsole) {
  ptyPair t;
  scopedStreams s(colourConsole(t.slave));
  {
    auto sp = startSpinner("uploading a.pdf");
    ASSERT_TRUE(sp->live());
    std::this_thread::sleep_for(400ms);
    sp->update("waiting for job");
    std::this_thread::sleep_for(900ms);  // past one second of elapsed time
  }  // leaving the scope finishes the spinner
  std::string got = t.drain();

  // Every draw: erase, a cyan frame, the message and the dim elapsed time,
  // with no line end; the last write erases the line.
  ASSERT_GE(got.size(), erase.size());
  EXPECT_EQ(got.substr(got.size() - erase.size()), erase);
  std::regex drawRe("\r\x1b\\[2K\x1b\\[36m([^\x1b]+)\x1b\\[0m ([^\x1b]+) \x1b\\[2m([0-9]+s)\x1b\\[0m");
  std::vector<std::smatch> draws;
  for (auto it = std::sregex_iterator(got.begin(), got.end(), drawRe); it != std::sregex_iterator(); ++it) {
    draws.push_back(*it);
  }
  ASSERT_GE(draws.size(), 5u) << got;
  EXPECT_EQ(got.find('\n'), std::string::npos);

  // Frames advance one per tick from the first, wrapping after ten.
  for (std::size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(draws[i][1].str(), spinnerFrames[i % 10]) << "draw " << i;
  }
  EXPECT_EQ(draws.front()[2].str(), "uploading a.pdf");
  EXPECT_EQ(draws.front()[3].str(), "0s");
  EXPECT_EQ(draws.back()[2].str(), "waiting for job");
  EXPECT_EQ(draws.back()[3].str(), "1s");
  // The whole output is draws followed by the final erase.
  std::string rebuilt;
  for (const auto& d : draws) rebuilt += d.str();
  EXPECT_EQ(rebuilt + erase, got);
}

TEST(Spinner, SeveralLiveSpinnersFinishIndependently) {
  ptyPair t;
  scopedStreams s(colourConsole(t.slave));
  auto a = startSpinner("a");
  auto b = startSpinner("b");
  std::this_thread::sleep_for(200ms);
  a->finish();
  std::this_thread::sleep_for(200ms);
  b.reset();
  std::string got = t.drain();
  EXPECT_NE(got.find(" a \x1b[2m0s"), std::string::npos);
  EXPECT_NE(got.find(" b \x1b[2m0s"), std::string::npos);
  EXPECT_EQ(got.substr(got.size() - erase.size()), erase);
}

TEST(Spinner, ALineWiderThanTheTerminalIsCutSoARedrawCoversIt) {
  ptyPair t;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 30;
  ASSERT_EQ(::ioctl(t.slave, TIOCSWINSZ, &ws), 0);
  scopedEnv cols("COLUMNS", nullptr);
  scopedStreams s(colourConsole(t.slave));
  {
    auto sp = startSpinner("parse docs/a-rather-long-directory/with-a-long-file-name.pdf");
    std::this_thread::sleep_for(250ms);
  }
  std::string got = t.drain();
  std::size_t draws = 0;
  for (std::size_t at = got.find(erase); at != std::string::npos;) {
    std::size_t next = got.find(erase, at + erase.size());
    std::string frame = got.substr(at + erase.size(), next == std::string::npos ? std::string::npos : next - at - erase.size());
    if (!frame.empty()) {
      ++draws;
      EXPECT_LE(visibleWidth(frame), 29) << frame;
      EXPECT_NE(frame.find("…"), std::string::npos) << frame;
    }
    at = next;
  }
  EXPECT_GE(draws, 1u) << got;
}

// While a live line is shown, lines go to it and spinners stay silent.
TEST(LiveLine, TakesTheLinesAndSilencesSpinners) {
  struct recorder : liveLine {
    std::string got;
    void printAbove(std::string_view lines) override { got += lines; }
  } rec;
  ptyPair t;
  terminal term = colourConsole(t.slave);
  term.colorErr.on = false;
  term.verbose = true;
  scopedStreams s(term);
  showLiveLine(&rec);
  {
    auto sp = startSpinner("parse a.pdf");
    EXPECT_FALSE(sp->live());
    sp->update("waiting");
  }
  success("parse a.pdf 1s");
  debug("POST /parse {}");
  printErr("✖ b.pdf: refused\n");
  showLiveLine(nullptr);
  status("after");
  EXPECT_EQ(rec.got, "✔ parse a.pdf 1s\n  POST /parse {}\n✖ b.pdf: refused\n");
  EXPECT_EQ(t.drain(), "· after\n");
}

namespace {

TEST(terminalSafe, escapesControlCharactersButLineFeedsAndTabs) {
  EXPECT_EQ(terminalSafe("in/\x1b]0;pwned\x07.pdf"), "in/\\u001b]0;pwned\\u0007.pdf");
  EXPECT_EQ(terminalSafe("a\tb\nc\r\x7f"), "a\tb\nc\\u000d\\u007f");
  EXPECT_EQ(terminalSafe("\xc2\x9b" "2J ärger ñ 日本"), "\\u009b2J ärger ñ 日本");
  EXPECT_EQ(terminalSafe("plain"), "plain");
}

}  // namespace
