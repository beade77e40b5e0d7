// The emulator's model of a stored document: its pages, the text of each
// page and the layout blocks found on it. Loaders turn uploaded bytes
// (PDF through poppler, markdown, plain text, CSV, HTML) into this model;
// other file types become one page holding a figure placeholder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <zelvora/error.h>

#include "errorcodes.h"

namespace zelvora::emulator {

// A box as fractions of the page (0..1 from the top-left corner), page 1-based.
struct BBox {
  double left = 0, top = 0, width = 0, height = 0;
  int page = 1;
};

struct Block {
  std::string type;     // a BlockType name: "Title", "Section Header", "Text", "Key Value", "Table", ...
  std::string content;  // plain text; lines of a paragraph separated by "\n"
  BBox bbox;
  int level = 0;                               // heading level for Title / Section Header
  std::vector<std::vector<std::string>> cells;  // rows of a Table block, header row first
};

struct TextSpan {
  std::string text;
  BBox bbox;
};

struct Page {
  int number = 1;
  std::string text;  // the page's text, lines separated by "\n"
  std::vector<Block> blocks;
  std::vector<TextSpan> lines;
  std::vector<TextSpan> words;
};

struct Document {
  std::string name;
  std::string ext;   // lower case, no dot ("pdf", "md", ...); may be empty
  std::string kind;  // "pdf", "markdown", "text", "csv", "html" or "other"
  std::size_t size = 0;
  std::vector<Page> pages;
  nlohmann::json properties = nlohmann::json::object();  // DocumentProperties members that are known
  bool readable() const { return kind != "other"; }
  std::string text() const;  // all pages joined with "\n\n"
};

// Why a document could not be loaded, as the service names it.
struct DocumentError : ErrorPayload {
  ErrorCode code;
  int status = 400;
  DocumentError(ErrorCode c, int s) : code(c), status(s) {}
};

// The lower-case extension of a file name or URL path, without the dot.
std::string extensionOf(std::string_view name);

// Builds the document model from a file's bytes. ext decides the loader
// (falling back to the name's extension, then to sniffing "%PDF").
Result<Document> loadDocument(std::string_view name, std::string_view ext, std::string_view bytes);

// Blocks of markdown-like text (also used for plain text and converted
// HTML): headings, list items, tables, "name: value" lines, paragraphs.
std::vector<Block> textBlocks(std::string_view text, int pageNumber, bool markdown);

// The text with &, < and > written as HTML entities, and with quotes too
// (" and ') for use inside attribute values.
std::string htmlEscape(std::string_view s, bool quotes = true);

// HTML reduced to markdown-like text; title receives the <title> text.
std::string htmlToText(std::string_view html, std::string* title = nullptr);

// Rows of a CSV text (quoted fields, doubled quotes, CRLF).
std::vector<std::vector<std::string>> parseCSV(std::string_view text);

// "name: value" pairs of a text line, as found by extraction and editing.
// Returns false when the line is not such a pair.
bool keyValueLine(std::string_view line, std::string* key, std::string* value);

}  // namespace zelvora::emulator
