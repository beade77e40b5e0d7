// Time: a point in time kept with its offset from UTC, read leniently from
// the service's JSON timestamps and written back as RFC 3339; and the HTTP
// date forms of a "Retry-After" header.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelvora/error.h"

namespace zelvora {

// An HTTP date in any of its three forms, tried in this order: IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form ("Sunday,
// 06-Nov-94 08:49:37 GMT", any zone letters, read as UTC) and the asctime
// form ("Sun Nov  6 08:49:37 1994", read as UTC). nullopt when none fits.
std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view text);

class Time {
 public:
  // The zero time: midnight UTC on 1 January of the year 1.
  Time() = default;

  // An instant given as seconds and nanoseconds since the Unix epoch, shown
  // at the given offset from UTC (in seconds, east positive).
  static Time fromUnix(std::int64_t seconds, std::int32_t nanos = 0, std::int32_t offsetSeconds = 0);
  static Time fromSys(std::chrono::sys_time<std::chrono::nanoseconds> tp, std::int32_t offsetSeconds = 0);
  // The current time in UTC.
  static Time now();

  // Strict RFC 3339: date, "T", time, optional fraction, and "Z" or an
  // offset such as +02:00.
  static Result<Time> parse(std::string_view text);

  // JSON reading: null or an empty (white-space only) string gives the zero
  // time; otherwise RFC 3339 with optional fraction and zone, or the same
  // without a zone read as UTC. Errors: "zelvora: Time: ...".
  static Result<Time> fromJSON(std::string_view json);
  // A JSON string holding String().
  std::string toJSON() const;

  // RFC 3339 with the fraction written only as far as needed (at most nine
  // digits) and "Z" for a zero offset: 2024-03-07T14:05:00.25+01:00.
  std::string String() const;
  // strftime-style formatting of the time as seen at its own offset, e.g.
  // format("%b %d %H:%M") gives "Mar 07 14:05".
  std::string format(const char* strftimeLayout) const;

  bool IsZero() const { return sec_ == kZeroSeconds && nsec_ == 0; }
  // The same instant at the local time zone's offset for that instant.
  Time Local() const;
  // The same instant at offset zero.
  Time UTC() const { return withOffset(0); }
  Time withOffset(std::int32_t offsetSeconds) const;

  std::int64_t Unix() const { return sec_; }
  std::int32_t Nanosecond() const { return nsec_; }
  std::int32_t Offset() const { return offset_; }
  // The instant as a system clock time point. Saturates outside the roughly
  // 584-year span a nanosecond time point can hold.
  std::chrono::sys_time<std::chrono::nanoseconds> sys() const;

  // Broken-down fields as seen at the time's own offset.
  int Year() const;
  int Month() const;  // 1..12
  int Day() const;    // 1..31
  int Hour() const;
  int Minute() const;
  int Second() const;

  // Comparison by instant; Equal ignores the offset, == does not.
  bool Equal(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  bool Before(const Time& o) const { return (*this <=> o) < 0; }
  bool After(const Time& o) const { return (*this <=> o) > 0; }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  bool operator==(const Time& o) const = default;

  // Seconds from the Unix epoch to 0001-01-01T00:00:00Z.
  static constexpr std::int64_t kZeroSeconds = -62135596800;

 private:
  std::int64_t sec_ = kZeroSeconds;  // seconds since the Unix epoch
  std::int32_t nsec_ = 0;            // 0..999999999
  std::int32_t offset_ = 0;          // seconds east of UTC
};

}  // namespace zelvora
