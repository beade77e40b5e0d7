#include "zelvora/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace std::chrono_literals;
using zelvora::formatDuration;
using zelvora::formatDurationTrunc;
using zelvora::formatJSONNumber;
using zelvora::parseDuration;
using zelvora::quote;

TEST(Quote, EscapesLikeTheReferenceQuoting) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"hello world", R"("hello world")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"héllo ✓ 日本", "\"héllo ✓ 日本\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},            // cut-off sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xc2\xa0", R"("\u00a0")"},        // no-break space is not printable
      {"\xc2\xad", R"("\u00ad")"},        // soft hyphen (format character)
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji kept
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(FormatDuration, CompactForm) {
  struct tc {
    std::chrono::nanoseconds d;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1µs"},
      {1500ns, "1.5µs"},
      {400ms, "400ms"},
      {2200us, "2.2ms"},
      {4200ms, "4.2s"},
      {1h + 2min + 3100ms, "1h2m3.1s"},
      {1h, "1h0m0s"},
      {61s, "1m1s"},
      {-2s, "-2s"},
      {-1500us, "-1.5ms"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want);
}

TEST(FormatDuration, TruncatesToUnitFirst) {
  EXPECT_EQ(formatDurationTrunc(4267ms, 100ms), "4.2s");
  EXPECT_EQ(formatDurationTrunc(4267ms, 1s), "4s");
  EXPECT_EQ(formatDurationTrunc(99ms, 100ms), "0s");
  EXPECT_EQ(formatDurationTrunc(-1750ms, 1s), "-1s");
  EXPECT_EQ(formatDurationTrunc(1750ms, 0ns), "1.75s");
}

TEST(ParseDuration, Accepts) {
  struct tc {
    std::string in;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"10s", 10s},
      {"+5m", 5min},
      {"-1.5h", -90min},
      {"2h45m", 2h + 45min},
      {"1.5µs", 1500ns},
      {"1us", 1us},
      {"1\xce\xbcs", 1us},
      {".5s", 500ms},
      {"1.s", 1s},
      {"300ms", 300ms},
      {"1h2m3.1s", 1h + 2min + 3100ms},
      {"9223372036854775807ns", std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808ns", std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min())},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseDuration, RefusesWithItsMessages) {
  struct tc {
    std::string in, want;
  } cases[] = {
      {"10", R"(missing unit in duration "10")"},
      {"x", R"(invalid duration "x")"},
      {"", R"(invalid duration "")"},
      {"-", R"(invalid duration "-")"},
      {".s", R"(invalid duration ".s")"},
      {"3d", R"(unknown unit "d" in duration "3d")"},
      {"1s2", R"(missing unit in duration "1s2")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(invalid duration "3000000h")"},
      {"5é", "unknown unit \"\\xc3\\xa9\" in duration \"5\\xc3\\xa9\""},
  };
  for (const auto& c : cases) {
    auto got = parseDuration(c.in);
    ASSERT_FALSE(got.has_value()) << c.in;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(FormatJSONNumber, IntegersExactAndDoublesShortest) {
  using nlohmann::json;
  struct tc {
    json v;
    std::string want;
  } cases[] = {
      {json(0), "0"},
      {json(-42), "-42"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(std::uint64_t(12345678901234567890ULL)), "12345678901234567890"},
      {json(9007199254740993LL), "9007199254740993"},
      {json(2.0), "2"},
      {json(0.5), "0.5"},
      {json(0.1), "0.1"},
      {json(-0.0), "-0"},
      {json(1e20), "100000000000000000000"},
      {json(1e21), "1e+21"},
      {json(1.5e300), "1.5e+300"},
      {json(1e-6), "0.000001"},
      {json(1e-7), "1e-7"},
      {json(1.5e-7), "1.5e-7"},
      {json(-2.5e-10), "-2.5e-10"},
      {json(1e-100), "1e-100"},
      {json(123456.789), "123456.789"},
      {json(9007199254740993.0), "9007199254740992"},
      // Beyond 2^53 the plain form keeps the shortest digits and pads with
      // zeros instead of spelling out the binary value.
      {json(999999999999999900000.0), "999999999999999900000"},
      {json(-1152921504606846976.0), "-1152921504606847000"},
      {json(123456789012345678.0), "123456789012345680"},
      {json(0.000123), "0.000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatJSONNumber(c.v), c.want) << c.want;
}
