#include "zelvora/time.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "jsontext.h"
#include "zelvora/format.h"
#include "zelvora/utf8.h"

namespace zelvora {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int year, month, day, hour, minute, second, weekday, yearday;
};

Civil civil(std::int64_t sec, std::int32_t offset) {
  std::int64_t local = sec + offset;
  std::int64_t d = floorDiv(local, kSecondsPerDay);
  std::int64_t rem = local - d * kSecondsPerDay;
  sys_days sd{days(d)};
  year_month_day ymd{sd};
  Civil c{};
  c.year = int(ymd.year());
  c.month = int(unsigned(ymd.month()));
  c.day = int(unsigned(ymd.day()));
  c.hour = int(rem / 3600);
  c.minute = int(rem / 60 % 60);
  c.second = int(rem % 60);
  c.weekday = int(std::chrono::weekday(sd).c_encoding());
  sys_days jan1{std::chrono::year(c.year) / std::chrono::January / 1};
  c.yearday = int((sd - jan1).count());
  return c;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  out = v;
  return true;
}

// RFC 3339 date and time with an optional fraction; the zone ("Z" or
// +hh:mm / -hh:mm) is required unless zoneOptional, and absent means UTC.
std::optional<Time> parseRFC3339(std::string_view s, bool zoneOptional) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)), std::chrono::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    int scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;  // digits beyond the ninth are dropped
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int32_t offset = 0;
  if (i == s.size()) {
    if (!zoneOptional) return std::nullopt;
  } else if (s[i] == 'Z' && i + 1 == s.size()) {
    offset = 0;
  } else if ((s[i] == '+' || s[i] == '-') && i + 6 == s.size() && s[i + 3] == ':') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::int64_t localSec = std::int64_t(sys_days(ymd).time_since_epoch().count()) * kSecondsPerDay +
                          h * 3600 + mi * 60 + se;
  return Time::fromUnix(localSec - offset, nanos, offset);
}

constexpr std::string_view shortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view longDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::string_view monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Consumes the first of names that s starts with; its index, or -1.
template <std::size_t N>
int takeName(std::string_view& s, const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; i++) {
    if (s.starts_with(names[i])) {
      s.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool takeByte(std::string_view& s, char c) {
  if (!s.starts_with(c)) return false;
  s.remove_prefix(1);
  return true;
}

// Consumes exactly n digits.
bool takeDigits(std::string_view& s, std::size_t n, int& out) {
  if (!digits(s, 0, n, out)) return false;
  s.remove_prefix(n);
  return true;
}

// Reads the whole of s as the date layout, whose fields are those of
// strftime: %a and %A the short and full day name, %d a two-digit day, %e a
// day of one or two digits after an optional padding space, %b the month
// name, %Y a four-digit year, %y a two-digit one (69 to 99 in the 1900s),
// %T hh:mm:ss and %Z a zone of three or more letters, read as UTC. Every
// other layout byte stands for itself.
std::optional<std::chrono::sys_seconds> parseDateLayout(std::string_view s, std::string_view layout) {
  int y = 0, mon = 0, d = 0, h = 0, mi = 0, se = 0;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i] != '%' || i + 1 == layout.size()) {
      if (!takeByte(s, layout[i])) return std::nullopt;
      continue;
    }
    bool ok = true;
    switch (layout[++i]) {
      case 'a': ok = takeName(s, shortDays) >= 0; break;
      case 'A': ok = takeName(s, longDays) >= 0; break;
      case 'b': mon = takeName(s, monthNames) + 1; ok = mon > 0; break;
      case 'd': ok = takeDigits(s, 2, d); break;
      case 'e':
        if (s.starts_with(' ')) s.remove_prefix(1);
        ok = takeDigits(s, s.size() >= 2 && s[1] >= '0' && s[1] <= '9' ? 2 : 1, d);
        break;
      case 'Y': ok = takeDigits(s, 4, y); break;
      case 'y':
        ok = takeDigits(s, 2, y);
        y += y >= 69 ? 1900 : 2000;
        break;
      case 'T':
        ok = takeDigits(s, 2, h) && takeByte(s, ':') && takeDigits(s, 2, mi) && takeByte(s, ':') &&
             takeDigits(s, 2, se);
        break;
      case 'Z':
        ok = s.size() >= 3 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
             });
        s = {};
        break;
      default: return std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mon)), std::chrono::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
  return sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se);
}

// Unicode white space at either end removed.
std::string_view trimUnicodeSpace(std::string_view s) {
  auto isWS = [](char32_t r) {
    return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
           (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
           r == 0x3000;
  };
  std::size_t b = 0;
  while (b < s.size()) {
    auto d = utf8::decode(s, b);
    if (!isWS(d.rune)) break;
    b += d.size;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last character.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && e - k < 4) --k;
    auto d = utf8::decode(s, k);
    if (k + d.size != e || !isWS(d.rune)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

void appendPadded(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string d = std::to_string(v);
  if (int(d.size()) < width) out.append(width - d.size(), '0');
  out += d;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parseHTTPDate(std::string_view text) {
  for (std::string_view layout : {"%a, %d %b %Y %T GMT", "%A, %d-%b-%y %T %Z", "%a %b %e %T %Y"}) {
    if (auto t = parseDateLayout(text, layout)) return t;
  }
  return std::nullopt;
}

Time Time::fromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offsetSeconds) {
  // Normalise nanoseconds into 0..999999999.
  seconds += floorDiv(nanos, 1000000000);
  nanos = std::int32_t(nanos - floorDiv(nanos, 1000000000) * 1000000000);
  Time t;
  t.sec_ = seconds;
  t.nsec_ = nanos;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::fromSys(std::chrono::sys_time<std::chrono::nanoseconds> tp, std::int32_t offsetSeconds) {
  std::int64_t ns = tp.time_since_epoch().count();
  std::int64_t s = floorDiv(ns, 1000000000);
  return fromUnix(s, std::int32_t(ns - s * 1000000000), offsetSeconds);
}

Time Time::now() { return fromSys(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())); }

Result<Time> Time::parse(std::string_view text) {
  if (auto t = parseRFC3339(text, false)) return *t;
  return fail("zelvora: Time: cannot parse " + quote(text));
}

Result<Time> Time::fromJSON(std::string_view json) {
  if (json == "null") return Time();
  if (auto st = codec::validate(json); !st) return fail(Error::wrap("zelvora: Time", st.error()));
  std::string_view v = codec::trimJSONSpace(json);
  if (v[0] != '"') {
    codec::Ctx ctx;
    return fail(Error::wrap("zelvora: Time", codec::typeError(ctx, codec::kindName(v), "string")));
  }
  std::string text = codec::unquote(v);
  std::string_view trimmed = trimUnicodeSpace(text);
  if (trimmed.empty()) return Time();
  if (auto t = parseRFC3339(trimmed, true)) return *t;
  return fail("zelvora: Time: cannot parse " + quote(trimmed));
}

std::string Time::toJSON() const { return "\"" + String() + "\""; }

std::string Time::String() const {
  Civil c = civil(sec_, offset_);
  std::string out;
  out.reserve(35);
  appendPadded(out, c.year, 4);
  out += '-';
  appendPadded(out, c.month, 2);
  out += '-';
  appendPadded(out, c.day, 2);
  out += 'T';
  appendPadded(out, c.hour, 2);
  out += ':';
  appendPadded(out, c.minute, 2);
  out += ':';
  appendPadded(out, c.second, 2);
  if (nsec_ != 0) {
    std::string frac;
    appendPadded(frac, nsec_, 9);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    int m = std::abs(offset_) / 60;  // seconds of an offset are not shown
    out += offset_ < 0 ? '-' : '+';
    appendPadded(out, m / 60, 2);
    out += ':';
    appendPadded(out, m % 60, 2);
  }
  return out;
}

std::string Time::format(const char* strftimeLayout) const {
  Civil c = civil(sec_, offset_);
  std::tm tm{};
  tm.tm_year = c.year - 1900;
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_wday = c.weekday;
  tm.tm_yday = c.yearday;
  tm.tm_isdst = 0;
  tm.tm_gmtoff = offset_;
  tm.tm_zone = offset_ == 0 ? "UTC" : "";
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, strftimeLayout, &tm);
  return std::string(buf, n);
}

Time Time::Local() const {
  std::tm tm{};
  std::time_t t = static_cast<std::time_t>(sec_);
  if (localtime_r(&t, &tm) == nullptr) return *this;
  return withOffset(static_cast<std::int32_t>(tm.tm_gmtoff));
}

Time Time::withOffset(std::int32_t offsetSeconds) const {
  Time t = *this;
  t.offset_ = offsetSeconds;
  return t;
}

std::chrono::sys_time<std::chrono::nanoseconds> Time::sys() const {
  constexpr std::int64_t maxSec = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  using tp = std::chrono::sys_time<std::chrono::nanoseconds>;
  if (sec_ > maxSec) return tp::max();
  if (sec_ < -maxSec) return tp::min();
  return tp(std::chrono::nanoseconds(sec_ * 1000000000 + nsec_));
}

int Time::Year() const { return civil(sec_, offset_).year; }
int Time::Month() const { return civil(sec_, offset_).month; }
int Time::Day() const { return civil(sec_, offset_).day; }
int Time::Hour() const { return civil(sec_, offset_).hour; }
int Time::Minute() const { return civil(sec_, offset_).minute; }
int Time::Second() const { return civil(sec_, offset_).second; }

}  // namespace zelvora
