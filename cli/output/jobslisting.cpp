#include "output/jobslisting.h"

#include <sstream>

#include "output/layout.h"
#include "output/tablefit.h"

namespace {

using tableRows = std::vector<std::vector<std::string>>;

tableRows baseRows(const std::vector<jobRow>& jobs) {
  tableRows rows{{"job", "type", "status", "pages", "took", "created"}};
  for (const auto& j : jobs) rows.push_back({j.handle, j.type, j.status, j.pages, j.took, j.created});
  return rows;
}

// The rows with the document column second.
tableRows withDocuments(const tableRows& base, const std::vector<jobRow>& jobs) {
  tableRows rows = base;
  rows[0].insert(rows[0].begin() + 1, "document");
  for (std::size_t i = 0; i < jobs.size(); ++i) rows[i + 1].insert(rows[i + 1].begin() + 1, jobs[i].document);
  return rows;
}

// The width of rows laid out by table(): the columns and two spaces
// between them.
int tableWidth(const tableRows& rows) {
  if (rows.empty()) return 0;
  std::vector<int> widths(rows.front().size(), 0);
  for (const auto& r : rows) {
    for (std::size_t c = 0; c < r.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], visibleWidth(r[c]));
  }
  int sum = 2 * static_cast<int>(widths.size() - 1);
  for (int w : widths) sum += w;
  return sum;
}

std::string tableText(const tableRows& rows, const style& s) {
  std::ostringstream o;
  table(o, s, rows);
  return o.str();
}

// One job on a few lines: its handle (or bare id), then the rest.
std::string stacked(const std::vector<jobRow>& jobs, const style& s, int width) {
  std::string text;
  for (const auto& j : jobs) {
    std::string handle = j.handle;
    if (visibleWidth(handle) > width && visibleWidth(j.id) <= width) handle = s.cyan(j.id);
    text += fitLine(handle, width + 1) + "\n";
    std::string rest;
    for (const std::string* cell : {&j.type, &j.status, &j.pages, &j.took, &j.created}) {
      if (cell->empty()) continue;
      rest += "  ";
      rest += cell == &j.pages ? *cell + (*cell == "1" ? " page" : " pages") : *cell;
    }
    if (!rest.empty()) text += fitLine(rest, width + 1) + "\n";
    if (!j.document.empty()) text += fitLine("  " + j.document, width + 1) + "\n";
  }
  return text;
}

}  // namespace

std::string jobsListing(const std::vector<jobRow>& jobs, const style& s, int width) {
  tableRows rows = baseRows(jobs);
  bool named = false;
  for (const auto& j : jobs) named = named || !j.document.empty();
  if (width <= 0) return tableText(named ? withDocuments(rows, jobs) : rows, s);

  if (named) {
    tableRows fitted = withDocuments(rows, jobs);
    if (fitTable(fitted, width, {0, 2, 3, 4, 5}, 8)) return tableText(fitted, s);
  }
  // created, took and pages leave, in that order, until the table fits.
  for (std::size_t cols = rows.front().size(); cols >= 3; --cols) {
    tableRows narrower = rows;
    for (auto& r : narrower) r.resize(cols);
    if (tableWidth(narrower) <= width) return tableText(narrower, s);
  }
  return stacked(jobs, s, width);
}

std::string moreLine(const std::string& cursor, const style& s, int width) {
  std::string whole = "more: zelvora jobs --cursor " + cursor;
  if (width <= 0 || visibleWidth(whole) <= width) return s.dim(whole) + "\n";
  return s.dim("more: zelvora jobs --cursor") + "\n" + s.dim(cursor) + "\n";
}
