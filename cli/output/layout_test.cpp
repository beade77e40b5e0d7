#include "output/layout.h"

#include <algorithm>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "scopedenv.h"

TEST(StripANSI, RemovesSequencesAndMendsBadBytes) {
  struct tc {
    std::string in, want;
  };
  const tc cases[] = {
      {"plain", "plain"},
      {"\x1b[1mab\x1b[0m and \x1b[36mcd\x1b[0m", "ab and cd"},
      {"\x1b[1m\x1b[2mhead\x1b[0m\x1b[0m", "head"},
      {"keep\x1b[3", "keep"},                   // unfinished sequence drops the rest
      {"✔ héllo 漢字", "✔ héllo 漢字"},          // multi-byte characters kept
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},        // a bad byte becomes U+FFFD
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut-short sequence: one per byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not a character
  };
  for (const tc& c : cases) EXPECT_EQ(stripANSI(c.in), c.want) << c.in;
}

TEST(TrimSpace, AsciiAndUnicodeSpaces) {
  EXPECT_EQ(trimSpace(" \t\r\n\v\fx y\n"), "x y");
  EXPECT_EQ(trimSpace("\xc2\xa0\xe3\x80\x80x\xe2\x80\x83"), "x");
  EXPECT_EQ(trimSpace("  "), "");
  EXPECT_EQ(trimSpace("\xffx\xff"), "\xffx\xff");
}

TEST(Pad, CountsVisibleCharacters) {
  style on{true};
  EXPECT_EQ(pad(on.bold("ab"), 4), "\x1b[1mab\x1b[0m  ");
  EXPECT_EQ(pad("ab", 4), "ab  ");
  EXPECT_EQ(pad("abcdef", 4), "abcdef");
  EXPECT_EQ(pad("✔é漢", 5), "✔é漢  ");  // wide characters count as one
  EXPECT_EQ(visibleWidth(on.cyan("✔ ok")), 4);
}

// Padding reaches the width it was asked for as visibleWidth counts it,
// even when the text ends inside an escape sequence (which would swallow
// the spaces).
TEST(Pad, AgreesWithVisibleWidth) {
  EXPECT_EQ(pad("ab\x1b", 5), "ab   ");
  EXPECT_EQ(pad("ab\x1b[1", 3), "ab ");
  EXPECT_EQ(pad("ab\x1b", 2), "ab\x1b");  // wide enough: unchanged
  for (std::string text : {"ab\x1b", "\x1b", "x\x1b[1mz\x1b[0", "\x1b[1mab\x1b[0m", "\xff\x1b\xe2\x9c", "é\x1b[m"}) {
    for (int width : {0, 1, 3, 8}) {
      std::string padded = pad(text, width);
      EXPECT_EQ(visibleWidth(padded), std::max(visibleWidth(text), width)) << testing::PrintToString(text) << width;
      EXPECT_TRUE(stripANSI(padded).starts_with(stripANSI(text))) << testing::PrintToString(text);
    }
  }
}

TEST(WrapText, LinesUnderWidthInBytes) {
  struct tc {
    std::string in;
    int width, indent;
    std::string want;
  };
  const tc cases[] = {
      {"aaa bbb ccc", 10, 2, "  aaa bbb\n  ccc"},
      {"aaa bbb ccc", 9, 2, "  aaa\n  bbb\n  ccc"},
      {"abcdefghijklmnop", 5, 2, "  abcdefghijklmnop"},
      {"short  aaaaaaaaaaaaaa b", 10, 0, "short\naaaaaaaaaaaaaa\nb"},
      {"  \t\n ", 10, 2, ""},
      {"", 10, 2, ""},
      {" a\tb\nc ", 80, 1, " a b c"},
      {"é é é", 5, 0, "é\né\né"},  // bytes, not characters: "é é" is 5 bytes
  };
  for (const tc& c : cases) EXPECT_EQ(wrapText(c.in, c.width, c.indent), c.want) << c.in << " / " << c.width;
}

TEST(TermWidth, FromColumns) {
  struct tc {
    const char* columns;
    int want;
  };
  const tc cases[] = {
      {nullptr, 100}, {"", 100},    {"120", 120}, {"41", 41},     {"40", 100},      {"30", 100},
      {"0", 100},     {"abc", 100}, {" 90", 90},  {"+90", 90},    {"90cols", 90},   {"-120", 100},
      {"99999999999999999999", 100},
  };
  for (const tc& c : cases) {
    scopedEnv v("COLUMNS", c.columns);
    EXPECT_EQ(termWidth(), c.want) << (c.columns ? c.columns : "(unset)");
  }
}

TEST(LiveWidth, ColumnsWinThenTheTerminalsSize) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = 50;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  {
    scopedEnv unset("COLUMNS", nullptr);
    EXPECT_EQ(liveWidth(slave), 50);
    EXPECT_EQ(liveWidth(pipeFds[1]), 80);  // no terminal to ask
  }
  {
    scopedEnv narrow("COLUMNS", "30");  // below what termWidth accepts, still the live width
    EXPECT_EQ(liveWidth(slave), 30);
  }
  {
    scopedEnv junk("COLUMNS", "wide");
    EXPECT_EQ(liveWidth(slave), 50);
  }
  ::close(master);
  ::close(slave);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(FitLine, CutsToOneRowKeepingColourCodes) {
  const std::string bold = "\x1b[1m", reset = "\x1b[0m";
  struct tc {
    std::string in;
    int width;
    std::string want;
  };
  const tc cases[] = {
      {"short", 10, "short"},
      {"123456789", 10, "123456789"},  // width - 1 columns fit whole
      {"1234567890", 10, "12345678…"},
      {"⠋ parse " + bold + "docs/a-very-long-name.pdf" + reset + " 3s", 20,
       "⠋ parse " + bold + "docs/a-ver…" + reset},
      {bold + "ab" + reset + " tail that is cut", 10, bold + "ab" + reset + " tail …"},  // cut after the reset
      {"日本語のファイル名", 10, "日本語の…"},  // two columns each
      {"ab日本", 5, "ab…"},                     // a wide character never straddles the cut
      {"a\nb\tc\x07" "d", 20, "a b cd"},
      {"abc", 1, "…"},
  };
  for (const auto& c : cases) {
    std::string got = fitLine(c.in, c.width);
    EXPECT_EQ(got, c.want) << c.in << " / " << c.width;
  }
}

TEST(Truncate, OneLineWithEllipsis) {
  struct tc {
    std::string in;
    int limit;
    std::string want;
  };
  const tc cases[] = {
      {"0123456789", 10, "0123456789"},
      {"0123456789", 5, "0123…"},
      {"01234\n6789", 10, "01234 6789"},
      {"01\n3456789", 5, "01 3…"},
      {"漢字漢字漢字", 3, "漢字…"},  // characters, not bytes
      {"abc", 1, "…"},
  };
  for (const tc& c : cases) EXPECT_EQ(truncate(c.in, c.limit), c.want) << c.in << " / " << c.limit;
}

TEST(Table, AlignsByVisibleWidth) {
  std::ostringstream plain;
  table(plain, style{false},
        {{"ID", "STATUS", "NOTE"}, {"j-1", "\x1b[32mCompleted\x1b[0m", ""}, {"job-22", "Failed", "x"}});
  EXPECT_EQ(plain.str(),
            "ID      STATUS     NOTE\n"
            "j-1     \x1b[32mCompleted\x1b[0m\n"
            "job-22  Failed     x\n");

  std::ostringstream coloured;
  table(coloured, style{true}, {{"ID", "", "NAME"}, {"1", "2", "3"}});
  EXPECT_EQ(coloured.str(),
            "\x1b[1m\x1b[2mID\x1b[0m\x1b[0m     \x1b[1m\x1b[2mNAME\x1b[0m\x1b[0m\n"
            "1   2  3\n");

  std::ostringstream headerOnly;
  table(headerOnly, style{false}, {{"A", "LONG"}});
  EXPECT_EQ(headerOnly.str(), "A  LONG\n");

  std::ostringstream none;
  table(none, style{true}, {});
  EXPECT_EQ(none.str(), "");
}
