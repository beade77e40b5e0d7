// The data of a PDF stream decoded as its dictionary says: none, or
// FlateDecode with its predictors (PNG rows, TIFF 8-bit) - what cross-
// reference and object streams use. Other filters are not read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pages/pdfsyntax.h"

namespace zelvora::pages {

// The decoded data, at most maxOut bytes; nothing when a filter is not
// supported or the data does not decompress at all.
std::optional<std::string> decodePdfStream(const PdfObject& dict, std::string_view raw, std::size_t maxOut);

}  // namespace zelvora::pages
