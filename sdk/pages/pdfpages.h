// The pages of a PDF: the cross-reference (tables, streams, incremental
// updates) read from the end of the file, the catalog and the page tree's
// root count, the tree walked breadth-first to catch loops; a bounded scan
// for objects when the cross-reference is broken.
#pragma once

#include "pages/blockreader.h"
#include "pages/pagecount.h"

namespace zelvora::pages {

// pages or reason of the result are set; type and bytesRead are not.
PageCount countPdfPages(BlockReader& reader, const PageLimits& limits);

}  // namespace zelvora::pages
