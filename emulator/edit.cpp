// The emulated edit: instructions and form values applied to the text of a
// document, which is then written again as a PDF or a text file.
#include <algorithm>
#include <set>

#include "pdf.h"
#include "processing_impl.h"
#include "zelvora/text.h"

namespace zelvora::emulator {

using nlohmann::json;

namespace {

std::string unquote(std::string_view s) {
  s = TrimSpace(s);
  if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'') ||
                        (s.substr(0, 3) == "\xe2\x80\x9c" && s.substr(s.size() - 3) == "\xe2\x80\x9d"))) {
    std::size_t q = s.front() == '"' || s.front() == '\'' ? 1 : 3;
    return std::string(s.substr(q, s.size() - 2 * q));
  }
  while (!s.empty() && (s.back() == '.' || s.back() == ',')) s.remove_suffix(1);
  return std::string(s);
}

// Splits "A <word> B" at the first standalone word (case-insensitive).
bool splitAt(std::string_view s, std::string_view word, std::string* a, std::string* b) {
  std::string l = AsciiLower(s);
  std::string w = " " + AsciiLower(word) + " ";
  std::size_t pos = l.find(w);
  if (pos == std::string::npos) return false;
  *a = std::string(s.substr(0, pos));
  *b = std::string(s.substr(pos + w.size()));
  return true;
}

struct Editor {
  std::vector<std::string> pages;
  std::set<std::size_t> allowed;  // page indices that may change

  bool setField(const std::string& key, const std::string& value) {
    for (std::size_t p = 0; p < pages.size(); ++p) {
      if (!allowed.count(p)) continue;
      std::string& text = pages[p];
      std::size_t start = 0;
      while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t len = (nl == std::string::npos ? text.size() : nl) - start;
        std::string line = text.substr(start, len);
        std::string k, v;
        if (keyValueLine(line, &k, &v) && keyMatch(k, key) == 3) {
          std::size_t vpos = line.rfind(v);
          std::string updated = vpos == std::string::npos ? k + ": " + value : line.substr(0, vpos) + value + line.substr(vpos + v.size());
          text.replace(start, len, updated);
          return true;
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    return false;
  }

  bool replaceText(const std::string& from, const std::string& to) {
    if (from.empty()) return false;
    bool any = false;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      if (!allowed.count(p)) continue;
      std::size_t pos = 0;
      while ((pos = pages[p].find(from, pos)) != std::string::npos) {
        pages[p].replace(pos, from.size(), to);
        pos += to.size();
        any = true;
      }
    }
    return any;
  }

  void append(const std::string& line) {
    std::size_t last = pages.size() - 1;
    for (std::size_t p = 0; p < pages.size(); ++p)
      if (allowed.count(p)) last = p;
    if (!pages[last].empty()) pages[last] += '\n';
    pages[last] += line;
  }

  void apply(std::string_view instruction) {
    std::string s(TrimSpace(instruction));
    if (s.empty()) return;
    std::string l = AsciiLower(s);
    std::string a, b;
    auto rest = [&](std::size_t n) { return std::string(TrimSpace(std::string_view(s).substr(n))); };
    if (l.rfind("replace ", 0) == 0 && splitAt(rest(8), "with", &a, &b)) {
      replaceText(unquote(a), unquote(b));
    } else if ((l.rfind("set ", 0) == 0 || l.rfind("change ", 0) == 0 || l.rfind("update ", 0) == 0) &&
               splitAt(rest(l.find(' ') + 1), "to", &a, &b)) {
      std::string key = unquote(a), value = unquote(b);
      if (!setField(key, value) && !replaceText(key, value)) append(key + ": " + value);
    } else if (l.rfind("fill ", 0) == 0) {
      std::string r = rest(5);
      if (AsciiLower(r).rfind("in ", 0) == 0) r = std::string(TrimSpace(std::string_view(r).substr(3)));
      if (splitAt(r, "with", &a, &b) || splitAt(r, "as", &a, &b)) {
        std::string key = unquote(a), value = unquote(b);
        if (!setField(key, value)) append(key + ": " + value);
      }
    } else if (l.rfind("add ", 0) == 0 || l.rfind("append ", 0) == 0) {
      append(unquote(rest(l.find(' ') + 1)));
    } else if (l.rfind("remove ", 0) == 0 || l.rfind("delete ", 0) == 0) {
      replaceText(unquote(rest(l.find(' ') + 1)), "");
    }
  }
};

// The page's text with headings marked, so that a rewritten PDF keeps them.
std::string editableText(const Document& doc, const Page& page) {
  if (doc.kind != "pdf") return page.text;
  std::string out;
  for (const auto& b : page.blocks) {
    std::string c = b.content;
    if (b.type == "Title" || b.type == "Section Header") {
      std::replace(c.begin(), c.end(), '\n', ' ');
      c = "# " + c;
    } else if (b.type == "List Item") {
      c = "- " + c;
    }
    if (!out.empty()) out += '\n';
    out += c;
  }
  return out;
}

}  // namespace

Result<Outcome> runEdit(const Document& doc, const json& body, const ProcessContext& ctx) {
  if (!doc.readable()) {
    return std::unexpected(serviceError(400, ErrorCode::UnsupportedFileType,
                                        "The emulator edits PDFs and text documents only, not ." +
                                            (doc.ext.empty() ? std::string("unknown") : doc.ext) + " files"));
  }
  auto pages = pagesFor(doc, body, {"edit_options", "page_range"});
  if (!pages) return std::unexpected(pages.error());
  Editor ed;
  for (const auto& p : doc.pages) ed.pages.push_back(editableText(doc, p));
  for (int idx : *pages) ed.allowed.insert(static_cast<std::size_t>(idx));
  std::string instructions = str(body, {"edit_instructions"});
  std::size_t start = 0;
  while (start <= instructions.size()) {
    std::size_t sep = instructions.find_first_of("\n;", start);
    ed.apply(std::string_view(instructions).substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  json widgets = json::array();
  const json* form = member(body, {"form_schema"});
  bool prefill = form && form->is_array() && !form->empty();
  if (prefill) {
    for (const auto& w : *form) {
      if (!w.is_object()) continue;
      json out = w;
      std::string desc = w.value("description", std::string());
      if (w.contains("value") && w["value"].is_string() && !(w.contains("fill") && w["fill"] == false)) {
        std::string v = w["value"];
        if (!desc.empty() && !ed.setField(desc, v)) ed.append(desc + ": " + v);
        out["fill"] = true;
      }
      widgets.push_back(out);
    }
  } else if (flag(body, {"edit_options", "detect_widgets"}, true)) {
    // Every "name: value" line of the edited pages is a text field.
    Document edited;
    for (std::size_t p = 0; p < ed.pages.size(); ++p) {
      Page page;
      page.number = static_cast<int>(p + 1);
      page.text = ed.pages[p];
      page.blocks = textBlocks(page.text, page.number, true);
      edited.pages.push_back(page);
    }
    std::vector<int> all;
    for (std::size_t p = 0; p < ed.pages.size(); ++p) all.push_back(static_cast<int>(p));
    for (const auto& pr : collectPairs(edited, all)) {
      // Boxes come from the original layout where the line still exists.
      BBox box = pr.bbox;
      const Page& orig = doc.pages[static_cast<std::size_t>(pr.page - 1)];
      for (const auto& l : orig.lines)
        if (l.text.rfind(pr.key, 0) == 0) box = l.bbox;
      std::string lv = AsciiLower(pr.value);
      bool checkbox = lv == "[x]" || lv == "[ ]" || lv == "yes" || lv == "no";
      widgets.push_back({{"bbox", bboxJSON(box)},
                         {"description", pr.key},
                         {"type", checkbox ? "checkbox" : "text"},
                         {"value", pr.value}});
    }
  }
  Outcome out;
  std::string stem = doc.name;
  std::size_t slash = stem.find_last_of("/\\");
  if (slash != std::string::npos) stem = stem.substr(slash + 1);
  std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) stem = stem.substr(0, dot);
  if (stem.empty()) stem = "document";
  if (doc.kind == "pdf") {
    std::string title = doc.properties.contains("title") ? doc.properties["title"].get<std::string>() : stem;
    out.editedBytes = writePdf(ed.pages, title);
    out.editedName = stem + "-edited.pdf";
    out.editedType = "application/pdf";
  } else {
    std::string joined;
    for (std::size_t p = 0; p < ed.pages.size(); ++p) joined += (p ? "\f" : "") + ed.pages[p];
    joined += '\n';
    std::string ext = doc.kind == "html" ? "md" : (doc.ext.empty() ? "txt" : doc.ext);
    out.editedBytes = joined;
    out.editedName = stem + "-edited." + ext;
    out.editedType = ext == "md" ? "text/markdown; charset=utf-8" : ext == "csv" ? "text/csv; charset=utf-8" : "text/plain; charset=utf-8";
  }
  int n = static_cast<int>(pages->size());
  json breakdown = {{"edit_model", prefill ? "Prefill" : "Normal"}, {"edit_pages", n}};
  if (prefill) breakdown["prefill_pages"] = n;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "edit"},
                  {"job_id", ctx.jobID},
                  {"document_url", ""},
                  {"usage", {{"num_pages", n}, {"credits", n * 1.5}, {"usage_breakdown", breakdown}}}};
  if (!widgets.empty()) out.response["form_schema"] = widgets;
  return out;
}

}  // namespace zelvora::emulator
