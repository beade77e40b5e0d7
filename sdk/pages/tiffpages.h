// The frames of a TIFF: its chain of image directories, in either byte
// order, classic or BigTIFF; a chain that loops or leaves the file is
// broken.
#pragma once

#include "pages/blockreader.h"
#include "pages/pagecount.h"

namespace zelvora::pages {

// pages or reason of the result are set; type and bytesRead are not.
PageCount countTiffPages(BlockReader& reader, const PageLimits& limits);

}  // namespace zelvora::pages
