// PDF text reading (through poppler) and a small PDF writer for text pages:
// the emulator reads uploaded PDFs page by page and writes edited copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <zelvora/error.h>

namespace zelvora::emulator {

// One word or one line of text on a page, in points from the top-left corner.
struct PdfText {
  std::string text;
  double left = 0, top = 0, width = 0, height = 0;
};

struct PdfPage {
  double width = 0, height = 0;  // points
  std::vector<PdfText> words;    // reading order
  std::vector<PdfText> lines;    // words joined into lines, reading order
  std::string text;              // the lines joined with "\n"
};

struct PdfInfo {
  std::string title, author, subject, keywords, creator, producer;
};

struct PdfDocument {
  PdfInfo info;
  std::vector<PdfPage> pages;
};

// Why a PDF could not be read: "locked" (password protected) or "invalid".
struct PdfError : ErrorPayload {
  std::string reason;
  explicit PdfError(std::string r) : reason(std::move(r)) {}
};

// Reads the text of every page. Errors carry a PdfError payload.
Result<PdfDocument> readPdf(std::string_view bytes);

// Writes a PDF with one page per entry of pages (lines separated by "\n";
// long lines wrap, overflowing lines continue on a further page). Text is
// UTF-8; characters outside Latin-1 become "?".
std::string writePdf(const std::vector<std::string>& pages, std::string_view title = {});

}  // namespace zelvora::emulator
