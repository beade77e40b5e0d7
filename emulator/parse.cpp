// The emulated parse: a document's blocks cut into chunks and written as
// markdown, with tables in the requested format and optional OCR data.
#include <algorithm>
#include <set>

#include "processing_impl.h"

namespace zelvora::emulator {

using nlohmann::json;

namespace {

struct ParseOptions {
  std::string chunkMode;  // empty: by page for PDFs and multi-page documents, by section otherwise
  long long chunkSize = 0;
  std::string tableFormat = "dynamic";
  bool pageMarkers = false;
  bool joinLines = true;
  int maxHeading = 6;
  bool headersFooters = false;
  std::set<std::string> filter{"Header", "Footer", "Page Number"};
  std::string figurePlaceholder;
  bool ocr = false;
  std::string model = "r-1";
};

ParseOptions parseOptions(const json& body) {
  ParseOptions o;
  o.chunkMode = str(body, {"retrieval", "chunking", "chunk_mode"});
  if (const json* cs = member(body, {"retrieval", "chunking", "chunk_size"}); cs && cs->is_number())
    o.chunkSize = cs->get<long long>();
  o.tableFormat = str(body, {"formatting", "table_output_format"}, "dynamic");
  o.pageMarkers = flag(body, {"formatting", "add_page_markers"}, false);
  o.joinLines = str(body, {"formatting", "line_breaks"}, "join") != "preserve";
  if (const json* h = member(body, {"formatting", "max_heading_level"}); h && h->is_number_integer())
    o.maxHeading = std::clamp(h->get<int>(), 1, 6);
  o.headersFooters = flag(body, {"formatting", "include_headers_footers"}, false);
  if (const json* f = member(body, {"retrieval", "filter_blocks"}); f && f->is_array()) {
    o.filter.clear();
    for (const auto& t : *f)
      if (t.is_string()) o.filter.insert(t.get<std::string>());
  }
  o.figurePlaceholder = str(body, {"formatting", "figure_placeholder"});
  o.ocr = flag(body, {"settings", "return_ocr_data"}, false);
  o.model = str(body, {"settings", "model"}, "r-1");
  return o;
}

std::string csvField(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string renderTable(const Block& b, const std::string& format) {
  const auto& rows = b.cells;
  if (rows.empty()) return b.content;
  std::size_t cols = 0;
  for (const auto& r : rows) cols = std::max(cols, r.size());
  auto cell = [&](const std::vector<std::string>& r, std::size_t c) { return c < r.size() ? r[c] : std::string(); };
  std::string out;
  if (format == "html") {
    out = "<table>";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out += "<tr>";
      for (std::size_t c = 0; c < cols; ++c) {
        const char* tag = i == 0 ? "th" : "td";
        out += std::string("<") + tag + ">" + htmlEscape(cell(rows[i], c), false) + "</" + tag + ">";
      }
      out += "</tr>";
    }
    return out + "</table>";
  }
  if (format == "csv") {
    for (const auto& r : rows) {
      if (!out.empty()) out += '\n';
      for (std::size_t c = 0; c < cols; ++c) out += (c ? "," : "") + csvField(cell(r, c));
    }
    return out;
  }
  if (format == "json" || format == "jsonbbox") {
    json j = json::array();
    for (const auto& r : rows) j.push_back(r);
    if (format == "jsonbbox") j = {{"rows", j}, {"bbox", bboxJSON(b.bbox)}};
    return j.dump();
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += "|";
    for (std::size_t c = 0; c < cols; ++c) out += " " + cell(rows[i], c) + " |";
    if (i == 0) {
      out += "\n|";
      for (std::size_t c = 0; c < cols; ++c) out += " --- |";
    }
  }
  return out;
}

std::string renderBlock(const Block& b, const ParseOptions& o) {
  std::string content = b.content;
  if (o.joinLines && b.type != "Table") std::replace(content.begin(), content.end(), '\n', ' ');
  if (b.type == "Title" || b.type == "Section Header") {
    int level = std::clamp(b.level > 0 ? b.level : (b.type == "Title" ? 1 : 2), 1, o.maxHeading);
    return std::string(static_cast<std::size_t>(level), '#') + " " + content;
  }
  if (b.type == "List Item") return "- " + content;
  if (b.type == "Table") return renderTable(b, o.tableFormat);
  if (b.type == "Figure") return o.figurePlaceholder.empty() ? content : o.figurePlaceholder;
  return content;
}

struct Chunk {
  std::vector<std::pair<int, const Block*>> blocks;  // page number, block
};

json chunkJSON(const Chunk& c, const ParseOptions& o) {
  std::string content;
  int lastPage = 0;
  json blocks = json::array();
  for (auto [page, b] : c.blocks) {
    std::string piece = renderBlock(*b, o);
    if (o.pageMarkers && page != lastPage) {
      if (!content.empty()) content += "\n\n";
      content += "<!-- page " + std::to_string(page) + " -->";
    }
    lastPage = page;
    if (!content.empty()) content += "\n\n";
    content += piece;
    blocks.push_back({{"type", b->type},
                      {"bbox", bboxJSON(b->bbox)},
                      {"content", b->type == "Table" ? piece : b->content},
                      {"confidence", b->type == "Figure" ? "low" : "high"},
                      {"granular_confidence", {{"parse_confidence", b->type == "Figure" ? 0.3 : 0.99}}}});
  }
  return {{"content", content}, {"embed", content}, {"blocks", blocks}};
}

std::vector<Chunk> makeChunks(const Document& doc, const std::vector<int>& pages, const ParseOptions& o) {
  std::string mode = o.chunkMode;
  if (mode.empty()) mode = (doc.kind == "pdf" || pages.size() > 1) ? "page" : "section";
  std::vector<Chunk> chunks;
  auto fresh = [&] { chunks.emplace_back(); };
  fresh();
  std::size_t size = 0;
  for (int idx : pages) {
    const Page& page = doc.pages[static_cast<std::size_t>(idx)];
    if ((mode == "page" || mode == "page_sections") && !chunks.back().blocks.empty()) {
      fresh();
      size = 0;
    }
    for (const auto& b : page.blocks) {
      bool header = b.type == "Header" || b.type == "Footer" || b.type == "Page Number";
      if (o.filter.count(b.type) && !(header && o.headersFooters)) continue;
      bool heading = b.type == "Title" || b.type == "Section Header";
      bool cut = false;
      if (mode == "block") cut = true;
      if ((mode == "section" || mode == "page_sections") && heading) cut = true;
      if (mode == "variable" && o.chunkSize > 0 && size + b.content.size() > static_cast<std::size_t>(o.chunkSize)) cut = true;
      if (mode == "variable" && heading) cut = true;
      if (mode != "variable" && o.chunkSize > 0 && size + b.content.size() > static_cast<std::size_t>(o.chunkSize)) cut = true;
      if (cut && !chunks.back().blocks.empty()) {
        fresh();
        size = 0;
      }
      chunks.back().blocks.push_back({page.number, &b});
      size += b.content.size();
    }
  }
  if (chunks.size() > 1 && chunks.back().blocks.empty()) chunks.pop_back();
  return chunks;
}

json pageBilling(const Document& doc, const std::vector<int>& pages) {
  json out = json::object();
  for (int idx : pages)
    out[std::to_string(doc.pages[static_cast<std::size_t>(idx)].number)] = json::array({doc.readable() ? "native" : "ocr"});
  return out;
}

}  // namespace

Result<Outcome> runParse(const Document& doc, const json& body, const ProcessContext& ctx) {
  auto pages = pagesFor(doc, body, {"settings", "page_range"});
  if (!pages) return std::unexpected(pages.error());
  ParseOptions o = parseOptions(body);
  auto chunks = makeChunks(doc, *pages, o);
  json chunkList = json::array();
  for (const auto& c : chunks) chunkList.push_back(chunkJSON(c, o));
  json full = {{"type", "full"}, {"chunks", chunkList}};
  if (o.ocr) {
    json wordsJ = json::array(), linesJ = json::array();
    for (int idx : *pages) {
      const Page& page = doc.pages[static_cast<std::size_t>(idx)];
      int chunkIndex = 0;
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        bool has = std::any_of(chunks[c].blocks.begin(), chunks[c].blocks.end(),
                               [&](auto& pb) { return pb.first == page.number; });
        if (has) {
          chunkIndex = static_cast<int>(c);
          break;
        }
      }
      for (const auto& w : page.words)
        wordsJ.push_back({{"text", w.text}, {"bbox", bboxJSON(w.bbox)}, {"confidence", 0.99}, {"chunk_index", chunkIndex}});
      for (const auto& l : page.lines)
        linesJ.push_back({{"text", l.text}, {"bbox", bboxJSON(l.bbox)}, {"confidence", 0.99}, {"chunk_index", chunkIndex}});
    }
    full["ocr"] = {{"words", wordsJ}, {"lines", linesJ}};
  }
  int n = static_cast<int>(pages->size());
  bool legacy = o.model == "legacy";
  double credits = n * (legacy ? 0.5 : 1.0);
  json breakdown = {{"parse_model", legacy ? "Legacy" : "R-1"}, {"tier", "Default"}, {"parse_pages", n}};
  if (doc.readable()) breakdown["parse_native_pages"] = n;
  else breakdown["ocr_pages"] = n;
  json usage = {{"num_pages", n},
                {"credits", credits},
                {"credit_breakdown", {{"parse", credits}}},
                {"page_billing_breakdown", pageBilling(doc, *pages)},
                {"usage_breakdown", breakdown}};
  Outcome out;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "parse"}, {"job_id", ctx.jobID}, {"usage", usage}, {"result", full}};
  if (!ctx.studioLink.empty()) out.response["studio_link"] = ctx.studioLink;
  if (!doc.properties.empty()) out.response["document_properties"] = doc.properties;
  return out;
}

}  // namespace zelvora::emulator
