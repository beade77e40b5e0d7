// The pages of an Office Open XML document (a zip archive) from its
// document properties, docProps/app.xml: <Pages> of a DOCX, <Slides> of a
// PPTX, the worksheets of an XLSX (its properties' headings, else the
// sheets its workbook lists). The archive is read from its central
// directory with bounds on sizes, entries and decompression.
#pragma once

#include <string>

#include "pages/blockreader.h"
#include "pages/pagecount.h"

namespace zelvora::pages {

// pages or reason of the result are set, and type to "docx", "pptx" or
// "xlsx" when the archive is one (else the reason is "unknown type");
// bytesRead is not.
PageCount countOfficePages(BlockReader& reader, const PageLimits& limits);

// The text of the first element whose local name (the name without a
// namespace prefix) is name; nothing when there is none.
std::optional<std::string_view> xmlElementText(std::string_view xml, std::string_view name);

}  // namespace zelvora::pages
