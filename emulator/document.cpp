#include "document.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "pdf.h"
#include "statedpages.h"
#include "zelvora/text.h"
#include "zelvora/utf8.h"

namespace zelvora::emulator {

namespace {

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "- item", "* item", "+ item", "• item", "1. item", "2) item".
bool listItem(std::string_view line, std::string* rest) {
  std::string_view t = TrimSpace(line);
  std::size_t n = 0;
  if (startsWith(t, "\xe2\x80\xa2")) {
    n = 3;
  } else if (!t.empty() && (t[0] == '-' || t[0] == '*' || t[0] == '+')) {
    n = 1;
  } else {
    while (n < t.size() && std::isdigit(static_cast<unsigned char>(t[n]))) ++n;
    if (n == 0 || n > 3 || n >= t.size() || (t[n] != '.' && t[n] != ')')) return false;
    ++n;
  }
  if (n >= t.size() || t[n] != ' ') return false;
  std::string_view r = TrimSpace(t.substr(n));
  if (r.empty()) return false;
  if (rest) *rest = std::string(r);
  return true;
}

bool pageNumberLine(std::string_view line) {
  std::string t = AsciiLower(TrimSpace(line));
  if (!startsWith(t, "page ")) return false;
  std::size_t i = 5;
  std::size_t digits = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (digits == 0) return false;
  if (i == t.size()) return true;
  std::string_view rest = TrimSpace(std::string_view(t).substr(i));
  if (startsWith(rest, "of ")) rest = TrimSpace(rest.substr(3));
  else if (startsWith(rest, "/")) rest = TrimSpace(rest.substr(1));
  else return false;
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::vector<std::string> tableCells(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (startsWith(t, "|")) t.remove_prefix(1);
  if (!t.empty() && t.back() == '|') t.remove_suffix(1);
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = t.find('|', start);
    cells.emplace_back(TrimSpace(t.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start)));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

bool separatorRow(const std::vector<std::string>& cells) {
  for (const auto& c : cells) {
    if (c.empty()) continue;
    for (char ch : c)
      if (ch != '-' && ch != ':' && ch != ' ') return false;
  }
  return true;
}

bool allCapsHeading(std::string_view line) {
  std::string_view t = TrimSpace(line);
  if (t.size() < 3 || t.size() > 60) return false;
  bool letter = false;
  int words = 1;
  for (char c : t) {
    if (std::islower(static_cast<unsigned char>(c))) return false;
    if (std::isupper(static_cast<unsigned char>(c))) letter = true;
    if (c == ' ') ++words;
  }
  char last = t.back();
  return letter && words <= 8 && last != '.' && last != ',' && last != ';' && last != ':';
}

bool ruleLine(std::string_view line, char c) {
  std::string_view t = TrimSpace(line);
  return t.size() >= 3 && std::all_of(t.begin(), t.end(), [c](char x) { return x == c; });
}

}  // namespace

std::string Document::text() const {
  std::string out;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += "\n\n";
    out += pages[i].text;
  }
  return out;
}

std::string extensionOf(std::string_view name) {
  std::size_t q = name.find_first_of("?#");
  if (q != std::string_view::npos && name.find("://") != std::string_view::npos) name = name.substr(0, q);
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return "";
  return AsciiLower(name.substr(dot + 1));
}

bool keyValueLine(std::string_view line, std::string* key, std::string* value) {
  std::string_view t = TrimSpace(line);
  if (t.empty() || t[0] == '#') return false;
  if (t[0] == '|') {
    auto cells = tableCells(t);
    if (cells.size() != 2 || cells[0].empty() || cells[1].empty() || separatorRow(cells)) return false;
    if (key) *key = cells[0];
    if (value) *value = cells[1];
    return true;
  }
  std::string rest;
  if (listItem(t, &rest)) t = rest;  // list markers do not belong to the key
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 60) return false;
  std::string_view k = TrimSpace(t.substr(0, colon));
  std::string_view v = TrimSpace(t.substr(colon + 1));
  // Strip markdown emphasis around the key ("**Total:** 12").
  while (startsWith(k, "*") || startsWith(k, "_")) k.remove_prefix(1);
  while (startsWith(v, "*") || startsWith(v, "_")) v.remove_prefix(1);
  v = TrimSpace(v);
  if (k.empty() || v.empty() || startsWith(v, "//")) return false;
  if (!std::isalpha(static_cast<unsigned char>(k[0]))) return false;
  int words = 1;
  for (char c : k) {
    if (c == ' ') ++words;
    if (c == '.' || c == '!' || c == '?' || c == ',' || c == ';') return false;
  }
  if (words > 6) return false;
  if (key) *key = std::string(k);
  if (value) *value = std::string(v);
  return true;
}

std::vector<Block> textBlocks(std::string_view text, int pageNumber, bool markdown) {
  auto lines = splitLines(text);
  double total = std::max<double>(static_cast<double>(lines.size()), 1.0);
  std::vector<Block> blocks;
  bool inParagraph = false;
  auto add = [&](std::string type, std::string content, std::size_t first, std::size_t count, int level = 0) {
    Block b;
    b.type = std::move(type);
    b.content = std::move(content);
    b.level = level;
    b.bbox = {0.08, first / total, 0.84, count / total, pageNumber};
    blocks.push_back(std::move(b));
    inParagraph = false;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::string_view t = TrimSpace(line);
    if (t.empty()) {
      inParagraph = false;
      continue;
    }
    // ATX headings.
    if (t[0] == '#') {
      std::size_t n = 0;
      while (n < t.size() && t[n] == '#') ++n;
      if (n <= 6 && n < t.size() && t[n] == ' ') {
        std::string_view h = TrimSpace(t.substr(n));
        while (!h.empty() && h.back() == '#') h.remove_suffix(1);
        add(n == 1 ? "Title" : "Section Header", std::string(TrimSpace(h)), i, 1, static_cast<int>(n));
        continue;
      }
    }
    // Setext headings.
    if (i + 1 < lines.size() && !inParagraph && !listItem(t, nullptr)) {
      if (ruleLine(lines[i + 1], '=')) {
        add("Title", std::string(t), i, 2, 1);
        ++i;
        continue;
      }
      if (ruleLine(lines[i + 1], '-') && t[0] != '|') {
        add("Section Header", std::string(t), i, 2, 2);
        ++i;
        continue;
      }
    }
    if (t[0] == '|') {
      Block b;
      std::size_t first = i;
      while (i < lines.size() && startsWith(TrimSpace(lines[i]), "|")) {
        auto cells = tableCells(lines[i]);
        if (!separatorRow(cells)) b.cells.push_back(std::move(cells));
        ++i;
      }
      --i;
      std::string content;
      for (const auto& row : b.cells) {
        if (!content.empty()) content += '\n';
        for (std::size_t c = 0; c < row.size(); ++c) content += (c ? " | " : "") + row[c];
      }
      add("Table", content, first, i - first + 1);
      blocks.back().cells = std::move(b.cells);
      continue;
    }
    if (pageNumberLine(t)) {
      add("Page Number", std::string(t), i, 1);
      continue;
    }
    std::string item;
    if (listItem(t, &item)) {
      std::string k, v;
      add(keyValueLine(item, &k, &v) ? "Key Value" : "List Item", item, i, 1);
      continue;
    }
    if (keyValueLine(t, nullptr, nullptr)) {
      add("Key Value", std::string(t), i, 1);
      continue;
    }
    if (!markdown && !inParagraph && allCapsHeading(t) &&
        (i + 1 == lines.size() || TrimSpace(lines[i + 1]).empty())) {
      add("Section Header", std::string(t), i, 1, 2);
      continue;
    }
    if (inParagraph && !blocks.empty() && blocks.back().type == "Text") {
      Block& b = blocks.back();
      b.content += '\n';
      b.content += t;
      b.bbox.height += 1 / total;
      continue;
    }
    add("Text", std::string(t), i, 1);
    inParagraph = true;
  }
  return blocks;
}

namespace {

void appendEntity(std::string& out, std::string_view ent) {
  static const std::pair<const char*, const char*> named[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
      {"copy", "\xc2\xa9"}, {"euro", "\xe2\x82\xac"}, {"mdash", "\xe2\x80\x94"}, {"ndash", "\xe2\x80\x93"}};
  for (auto [n, v] : named) {
    if (ent == n) {
      out += v;
      return;
    }
  }
  if (!ent.empty() && ent[0] == '#') {
    unsigned long cp = 0;
    try {
      cp = (ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X')) ? std::stoul(std::string(ent.substr(2)), nullptr, 16)
                                                                : std::stoul(std::string(ent.substr(1)));
    } catch (...) {
      cp = 0;
    }
    if (cp > 0 && cp < 0x110000) {
      // Surrogate code points have no UTF-8 form: they become U+FFFD.
      utf8::append(out, static_cast<char32_t>(cp));
      return;
    }
  }
  out += '&';
  out += ent;
  out += ';';
}

}  // namespace

std::string htmlEscape(std::string_view s, bool quotes) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += quotes ? "&quot;" : "\""; break;
      case '\'': out += quotes ? "&#39;" : "'"; break;
      default: out += c;
    }
  }
  return out;
}

std::string htmlToText(std::string_view html, std::string* title) {
  std::string out;
  std::string skipUntil;  // closing tag name whose content is skipped
  bool inTitle = false, inPre = false;
  std::string titleText;
  auto space = [&] {
    if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
  };
  std::size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      std::size_t end = html.find('>', i);
      if (end == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, end - i - 1);
      i = end + 1;
      bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      std::size_t nameEnd = 0;
      while (nameEnd < tag.size() && std::isalnum(static_cast<unsigned char>(tag[nameEnd]))) ++nameEnd;
      std::string name = AsciiLower(tag.substr(0, nameEnd));
      if (!skipUntil.empty()) {
        if (closing && name == skipUntil) skipUntil.clear();
        continue;
      }
      if (name == "script" || name == "style") {
        if (!closing) skipUntil = name;
        continue;
      }
      if (name == "title") {
        inTitle = !closing;
        continue;
      }
      if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        out += "\n\n";
        if (!closing) out += std::string(static_cast<std::size_t>(name[1] - '0'), '#') + " ";
        continue;
      }
      if (name == "br") {
        out += '\n';
      } else if (name == "li") {
        if (!closing) out += "\n- ";
      } else if (name == "tr") {
        out += closing ? "\n" : "\n|";
      } else if (name == "td" || name == "th") {
        out += closing ? " |" : " ";
      } else if (name == "pre") {
        inPre = !closing;
        out += "\n\n";
      } else if (name == "p" || name == "div" || name == "section" || name == "article" || name == "header" ||
                 name == "footer" || name == "blockquote" || name == "ul" || name == "ol" || name == "table" ||
                 name == "hr" || name == "body" || name == "main" || name == "nav") {
        out += "\n\n";
      }
      continue;
    }
    if (!skipUntil.empty()) {
      ++i;
      continue;
    }
    std::string piece;
    if (c == '&') {
      std::size_t semi = html.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 10) {
        appendEntity(piece, html.substr(i + 1, semi - i - 1));
        i = semi + 1;
      } else {
        piece = "&";
        ++i;
      }
    } else {
      piece = std::string(1, c);
      ++i;
    }
    if (inTitle) {
      titleText += piece;
      continue;
    }
    if (!inPre && piece.size() == 1 && std::isspace(static_cast<unsigned char>(piece[0]))) {
      space();
      continue;
    }
    out += piece;
  }
  if (title) *title = std::string(TrimSpace(titleText));
  // Tidy: trim every line, at most one blank line in a row.
  std::string tidy;
  int blanks = 0;
  for (auto line : splitLines(out)) {
    std::string_view t = TrimSpace(line);
    if (t.empty()) {
      ++blanks;
      continue;
    }
    if (!tidy.empty()) tidy += blanks ? "\n\n" : "\n";
    tidy += t;
    blanks = 0;
  }
  return tidy;
}

std::vector<std::vector<std::string>> parseCSV(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
      }
      row.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty()) {
    row.push_back(std::move(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

void textSpans(Page& page) {
  auto lines = splitLines(page.text);
  double total = std::max<double>(static_cast<double>(lines.size()), 1.0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = TrimSpace(lines[i]);
    if (t.empty()) continue;
    double lineWidth = std::min(0.84, static_cast<double>(t.size()) / 100.0);
    page.lines.push_back({std::string(t), {0.08, i / total, lineWidth, 1 / total, page.number}});
    std::size_t pos = 0;
    while (pos < t.size()) {
      std::size_t sp = t.find(' ', pos);
      std::size_t end = sp == std::string_view::npos ? t.size() : sp;
      if (end > pos) {
        page.words.push_back({std::string(t.substr(pos, end - pos)),
                              {0.08 + 0.84 * pos / 100.0, i / total, 0.84 * (end - pos) / 100.0, 1 / total,
                               page.number}});
      }
      pos = end + 1;
    }
  }
}

Document textDocument(std::string kind, std::string_view text) {
  Document doc;
  doc.kind = std::move(kind);
  // A form feed separates pages.
  std::size_t start = 0;
  int number = 1;
  while (true) {
    std::size_t ff = text.find('\f', start);
    std::string_view piece = text.substr(start, ff == std::string_view::npos ? std::string_view::npos : ff - start);
    Page page;
    page.number = number++;
    // Normalise line ends.
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (piece[i] == '\r') {
        if (i + 1 < piece.size() && piece[i + 1] == '\n') continue;
        page.text += '\n';
      } else {
        page.text += piece[i];
      }
    }
    page.text = std::string(TrimSpace(page.text));
    page.blocks = textBlocks(page.text, page.number, doc.kind != "text");
    textSpans(page);
    doc.pages.push_back(std::move(page));
    if (ff == std::string_view::npos) break;
    start = ff + 1;
  }
  return doc;
}

Document csvDocument(std::string_view text) {
  Document doc;
  doc.kind = "csv";
  Page page;
  Block table;
  table.type = "Table";
  table.cells = parseCSV(text);
  std::string content;
  for (const auto& row : table.cells) {
    if (!content.empty()) content += '\n';
    for (std::size_t c = 0; c < row.size(); ++c) content += (c ? " | " : "") + row[c];
  }
  table.content = content;
  table.bbox = {0.05, 0.05, 0.9, 0.9, 1};
  page.text = content;
  page.blocks.push_back(std::move(table));
  textSpans(page);
  doc.pages.push_back(std::move(page));
  return doc;
}

std::string lineType(const PdfText& line, double median, bool* heading) {
  *heading = false;
  std::string rest;
  if (line.height > median * 1.25) {
    *heading = true;
    return "heading";
  }
  if (pageNumberLine(line.text)) return "Page Number";
  if (listItem(line.text, &rest)) return keyValueLine(rest, nullptr, nullptr) ? "Key Value" : "List Item";
  if (keyValueLine(line.text, nullptr, nullptr)) return "Key Value";
  return "Text";
}

Result<Document> pdfDocument(std::string_view bytes) {
  auto pdf = readPdf(bytes);
  if (!pdf) {
    auto* pe = pdf.error().as<PdfError>();
    bool locked = pe && pe->reason == "locked";
    return std::unexpected(Error(locked ? "The PDF is password protected; send settings.password" :
                                          "The file is not a readable PDF",
                                 std::make_shared<DocumentError>(locked ? ErrorCode::DocumentPasswordProtected : ErrorCode::DocumentCorrupted,
                                                                 locked ? 422 : 400)));
  }
  Document doc;
  doc.kind = "pdf";
  auto& info = pdf->info;
  auto prop = [&](const char* key, const std::string& v) {
    if (!v.empty()) doc.properties[key] = v;
  };
  prop("title", info.title);
  prop("author", info.author);
  prop("subject", info.subject);
  prop("keywords", info.keywords);
  prop("creator", info.creator);
  prop("producer", info.producer);
  std::vector<double> heights;
  for (const auto& p : pdf->pages)
    for (const auto& l : p.lines) heights.push_back(l.height);
  double median = 12;
  if (!heights.empty()) {
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    median = heights[heights.size() / 2];
  }
  bool titleSeen = false;
  int number = 1;
  for (const auto& p : pdf->pages) {
    Page page;
    page.number = number++;
    page.text = p.text;
    double w = p.width > 0 ? p.width : 612, h = p.height > 0 ? p.height : 792;
    auto box = [&](const PdfText& t) {
      return BBox{t.left / w, t.top / h, t.width / w, t.height / h, page.number};
    };
    for (const auto& l : p.lines) page.lines.push_back({l.text, box(l)});
    for (const auto& wd : p.words) page.words.push_back({wd.text, box(wd)});
    std::string prevType;
    double prevBottom = 0;
    for (const auto& l : p.lines) {
      bool heading = false;
      std::string type = lineType(l, median, &heading);
      BBox b = box(l);
      bool join = !page.blocks.empty() && type == prevType && (type == "Text" || type == "heading") &&
                  l.top - prevBottom < l.height * 0.8;
      if (join) {
        Block& blk = page.blocks.back();
        blk.content += '\n';
        blk.content += l.text;
        double right = std::max(blk.bbox.left + blk.bbox.width, b.left + b.width);
        double bottom = std::max(blk.bbox.top + blk.bbox.height, b.top + b.height);
        blk.bbox.left = std::min(blk.bbox.left, b.left);
        blk.bbox.width = right - blk.bbox.left;
        blk.bbox.height = bottom - blk.bbox.top;
      } else {
        Block blk;
        blk.content = l.text;
        blk.bbox = b;
        if (heading) {
          blk.type = titleSeen ? "Section Header" : "Title";
          blk.level = titleSeen ? 2 : 1;
          titleSeen = true;
        } else {
          blk.type = type;
          if (type == "List Item") listItem(l.text, &blk.content);
        }
        page.blocks.push_back(std::move(blk));
      }
      prevType = type;
      prevBottom = l.top + l.height;
    }
    doc.pages.push_back(std::move(page));
  }
  if (doc.pages.empty()) {
    return std::unexpected(Error("The PDF has no pages", std::make_shared<DocumentError>(ErrorCode::DocumentCorrupted, 400)));
  }
  return doc;
}

}  // namespace

Result<Document> loadDocument(std::string_view name, std::string_view ext, std::string_view bytes) {
  std::string e = AsciiLower(ext);
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  if (e.empty()) e = extensionOf(name);
  if (e.empty() && startsWith(bytes, "%PDF")) e = "pdf";
  Result<Document> doc;
  if (e == "pdf") {
    doc = pdfDocument(bytes);
  } else if (e == "md" || e == "markdown") {
    doc = textDocument("markdown", bytes);
  } else if (e == "txt" || e == "text" || e == "eml" || e == "log") {
    doc = textDocument("text", bytes);
  } else if (e == "csv") {
    doc = csvDocument(bytes);
  } else if (e == "html" || e == "htm") {
    std::string title;
    std::string text = htmlToText(bytes, &title);
    doc = textDocument("html", text);
    if (doc && !title.empty()) doc->properties["title"] = title;
  } else {
    Document other;
    other.kind = "other";
    Page page;
    Block fig;
    fig.type = "Figure";
    std::string label = name.empty() ? std::string("the document") : std::string(name);
    fig.content = "Figure: " + label + " (" + (e.empty() ? std::string("unknown type") : e + " file") + ", " +
                  std::to_string(bytes.size()) + " bytes). The emulator reads text only from PDF, markdown, text, CSV and HTML files.";
    fig.bbox = {0, 0, 1, 1, 1};
    page.blocks.push_back(fig);
    // Billed by the pages it has: a TIFF's frames, the pages a DOCX or PPTX
    // states; one page when it says nothing.
    std::optional<int> stated;
    if (e == "tif" || e == "tiff") stated = tiffFrames(bytes);
    else if (e == "docx" || e == "pptx") stated = officeStatedPages(bytes, e);
    for (int n = 1; n <= stated.value_or(1); ++n) {
      Page p = page;
      p.number = n;
      for (auto& b : p.blocks) b.bbox.page = n;
      other.pages.push_back(std::move(p));
    }
    doc = std::move(other);
  }
  if (!doc) return doc;
  doc->name = std::string(name);
  doc->ext = e;
  doc->size = bytes.size();
  return doc;
}

}  // namespace zelvora::emulator
