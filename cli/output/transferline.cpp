#include "output/transferline.h"

#include <fmt/format.h>

#include "zelvora/format.h"

using namespace std::chrono_literals;

std::string byteSize(std::int64_t n) {
  if (n < 1000) return fmt::format("{} B", n);
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double v = static_cast<double>(n);
  std::size_t u = 0;
  for (v /= 1000; v >= 999.95 && u + 1 < std::size(units); ++u) v /= 1000;
  // Gigabytes and up keep two decimals: a large upload moves slowly there.
  return u >= 2 ? fmt::format("{:.2f} {}", v, units[u]) : fmt::format("{:.1f} {}", v, units[u]);
}

std::string transferProgress(std::int64_t done, std::int64_t total, std::chrono::nanoseconds elapsed) {
  std::string s = byteSize(done) + " of " + byteSize(total);
  if (elapsed < 1s || done <= 0) return s;
  double seconds = std::chrono::duration<double>(elapsed).count();
  double rate = static_cast<double>(done) / seconds;
  s += " · " + byteSize(static_cast<std::int64_t>(rate)) + "/s";
  if (done < total) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(total - done) / rate));
    s += " · " + zelvora::formatDurationTrunc(left, 1s) + " left";
  }
  return s;
}
