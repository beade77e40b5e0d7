// Document types told from their first bytes, for documents that arrive
// without a name (on standard input) or with a name that tells nothing.
#pragma once

#include <string>
#include <string_view>

// The extension that names the document's type: ".pdf", ".png", ".jpg",
// ".tiff", ".docx", ".xlsx", ".pptx", or ".txt" for UTF-8 text without NUL
// bytes; empty when the bytes are none of these.
std::string sniffDocumentExtension(std::string_view bytes);

// A local file is a document of a known type: its name ends in a document
// extension (the ones a folder walk takes), or else its bytes are one of
// the types above. A file that cannot be read is not judged here: its
// upload says what is wrong.
bool knownDocumentFile(const std::string& path);

// One line of text that reads as the name of an input rather than as a
// document: an address or handle (any case, quotes around it allowed), a
// path that exists, or one word with a slash or a document extension.
bool readsAsInputName(std::string_view line);
