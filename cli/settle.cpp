#include "settle.h"

#include <fmt/format.h>

#include "zelvora/format.h"

using namespace std::chrono_literals;

std::string_view statusName(settleStatus s) {
  switch (s) {
    case settleStatus::ok:
      return "ok";
    case settleStatus::failed:
      return "failed";
    case settleStatus::skipped:
      return "skipped";
  }
  return "";
}

zelvora::Status batchTotals::settled(const settledInput& s) {
  switch (s.status) {
    case settleStatus::ok:
      ok++;
      break;
    case settleStatus::failed:
      failed++;
      if (s.interrupted) interrupted++;
      break;
    case settleStatus::skipped:
      skipped++;
      break;
  }
  pages += s.pages;
  credits += s.credits;
  return {};
}

std::string batchTotals::summary(std::chrono::nanoseconds wall) const {
  return fmt::format("{} ok · {} failed · {} skipped · {} pages · {:.1f} credits · {}", ok, failed, skipped, pages,
                     credits, zelvora::formatDurationTrunc(wall, 100ms));
}
