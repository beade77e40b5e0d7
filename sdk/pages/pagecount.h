// The pages of one document counted locally, before anything is sent: the
// page tree of a PDF, the frames of a TIFF, one page for an image, what an
// Office document's properties say, the form feeds of a text file. The type
// is told from the first bytes (the name only when they tell nothing).
// Every read, decompression and walk is bounded (PageLimits), so a hostile
// file costs little and ends as unknown with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pages/bytesource.h"
#include "zelvora/error.h"

namespace zelvora::pages {

// What one count may do at most. The defaults suit local files; a source
// whose reads are requests may want fewer tree nodes (each node of a PDF
// page tree is an object read).
struct PageLimits {
  std::uint64_t maxBytesRead = 64u << 20;  // all reads of the document together
  std::uint64_t maxScanBytes = 32u << 20;  // a PDF whose cross-reference is broken: bytes scanned for its objects
  std::size_t maxStreamBytes = 16u << 20;  // one PDF stream or zip member, compressed
  std::size_t maxInflated = 16u << 20;     // one PDF stream or zip member, decompressed
  std::size_t maxObjectBytes = 8u << 20;   // one PDF object outside a stream
  std::uint32_t maxObjects = 1u << 21;     // PDF object numbers
  std::uint64_t maxTreeNodes = 1u << 20;   // PDF page tree nodes checked; past them the root's count stands unchecked
  int maxTreeDepth = 64;                   // PDF page tree levels
  int maxXrefSections = 1024;              // PDF incremental updates
  std::uint64_t maxFrames = 1u << 16;      // TIFF directories
  std::uint32_t maxZipEntries = 1u << 16;  // members of an Office document
};

// The count: pages when known, otherwise a short reason:
//   "encrypted"                        a PDF with a password, an encrypted Office document
//   "broken PDF", "broken TIFF", "broken archive"
//   "page tree loops", "page tree too deep"
//   "no page count in its properties"  an Office document that does not say
//   "unknown type"
//   "read limit reached"               PageLimits::maxBytesRead spent first
struct PageCount {
  std::optional<std::int64_t> pages;
  // "pdf", "tiff", "png", "jpeg", "gif", "webp", "bmp", "docx", "pptx",
  // "xlsx", "text", "csv" or "html"; empty when the type is unknown.
  std::string type;
  std::string reason;
  std::uint64_t bytesRead = 0;  // from the source, all reads together

  bool known() const { return pages.has_value(); }
};

// Counts the pages of the document in source; name (a file name or URL,
// may be empty) tells the type when the first bytes do not. Errors are
// the source's read errors; whatever the bytes are, the answer is a count.
Result<PageCount> countPages(ByteSource& source, std::string_view name, const PageLimits& limits = {});

// The same for a local file; errors read "open PATH: ..." and the like.
Result<PageCount> countFilePages(const std::string& path, const PageLimits& limits = {});

}  // namespace zelvora::pages
