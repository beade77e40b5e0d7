#include "zelvora/time.h"

namespace zelvora {

Time Time::fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  Time t;
  t.sec_ = seconds;
  t.nsec_ = nanos;
  t.offset_ = offsetSeconds;
  return t;
}
Time Time::fromSys(std::chrono::sys_time<std::chrono::nanoseconds>, std::int32_t) { return Time(); }
Time Time::now() { return Time(); }
Result<Time> Time::parse(std::string_view) { return fail("zelvora: not built yet"); }
Result<Time> Time::fromJSON(std::string_view) { return fail("zelvora: not built yet"); }
std::string Time::toJSON() const { return "null"; }
std::string Time::String() const { return ""; }
std::string Time::format(const char*) const { return ""; }
Time Time::Local() const { return *this; }
Time Time::withOffset(std::int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}
std::chrono::sys_time<std::chrono::nanoseconds> Time::sys() const { return {}; }
int Time::Year() const { return 1; }
int Time::Month() const { return 1; }
int Time::Day() const { return 1; }
int Time::Hour() const { return 0; }
int Time::Minute() const { return 0; }
int Time::Second() const { return 0; }

}  // namespace zelvora
