// Fitting a table into the terminal's width: the widest column gives way
// first, its cells cut with an ellipsis.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Narrows the columns of rows (the first is the header) until the table,
// laid out as table() does with two spaces between columns, takes at most
// width columns: each step narrows the widest column to the next widest (or
// by what is still missing, whichever is less), never below minColumn. The
// columns in keep are never narrowed. Cells wider than their column are cut
// with "…" (a painted cell loses its colour when cut). Does nothing when the
// table already fits; false when it still does not.
bool fitTable(std::vector<std::vector<std::string>>& rows, int width, const std::vector<std::size_t>& keep = {},
              int minColumn = 6);
