#include "output/tablefit.h"

#include <algorithm>
#include <string_view>

#include "output/layout.h"

bool fitTable(std::vector<std::vector<std::string>>& rows, int width, const std::vector<std::size_t>& keep,
              int minColumn) {
  if (rows.empty()) return true;
  const std::size_t cols = rows.front().size();
  std::vector<int> widths(cols, 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < cols && c < row.size(); ++c) widths[c] = std::max(widths[c], visibleWidth(row[c]));
  }
  auto total = [&] {
    int sum = 2 * static_cast<int>(cols > 0 ? cols - 1 : 0);
    for (int w : widths) sum += w;
    return sum;
  };
  // Narrows the widest of the columns that may give way until the table fits
  // or all of them are at the minimum.
  auto narrow = [&](const std::vector<bool>& may) {
    while (total() > width) {
      std::size_t widest = cols;
      for (std::size_t c = 0; c < cols; ++c) {
        if (may[c] && (widest == cols || widths[c] > widths[widest])) widest = c;
      }
      if (widest == cols || widths[widest] <= minColumn) return;
      int next = 0;
      for (std::size_t c = 0; c < cols; ++c) {
        if (may[c] && widths[c] < widths[widest]) next = std::max(next, widths[c]);
      }
      widths[widest] = std::max({minColumn, next, widths[widest] - (total() - width)});
    }
  };
  std::vector<bool> may(cols, true);
  for (std::size_t c : keep) {
    if (c < cols) may[c] = false;
  }
  narrow(may);
  for (auto& row : rows) {
    for (std::size_t c = 0; c < cols && c < row.size(); ++c) {
      if (visibleWidth(row[c]) > widths[c]) row[c] = truncate(stripANSI(row[c]), widths[c]);
    }
  }
  return total() <= width;
}
