#include "output/tablefit.h"

#include <gtest/gtest.h>

#include "output/layout.h"
#include "scopedenv.h"

namespace {

using rowsT = std::vector<std::vector<std::string>>;

int tableWidth(const rowsT& rows) {
  int widest = 0;
  std::vector<int> widths(rows.front().size(), 0);
  for (const auto& r : rows)
    for (std::size_t c = 0; c < r.size(); ++c) widths[c] = std::max(widths[c], visibleWidth(r[c]));
  for (int w : widths) widest += w;
  return widest + 2 * static_cast<int>(widths.size() - 1);
}

TEST(fitTable, widestColumnGivesWayFirst) {
  rowsT rows{{"job", "document", "status"},
             {"jobid://a1", "reports/2026/annual-report-final-version.pdf", "\x1b[32mCompleted\x1b[0m"},
             {"jobid://b2", "a.pdf", "Failed"}};
  rowsT fits = rows;
  EXPECT_TRUE(fitTable(fits, 200));
  EXPECT_EQ(fits, rows);  // nothing to do

  EXPECT_TRUE(fitTable(rows, 40));
  EXPECT_LE(tableWidth(rows), 40);
  EXPECT_EQ(rows[1][0], "jobid://a1");  // narrower columns keep their cells
  EXPECT_EQ(rows[1][2], "\x1b[32mCompleted\x1b[0m");
  EXPECT_EQ(rows[1][1], "reports/2026/ann…");
  EXPECT_EQ(rows[2][1], "a.pdf");
}

TEST(fitTable, narrowsEveryColumnWhenOneIsNotEnoughAndStopsAtTheMinimum) {
  rowsT rows{{"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cc"}};
  fitTable(rows, 20);
  EXPECT_LE(tableWidth(rows), 20);
  EXPECT_EQ(rows[0][2], "cc");

  rowsT tiny{{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}};
  EXPECT_FALSE(fitTable(tiny, 5, {}, 6));
  EXPECT_EQ(tiny[0][0], "aaaaa…");
  EXPECT_EQ(tiny[0][1], "bbbbb…");
}

TEST(fitTable, keptColumnsNeverGiveWay) {
  rowsT rows{{"jobid://0123456789abcdef0123", "document-name-long", "type"}};
  EXPECT_TRUE(fitTable(rows, 44, {0}));
  EXPECT_EQ(rows[0][0], "jobid://0123456789abcdef0123");
  EXPECT_EQ(rows[0][1], "documen…");
  rowsT narrow{{"jobid://0123456789abcdef0123", "document-name-long", "type"}};
  EXPECT_FALSE(fitTable(narrow, 24, {0}));
  EXPECT_EQ(narrow[0][0], "jobid://0123456789abcdef0123");
  EXPECT_EQ(narrow[0][1], "docum…");
}

TEST(liveWidth, columnsFirst) {
  scopedEnv env("COLUMNS", "57");
  EXPECT_EQ(liveWidth(-1), 57);
  scopedEnv bad("COLUMNS", "wide");
  EXPECT_EQ(liveWidth(-1), 80);  // no terminal on fd -1
}

}  // namespace
