#include "zelvora/time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using zelvora::Time;

TEST(Time, ReadsJSONLeniently) {
  struct tc {
    std::string in;
    std::string want;  // String() of the result
  };
  for (const tc& c : {
           tc{"null", "0001-01-01T00:00:00Z"},
           tc{R"("")", "0001-01-01T00:00:00Z"},
           tc{"\" \\t\\u00a0\"", "0001-01-01T00:00:00Z"},
           tc{R"("2024-03-07T14:05:00Z")", "2024-03-07T14:05:00Z"},
           tc{R"("2024-03-07T14:05:00+02:00")", "2024-03-07T14:05:00+02:00"},
           tc{R"("2024-03-07T14:05:00.5-07:30")", "2024-03-07T14:05:00.5-07:30"},
           tc{R"("2024-03-07T14:05:00+00:00")", "2024-03-07T14:05:00Z"},
           // No zone: read as UTC, written with "Z".
           tc{R"("2024-03-07T14:05:00.123456")", "2024-03-07T14:05:00.123456Z"},
           tc{R"(" 2024-03-07T14:05:00 ")", "2024-03-07T14:05:00Z"},
           // Digits beyond nanoseconds are dropped.
           tc{R"("2024-02-29T23:59:59.1234567891Z")", "2024-02-29T23:59:59.123456789Z"},
           tc{R"("0001-01-01T00:00:00Z")", "0001-01-01T00:00:00Z"},
           tc{R"("9999-12-31T23:59:59.999999999Z")", "9999-12-31T23:59:59.999999999Z"},
       }) {
    auto t = Time::fromJSON(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message();
    EXPECT_EQ(t->String(), c.want) << c.in;
    EXPECT_EQ(t->toJSON(), "\"" + c.want + "\"");
  }
  EXPECT_TRUE(Time::fromJSON("null")->IsZero());
  EXPECT_TRUE(Time::fromJSON(R"("")")->IsZero());
  auto micro = Time::fromJSON(R"("2024-03-07T14:05:00.123456")");
  EXPECT_EQ(micro->Offset(), 0);
  EXPECT_EQ(micro->Nanosecond(), 123456000);
}

TEST(Time, RejectsWhatItCannotRead) {
  struct tc {
    std::string in, want;
  };
  for (const tc& c : {
           tc{R"("05/01/2024")", R"(zelvora: Time: cannot parse "05/01/2024")"},
           tc{R"("2024-02-30T00:00:00Z")", R"(zelvora: Time: cannot parse "2024-02-30T00:00:00Z")"},
           tc{R"("2024-01-01T24:00:00Z")", R"(zelvora: Time: cannot parse "2024-01-01T24:00:00Z")"},
           tc{R"("2024-01-01T00:00:60Z")", R"(zelvora: Time: cannot parse "2024-01-01T00:00:60Z")"},
           tc{R"("2024-01-01 00:00:00Z")", R"(zelvora: Time: cannot parse "2024-01-01 00:00:00Z")"},
           tc{R"("2024-01-01T00:00:00.Z")", R"(zelvora: Time: cannot parse "2024-01-01T00:00:00.Z")"},
           tc{R"("2024-01-01T00:00:00+0200")", R"(zelvora: Time: cannot parse "2024-01-01T00:00:00+0200")"},
           tc{R"("2024-01-01")", R"(zelvora: Time: cannot parse "2024-01-01")"},
           tc{R"("\ttab\n")", R"(zelvora: Time: cannot parse "tab")"},
           tc{"1709820300", "zelvora: Time: cannot read JSON number into a value of type string"},
           tc{"{}", "zelvora: Time: cannot read JSON object into a value of type string"},
           tc{R"("2024)", "zelvora: Time: unexpected end of JSON input"},
       }) {
    auto t = Time::fromJSON(c.in);
    ASSERT_FALSE(t.has_value()) << c.in;
    EXPECT_EQ(t.error().message(), c.want);
  }
  // The text form is strict: a zone is required.
  EXPECT_FALSE(Time::parse("2024-03-07T14:05:00").has_value());
  ASSERT_TRUE(Time::parse("2024-03-07T14:05:00.25+01:00").has_value());
  EXPECT_EQ(Time::parse("2024-03-07T14:05:00.25+01:00")->String(), "2024-03-07T14:05:00.25+01:00");
}

TEST(Time, InstantsOffsetsAndFields) {
  auto a = *Time::parse("2024-03-07T14:05:00+02:00");
  auto b = *Time::parse("2024-03-07T12:05:00Z");
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a == b);  // same instant, different offset
  EXPECT_EQ(a.Unix(), 1709813100);
  EXPECT_EQ(a.UTC().String(), "2024-03-07T12:05:00Z");
  EXPECT_EQ(a.Hour(), 14);
  EXPECT_EQ(a.format("%b %d %H:%M"), "Mar 07 14:05");
  EXPECT_EQ(b.format("%a %Y-%m-%d %j"), "Thu 2024-03-07 067");

  auto later = *Time::parse("2024-03-07T12:05:00.000000001Z");
  EXPECT_TRUE(b.Before(later));
  EXPECT_TRUE(later.After(a));
  EXPECT_LT(a, later);

  EXPECT_TRUE(Time().IsZero());
  EXPECT_EQ(Time().String(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time().Year(), 1);

  // Local keeps the instant.
  auto local = a.Local();
  EXPECT_TRUE(local.Equal(a));

  auto sys = std::chrono::sys_days(std::chrono::year(2024) / 3 / 7) + std::chrono::hours(12) + std::chrono::minutes(5);
  EXPECT_EQ(a.sys(), sys);
  EXPECT_TRUE(Time::fromSys(sys).Equal(a));
  EXPECT_EQ(Time::fromUnix(-1, 500000000).String(), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(Time::fromUnix(0, -1).String(), "1969-12-31T23:59:59.999999999Z");
}

TEST(HTTPDate, ThreeFormsAndTheirEdges) {
  using namespace std::chrono;
  const sys_seconds nov6 = sys_days(year{1994} / November / 6) + hours(8) + minutes(49) + seconds(37);
  struct tc {
    const char* in;
    std::optional<sys_seconds> want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
      {"Sunday, 06-Nov-94 08:49:37 PST", nov6},  // any zone letters, read as UTC
      {"Thursday, 01-Jan-70 00:00:00 GMT", sys_seconds{}},
      {"Sun Nov  6 08:49:37 1994", nov6},
      {"Sun Nov 6 08:49:37 1994", nov6},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 Z", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zelvora::parseHTTPDate(c.in), c.want) << c.in;
}
