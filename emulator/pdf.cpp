#include "pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "zelvora/utf8.h"

namespace zelvora::emulator {

namespace {

std::string utf8(const poppler::ustring& s) {
  auto bytes = s.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

void quietPoppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Joins the words of a page into lines: a word starts a new line when its
// vertical middle lies outside the current line or it goes back leftwards.
std::vector<PdfText> joinLines(const std::vector<PdfText>& words, const std::vector<bool>& spaceAfter) {
  std::vector<PdfText> lines;
  bool prevSpace = false;
  double prevRight = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const PdfText& w = words[i];
    bool newLine = lines.empty();
    if (!newLine) {
      const PdfText& cur = lines.back();
      double mid = w.top + w.height / 2;
      newLine = mid < cur.top || mid > cur.top + cur.height || w.left + 0.5 < prevRight - cur.height;
    }
    if (newLine) {
      lines.push_back(w);
    } else {
      PdfText& cur = lines.back();
      if (prevSpace || w.left - prevRight > w.height * 0.15) cur.text += ' ';
      cur.text += w.text;
      double right = std::max(cur.left + cur.width, w.left + w.width);
      double bottom = std::max(cur.top + cur.height, w.top + w.height);
      cur.left = std::min(cur.left, w.left);
      cur.top = std::min(cur.top, w.top);
      cur.width = right - cur.left;
      cur.height = bottom - cur.top;
    }
    prevSpace = spaceAfter[i];
    prevRight = w.left + w.width;
  }
  return lines;
}

}  // namespace

Result<PdfDocument> readPdf(std::string_view bytes) {
  quietPoppler();
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(Error("pdf: file too large", std::make_shared<PdfError>("invalid")));
  }
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) return std::unexpected(Error("pdf: the file is not a readable PDF", std::make_shared<PdfError>("invalid")));
  if (doc->is_locked()) {
    return std::unexpected(Error("pdf: the document is password protected", std::make_shared<PdfError>("locked")));
  }
  PdfDocument out;
  out.info.title = utf8(doc->get_title());
  out.info.author = utf8(doc->get_author());
  out.info.subject = utf8(doc->get_subject());
  out.info.keywords = utf8(doc->get_keywords());
  out.info.creator = utf8(doc->get_creator());
  out.info.producer = utf8(doc->get_producer());
  int n = doc->pages();
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<poppler::page> p(doc->create_page(i));
    PdfPage page;
    if (!p) {
      out.pages.push_back(page);
      continue;
    }
    auto rect = p->page_rect();
    page.width = rect.width();
    page.height = rect.height();
    std::vector<bool> spaceAfter;
    for (auto& box : p->text_list()) {
      auto bb = box.bbox();
      PdfText w{utf8(box.text()), bb.left(), bb.top(), bb.width(), bb.height()};
      if (w.text.empty()) continue;
      page.words.push_back(std::move(w));
      spaceAfter.push_back(box.has_space_after());
    }
    page.lines = joinLines(page.words, spaceAfter);
    for (std::size_t j = 0; j < page.lines.size(); ++j) {
      if (j) page.text += '\n';
      page.text += page.lines[j].text;
    }
    out.pages.push_back(std::move(page));
  }
  return out;
}

namespace {

// UTF-8 to the PDF's WinAnsi encoding, escaped for a literal string.
std::string pdfString(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  auto put = [&](unsigned c) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c & 0xff);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  };
  while (i < s.size()) {
    auto [rune, len] = utf8::decode(s, i);
    unsigned cp = rune == utf8::runeError ? '?' : static_cast<unsigned>(rune);
    i += len;
    switch (cp) {
      case 0x20ac: cp = 0x80; break;
      case 0x2026: cp = 0x85; break;
      case 0x2018: cp = 0x91; break;
      case 0x2019: cp = 0x92; break;
      case 0x201c: cp = 0x93; break;
      case 0x201d: cp = 0x94; break;
      case 0x2022: cp = 0x95; break;
      case 0x2013: cp = 0x96; break;
      case 0x2014: cp = 0x97; break;
      case '\t': cp = ' '; break;
      default:
        if (cp > 0xff || (cp >= 0x80 && cp < 0xa0)) cp = '?';
    }
    put(cp);
  }
  return out;
}

// Splits text into lines of at most width characters at blanks.
std::vector<std::string> wrap(std::string_view line, std::size_t width) {
  std::vector<std::string> out;
  std::string cur;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t sp = line.find(' ', pos);
    std::string_view word = line.substr(pos, sp == std::string_view::npos ? std::string_view::npos : sp - pos);
    if (!cur.empty() && cur.size() + 1 + word.size() > width) {
      out.push_back(cur);
      cur.clear();
    }
    while (word.size() > width) {
      if (!cur.empty()) {
        out.push_back(cur);
        cur.clear();
      }
      out.emplace_back(word.substr(0, width));
      word.remove_prefix(width);
    }
    if (!cur.empty()) cur += ' ';
    cur += word;
    if (sp == std::string_view::npos) break;
    pos = sp + 1;
  }
  out.push_back(cur);
  return out;
}

struct PdfLine {
  std::string text;
  bool heading = false;
};

}  // namespace

std::string writePdf(const std::vector<std::string>& pages, std::string_view title) {
  constexpr double kTop = 740, kBottom = 60, kLead = 15, kHeadLead = 24;
  // Lay out the pages: "# " lines become headings in a larger bold face.
  std::vector<std::vector<PdfLine>> laid;
  for (const auto& text : pages) {
    std::vector<PdfLine> cur;
    double y = kTop;
    auto flush = [&] {
      laid.push_back(std::move(cur));
      cur.clear();
      y = kTop;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bool heading = line.rfind("# ", 0) == 0;
      if (heading) line = line.substr(2);
      for (auto& piece : wrap(line, heading ? 55 : 88)) {
        double lead = heading ? kHeadLead : kLead;
        if (y - lead < kBottom) flush();
        y -= lead;
        cur.push_back({piece, heading});
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    flush();
  }
  if (laid.empty()) laid.emplace_back();

  std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::size_t n = laid.size();
  // Objects: 1 catalog, 2 pages, 3 font, 4 bold font, 5 info, then page and content pairs.
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(6 + 2 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(n) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  object("<< /Title (" + pdfString(title) + ") /Producer (zelvora-emulator) >>");
  for (std::size_t i = 0; i < n; ++i) {
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> "
           "/Contents " + std::to_string(7 + 2 * i) + " 0 R >>");
    std::string content = "BT\n";
    double y = kTop;
    for (const auto& line : laid[i]) {
      y -= line.heading ? kHeadLead : kLead;
      char pos[64];
      std::snprintf(pos, sizeof pos, "1 0 0 1 72 %.0f Tm\n", y);
      content += line.heading ? "/F2 16 Tf\n" : "/F1 11 Tf\n";
      content += pos;
      content += "(" + pdfString(line.text) + ") Tj\n";
    }
    content += "ET";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%010zu 00000 n \n", off);
    out += buf;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace zelvora::emulator
