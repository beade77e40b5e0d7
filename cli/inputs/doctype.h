// Document types told from their first bytes, for documents that arrive
// without a name (on standard input).
#pragma once

#include <string>
#include <string_view>

// The extension that names the document's type: ".pdf", ".png", ".jpg",
// ".tiff", ".docx", ".xlsx", ".pptx", or ".txt" for UTF-8 text without NUL
// bytes; empty when the bytes are none of these.
std::string sniffDocumentExtension(std::string_view bytes);
