#include "zelvora/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "zelvora/format.h"

namespace zelvora {

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point (or -1 when
// invalid) and its length.
std::pair<long, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || b >= 0xF8 || i + n > s.size()) return {-1, 1};
  long r = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; k++) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (c & 0x3F);
  }
  static constexpr long minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  if (r < minFor[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, n};
}

bool unicodeSpaceOrControl(long r) {
  if (r == 0x85 || r == 0xA0 || r == 0x1680 || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
      r == 0x3000 || r == 0xFEFF)
    return true;
  if (r >= 0x2000 && r <= 0x200A) return true;
  if (r >= 0x80 && r < 0xA0) return true;  // C1 controls
  return false;
}

// A value goes in quotes when it is empty or holds a space, "=", a quote,
// a control character or anything that is not printable text.
bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      i++;
      continue;
    }
    auto [r, n] = decodeRune(s, i);
    if (r < 0 || unicodeSpaceOrControl(r)) return true;
    i += n;
  }
  return false;
}

void appendValue(std::string& out, std::string_view v) {
  if (needsQuoting(v)) out += quote(v);
  else out += v;
}

std::string rfc3339Millis(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int frac = static_cast<int>(ms % 1000);
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    out += buf;
  }
  return out;
}

void writeStderr(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Logger::Logger(LogLevel min) : Logger(min, writeStderr) {}

Logger::Logger(LogLevel min, Sink sink) : min_(min), sink_(std::move(sink)), mu_(std::make_shared<std::mutex>()) {}

std::string Logger::format(std::chrono::system_clock::time_point t, LogLevel l, std::string_view msg,
                           const std::vector<LogAttr>& attrs) {
  std::string out = "time=" + rfc3339Millis(t);
  out += l == LogLevel::Debug ? " level=DEBUG" : " level=INFO";
  out += " msg=";
  appendValue(out, msg);
  for (const auto& [key, value] : attrs) {
    out += ' ';
    appendValue(out, key);
    out += '=';
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) appendValue(out, v);
          else if constexpr (std::is_same_v<T, std::int64_t>) out += std::to_string(v);
          else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) appendValue(out, formatDuration(v));
          else appendValue(out, v.message());
        },
        value);
  }
  return out;
}

void Logger::log(LogLevel l, std::string_view msg, const std::vector<LogAttr>& attrs) const {
  if (!enabled(l) || !sink_) return;
  std::string line = format(std::chrono::system_clock::now(), l, msg, attrs);
  line += '\n';
  std::lock_guard lock(*mu_);
  sink_(line);
}

std::shared_ptr<Logger> loggerFromEnv() {
  const char* v = std::getenv("ZELVORA_LOG");
  std::string s = v != nullptr ? v : "";
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s == "info") return std::make_shared<Logger>(LogLevel::Info);
  if (s == "debug") return std::make_shared<Logger>(LogLevel::Debug);
  return nullptr;
}

}  // namespace zelvora
