// The jobs listing as text: a table of jobs fitted to the terminal's
// width, giving way column by column, and one job per few lines where no
// table fits.
#pragma once

#include <string>
#include <vector>

#include "output/ui.h"

// One job of the listing, its cells as shown (painted already).
struct jobRow {
  std::string id;  // the bare job id
  std::string handle, type, status, pages, took, created;
  std::string document;  // empty when the service names none
};

// The listing of jobs with the header job, type, status, pages, took,
// created (document second when a job names one). width 0 lays it out
// whole (a pipe). Otherwise no line is longer than width: the document
// column narrows first, then the creation time, down to 8 columns, and
// else leaves; then the columns created, took and pages leave in that
// order; where even job, type and status do not fit, each job takes a
// line of its handle (its bare id, when only that fits) and an indented
// line of the rest, cut to the width.
std::string jobsListing(const std::vector<jobRow>& jobs, const style& s, int width);

// The line that continues the listing: "more: zelvora jobs --cursor c",
// with the cursor on a line of its own when the whole does not fit width
// (0: no limit); a cursor is never cut.
std::string moreLine(const std::string& cursor, const style& s, int width);
