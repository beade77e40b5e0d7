#include "processing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "pdf.h"

namespace zelvora::emulator {

using nlohmann::json;

Error serviceError(int status, std::string code, std::string message) {
  return Error(std::move(message), std::make_shared<ServiceError>(status, std::move(code)));
}

namespace {

// ---- small helpers -------------------------------------------------------

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Lower-case letters and digits only: "Invoice Number" and invoice_number meet.
std::string norm(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const json* member(const json& obj, std::initializer_list<const char*> path) {
  const json* cur = &obj;
  for (const char* k : path) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(k);
    if (it == cur->end() || it->is_null()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string str(const json& obj, std::initializer_list<const char*> path, std::string def = "") {
  const json* v = member(obj, path);
  return v && v->is_string() ? v->get<std::string>() : def;
}

bool flag(const json& obj, std::initializer_list<const char*> path, bool def) {
  const json* v = member(obj, path);
  return v && v->is_boolean() ? v->get<bool>() : def;
}

double round2(double v) { return std::round(v * 100) / 100; }

double round4(double v) { return std::round(v * 1e4) / 1e4; }

json bboxJSON(const BBox& b) {
  return {{"left", round4(b.left)}, {"top", round4(b.top)}, {"width", round4(b.width)}, {"height", round4(b.height)},
          {"page", b.page}};
}

const std::set<std::string>& stopWords() {
  static const std::set<std::string> words = {
      "a", "an", "and", "are", "as", "at", "be", "by", "for", "from", "has", "have", "in", "is", "it",
      "its", "of", "on", "or", "that", "the", "this", "to", "with", "any", "all", "each", "which", "who"};
  return words;
}

std::string stem(std::string w) {
  if (w.size() > 4 && w.ends_with("ies")) return w.substr(0, w.size() - 3) + "y";
  if (w.size() > 3 && w.ends_with('s') && !w.ends_with("ss")) w.pop_back();
  return w;
}

// Significant words of a text, lower-cased and crudely stemmed.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.size() >= 2 && !stopWords().count(cur)) out.push_back(stem(cur));
    cur.clear();
  };
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else flush();
  }
  flush();
  return out;
}

std::set<std::string> wordSet(std::string_view text) {
  auto w = words(text);
  return {w.begin(), w.end()};
}

// ---- pages and pairs -----------------------------------------------------

struct Pair {
  std::string key, value, line;
  int page = 1;
  BBox bbox;
};

BBox lineBox(const Page& page, std::string_view line) {
  for (const auto& l : page.lines)
    if (trim(l.text) == trim(line)) return l.bbox;
  for (const auto& b : page.blocks)
    if (b.content.find(std::string(trim(line))) != std::string::npos) return b.bbox;
  return BBox{0, 0, 1, 1, page.number};
}

std::vector<Pair> collectPairs(const Document& doc, const std::vector<int>& pages) {
  std::vector<Pair> pairs;
  for (int idx : pages) {
    const Page& page = doc.pages[static_cast<std::size_t>(idx)];
    bool tableRowsDone = false;
    for (const auto& b : page.blocks) {
      // A table with a header row gives one pair per cell of every data row.
      if (b.type == "Table" && b.cells.size() >= 2 && b.cells[0].size() > 2) {
        for (std::size_t r = 1; r < b.cells.size(); ++r)
          for (std::size_t c = 0; c < b.cells[r].size() && c < b.cells[0].size(); ++c)
            if (!b.cells[r][c].empty()) pairs.push_back({b.cells[0][c], b.cells[r][c], b.content, page.number, b.bbox});
        tableRowsDone = true;
      }
    }
    std::size_t start = 0;
    const std::string& text = page.text;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      std::string k, v;
      bool wideTableRow = tableRowsDone && !trim(line).empty() && trim(line)[0] == '|';
      if (!wideTableRow && keyValueLine(line, &k, &v)) pairs.push_back({k, v, std::string(trim(line)), page.number, lineBox(page, line)});
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  return pairs;
}

// How well a pair's key names a property: 3 exact, 2 key contains the
// name, 1 name contains the key, 0 not at all.
int keyMatch(const std::string& pairKey, const std::string& name) {
  std::string k = norm(pairKey), n = norm(name);
  if (k.empty() || n.empty()) return 0;
  if (k == n) return 3;
  if (n.size() >= 3 && k.find(n) != std::string::npos) return 2;
  if (k.size() >= 3 && n.find(k) != std::string::npos) return 1;
  return 0;
}

const Pair* findPair(const std::vector<Pair>& pairs, const std::string& name, const std::string& title) {
  const Pair* best = nullptr;
  int bestScore = 0;
  for (const auto& p : pairs) {
    int s = std::max(keyMatch(p.key, name), title.empty() ? 0 : keyMatch(p.key, title));
    if (s > bestScore) {
      best = &p;
      bestScore = s;
    }
  }
  return best;
}

// ---- schema filling --------------------------------------------------------

struct Filler {
  const json& root;
  const std::vector<Pair>& pairs;
  int fields = 0;

  const json& resolve(const json& s) const {
    const json* cur = &s;
    for (int hops = 0; hops < 8 && cur->is_object() && cur->contains("$ref") && (*cur)["$ref"].is_string(); ++hops) {
      std::string ref = (*cur)["$ref"];
      const json* target = nullptr;
      for (const char* prefix : {"#/$defs/", "#/definitions/"}) {
        if (ref.rfind(prefix, 0) == 0) {
          std::string name = ref.substr(std::string(prefix).size());
          const char* sect = std::string(prefix) == "#/$defs/" ? "$defs" : "definitions";
          if (root.contains(sect) && root[sect].contains(name)) target = &root[sect][name];
        }
      }
      if (!target) break;
      cur = target;
    }
    if (cur->is_object()) {
      for (const char* alt : {"anyOf", "oneOf"}) {
        auto it = cur->find(alt);
        if (it != cur->end() && it->is_array()) {
          for (const auto& a : *it) {
            const json& r = resolve(a);
            if (!(r.is_object() && r.value("type", json()) == "null")) return r;
          }
        }
      }
    }
    return *cur;
  }

  static std::string typeOf(const json& s) {
    if (!s.is_object()) return "";
    auto it = s.find("type");
    if (it != s.end()) {
      if (it->is_string()) return *it;
      if (it->is_array())
        for (const auto& t : *it)
          if (t.is_string() && t != "null") return t;
    }
    if (s.contains("properties")) return "object";
    if (s.contains("items")) return "array";
    if (s.contains("enum")) return "string";
    return "";
  }

  json scalar(const json& s, const std::string& type, const std::string& value) const {
    std::string v(trim(value));
    if (s.contains("enum") && s["enum"].is_array()) {
      for (const auto& e : s["enum"])
        if (e.is_string() && lower(e.get<std::string>()) == lower(v)) return e;
      for (const auto& e : s["enum"])
        if (e.is_string() && lower(v).find(lower(e.get<std::string>())) != std::string::npos) return e;
      return nullptr;
    }
    if (type == "number" || type == "integer") {
      std::string digits;
      bool neg = false, seenDigit = false, seenDot = false;
      for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
          digits += c;
          seenDigit = true;
        } else if (c == '.' && seenDigit && !seenDot && i + 1 < v.size() && std::isdigit(static_cast<unsigned char>(v[i + 1]))) {
          digits += c;
          seenDot = true;
        } else if (c == ',' && seenDigit) {
          continue;
        } else if ((c == '-' || c == '(') && !seenDigit) {
          neg = true;
        } else if (seenDigit) {
          break;
        }
      }
      if (!seenDigit) return nullptr;
      double d = std::stod(digits) * (neg ? -1 : 1);
      if (type == "integer") return static_cast<long long>(std::llround(d));
      if (d == std::floor(d) && std::fabs(d) < 1e15 && !seenDot) return static_cast<long long>(d);
      return d;
    }
    if (type == "boolean") {
      std::string l = lower(v);
      if (l == "yes" || l == "true" || l == "y" || l == "x" || l == "[x]" || l == "checked" || l == "1" || l == "on") return true;
      if (l == "no" || l == "false" || l == "n" || l == "[ ]" || l == "unchecked" || l == "0" || l == "off") return false;
      return nullptr;
    }
    return v;
  }

  // Fills schema s named name; cite receives the citation mirror.
  json fill(const json& raw, const std::string& name, json& cite) {
    const json& s = resolve(raw);
    std::string type = typeOf(s);
    std::string title = s.is_object() ? s.value("title", std::string()) : std::string();
    if (type == "object") {
      json out = json::object();
      cite = json::object();
      if (s.contains("properties") && s["properties"].is_object()) {
        for (const auto& [k, v] : s["properties"].items()) {
          json c;
          out[k] = fill(v, k, c);
          cite[k] = c;
        }
      }
      return out;
    }
    if (type == "array") {
      json items = s.is_object() && s.contains("items") ? resolve(s["items"]) : json::object();
      std::string itemType = typeOf(items);
      if (itemType == "object") return rows(items, cite);
      ++fields;
      cite = json::array();
      const Pair* p = findPair(pairs, name, title);
      json out = json::array();
      if (!p) return out;
      cite.push_back(citation(*p));
      std::string v = p->value;
      std::size_t start = 0;
      while (start <= v.size()) {
        std::size_t sep = v.find_first_of(",;", start);
        std::string piece(trim(v.substr(start, sep == std::string::npos ? std::string::npos : sep - start)));
        if (!piece.empty()) {
          json val = scalar(items, itemType.empty() ? "string" : itemType, piece);
          if (!val.is_null()) out.push_back(val);
        }
        if (sep == std::string::npos) break;
        start = sep + 1;
      }
      return out;
    }
    ++fields;
    cite = json::array();
    const Pair* p = findPair(pairs, name, title);
    if (!p) return nullptr;
    json v = scalar(s, type.empty() ? "string" : type, p->value);
    if (!v.is_null()) cite.push_back(citation(*p));
    return v;
  }

  // A list of objects: consecutive pairs naming the item's properties form
  // one item; a property seen again starts the next.
  json rows(const json& items, json& cite) {
    if (!items.contains("properties") || !items["properties"].is_object()) {
      cite = json::array();
      return json::array();
    }
    fields += static_cast<int>(items["properties"].size());
    // Keys that name a property exactly first; looser matches only when
    // no key does.
    json out = rowsMatching(items["properties"], 3, cite);
    if (out.empty()) out = rowsMatching(items["properties"], 2, cite);
    return out;
  }

  json rowsMatching(const json& props, int minScore, json& cite) {
    json out = json::array();
    cite = json::array();
    json cur = json::object(), curCite = json::object();
    auto flush = [&] {
      if (cur.empty()) return;
      for (const auto& [k, v] : props.items())
        if (!cur.contains(k)) {
          cur[k] = nullptr;
          curCite[k] = json::array();
        }
      out.push_back(cur);
      cite.push_back(curCite);
      cur = json::object();
      curCite = json::object();
    };
    for (const auto& p : pairs) {
      std::string prop;
      int best = 0;
      for (const auto& [k, v] : props.items()) {
        int m = std::max(keyMatch(p.key, k), keyMatch(p.key, resolve(v).value("title", std::string())));
        if (m > best) {
          best = m;
          prop = k;
        }
      }
      if (best < minScore) continue;
      if (cur.contains(prop)) flush();
      const json& ps = resolve(props[prop]);
      std::string t = typeOf(ps);
      cur[prop] = scalar(ps, t.empty() ? "string" : t, p.value);
      curCite[prop] = json::array({citation(p)});
    }
    flush();
    return out;
  }

  bool withText = false;
  json citation(const Pair& p) const {
    json c = {{"page", p.page}, {"bbox", bboxJSON(p.bbox)}};
    if (withText) c["text"] = p.line;
    return c;
  }
};

// Counts the fields of the filled value that hold something.
void countFound(const json& v, int& found, int& total) {
  if (v.is_object()) {
    for (const auto& [k, x] : v.items()) countFound(x, found, total);
    return;
  }
  ++total;
  if (!v.is_null() && !(v.is_array() && v.empty())) ++found;
}

// ---- parse ---------------------------------------------------------------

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

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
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
        out += std::string("<") + tag + ">" + htmlEscape(cell(rows[i], c)) + "</" + tag + ">";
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

Result<std::vector<int>> pagesFor(const Document& doc, const json& body, std::initializer_list<const char*> path) {
  const json* range = member(body, path);
  return selectPages(range ? *range : json(), static_cast<int>(doc.pages.size()));
}

}  // namespace

Result<std::vector<int>> selectPages(const json& range, int pageCount) {
  std::vector<int> out;
  std::set<int> seen;
  auto add = [&](long long p) {
    if (p >= 1 && p <= pageCount && seen.insert(static_cast<int>(p)).second) out.push_back(static_cast<int>(p - 1));
  };
  auto addRange = [&](const json& r) {
    long long start = r.contains("start") && r["start"].is_number() ? r["start"].get<long long>() : 1;
    long long end = r.contains("end") && r["end"].is_number() ? r["end"].get<long long>() : pageCount;
    for (long long p = std::max(1LL, start); p <= std::min<long long>(end, pageCount); ++p) add(p);
  };
  if (range.is_null()) {
    for (int p = 1; p <= pageCount; ++p) add(p);
  } else if (range.is_object()) {
    addRange(range);
  } else if (range.is_array()) {
    for (const auto& e : range) {
      if (e.is_number()) add(e.get<long long>());
      else if (e.is_object()) addRange(e);
    }
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) {
    return std::unexpected(serviceError(400, "INVALID_REQUEST",
                                        "page_range selects none of the document's " + std::to_string(pageCount) + " pages"));
  }
  return out;
}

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

json fillSchema(const json& schema, const std::string& text) {
  Document doc;
  Page page;
  page.text = text;
  page.blocks = textBlocks(text, 1, true);
  doc.pages.push_back(page);
  auto pairs = collectPairs(doc, {0});
  Filler f{schema, pairs};
  json cite;
  return f.fill(schema, "", cite);
}

Result<Outcome> runExtract(const Document& doc, const json& body, const ProcessContext& ctx) {
  const json* schema = member(body, {"instructions", "schema"});
  if (!schema || !schema->is_object() || (schema->contains("type") && (*schema)["type"] != "object") ||
      !schema->contains("properties") || !(*schema)["properties"].is_object()) {
    return std::unexpected(serviceError(400, "INVALID_SCHEMA",
                                        "instructions.schema must be a JSON Schema object with \"properties\""));
  }
  auto pages = pagesFor(doc, body, {"settings", "page_range"});
  if (!pages) return std::unexpected(pages.error());
  auto pairs = collectPairs(doc, *pages);
  Filler f{*schema, pairs};
  f.withText = flag(body, {"settings", "citations", "include_text"}, false);
  json cite;
  json value = f.fill(*schema, "", cite);
  int found = 0, total = 0;
  countFound(value, found, total);
  int n = static_cast<int>(pages->size());
  bool deep = flag(body, {"settings", "deep_extract"}, false);
  double credits = n * (deep ? 4.0 : 2.0);
  json usage = {{"num_pages", n},
                {"num_fields", f.fields},
                {"credits", credits},
                {"extract_mode", "extract"},
                {"usage_breakdown",
                 {{"extract_model", deep ? "Deep Extract" : "Extract"}, {"tier", "Default"}, {"extract_pages", n},
                  {"extract_fields", f.fields}}}};
  Outcome out;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "extract"},
                  {"job_id", ctx.jobID},
                  {"usage", usage},
                  {"result", json::array({value})},
                  {"confidence", total > 0 && found == total ? "high" : "low"}};
  if (!ctx.studioLink.empty()) out.response["studio_link"] = ctx.studioLink;
  if (flag(body, {"settings", "citations", "enabled"}, false)) out.response["citations"] = json::array({cite});
  if (flag(body, {"settings", "response_confidence"}, false)) {
    json conf = json::object();
    for (const auto& [k, v] : value.items()) {
      int fd = 0, tt = 0;
      countFound(v, fd, tt);
      conf[k] = tt == 0 ? 0.0 : round2(0.95 * fd / tt);
    }
    out.response["response_confidence"] = conf;
  }
  return out;
}

namespace {

struct Category {
  std::string name, description, partitionKey;
  std::vector<std::string> identifiers;
  bool allowMultiple = true;
};

int scorePage(const Page& page, const std::set<std::string>& pageWords, const Category& c, std::vector<std::string>* hits) {
  int score = 0;
  std::string text = lower(page.text);
  for (const auto& id : c.identifiers) {
    if (!id.empty() && text.find(lower(id)) != std::string::npos) {
      score += 3;
      if (hits) hits->push_back(id);
    }
  }
  std::set<std::string> counted;
  for (const auto& w : words(c.name))
    if (pageWords.count(w) && counted.insert(w).second) {
      score += 2;
      if (hits) hits->push_back(w);
    }
  for (const auto& w : words(c.description))
    if (pageWords.count(w) && counted.insert(w).second) {
      score += 1;
      if (hits) hits->push_back(w);
    }
  return score;
}

std::string pageValue(const Document& doc, int idx, const std::string& key) {
  if (key.empty()) return "";
  auto pairs = collectPairs(doc, {idx});
  for (const auto& p : pairs)
    if (keyMatch(p.key, key) >= 2) return p.value;
  return "";
}

std::string joinWords(const std::vector<std::string>& ws) {
  std::string out;
  for (const auto& w : ws) out += (out.empty() ? "" : ", ") + w;
  return out;
}

}  // namespace

Result<Outcome> runSplit(const Document& doc, const json& body, const ProcessContext& ctx) {
  std::vector<Category> cats;
  if (const json* d = member(body, {"split_description"}); d && d->is_array()) {
    for (const auto& e : *d) {
      if (!e.is_object()) continue;
      Category c;
      c.name = e.value("name", std::string());
      if (e.contains("description") && e["description"].is_string()) c.description = e["description"];
      if (e.contains("partition_key") && e["partition_key"].is_string()) c.partitionKey = e["partition_key"];
      if (e.contains("allow_multiple") && e["allow_multiple"].is_boolean()) c.allowMultiple = e["allow_multiple"];
      if (e.contains("identifiers") && e["identifiers"].is_array())
        for (const auto& id : e["identifiers"])
          if (id.is_string()) c.identifiers.push_back(id);
      cats.push_back(std::move(c));
    }
  }
  if (cats.empty()) return std::unexpected(serviceError(400, "INVALID_REQUEST", "split_description needs at least one category"));
  auto pages = pagesFor(doc, body, {"parsing", "settings", "page_range"});
  if (!pages) return std::unexpected(pages.error());
  bool deep = flag(body, {"settings", "deep_split"}, false);
  bool withConf = flag(body, {"settings", "confidence"}, true);
  bool dropUnmatched = str(body, {"settings", "unmatched"}, "other") == "drop";

  struct Assigned {
    int cat = -1;  // -1: unmatched ("other")
    int score = 0;
    std::vector<std::string> hits;
  };
  std::vector<Assigned> assigned;
  for (int idx : *pages) {
    const Page& page = doc.pages[static_cast<std::size_t>(idx)];
    auto pw = wordSet(page.text);
    Assigned a;
    for (std::size_t c = 0; c < cats.size(); ++c) {
      std::vector<std::string> hits;
      int s = scorePage(page, pw, cats[c], &hits);
      if (s > a.score) {
        a.cat = static_cast<int>(c);
        a.score = s;
        a.hits = hits;
      }
    }
    assigned.push_back(std::move(a));
  }
  // Runs of consecutive pages in one category.
  struct Run {
    int cat;
    std::vector<std::size_t> items;  // indices into pages / assigned
  };
  std::vector<Run> runs;
  for (std::size_t i = 0; i < assigned.size(); ++i) {
    int cat = assigned[i].cat;
    if (cat < 0 && dropUnmatched) continue;
    Run* into = nullptr;
    if (!runs.empty() && runs.back().cat == cat && runs.back().items.back() == i - 1) into = &runs.back();
    // A category that may appear only once gathers all its pages in its first run.
    if (!into && cat >= 0 && !cats[static_cast<std::size_t>(cat)].allowMultiple) {
      for (auto& r : runs)
        if (r.cat == cat) {
          into = &r;
          break;
        }
    }
    if (into) into->items.push_back(i);
    else runs.push_back({cat, {i}});
  }
  auto catName = [&](int c) { return c < 0 ? std::string("other") : cats[static_cast<std::size_t>(c)].name; };
  auto pageNo = [&](std::size_t i) { return doc.pages[static_cast<std::size_t>((*pages)[i])].number; };
  json splits = json::array();
  json mapping = json::object();
  for (const auto& r : runs) {
    std::string name = catName(r.cat);
    std::string key = r.cat >= 0 ? cats[static_cast<std::size_t>(r.cat)].partitionKey : "";
    // Partitions: pages grouped by the value of the partition key, carried forward.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> parts;
    std::string current;
    for (auto i : r.items) {
      std::string v = pageValue(doc, (*pages)[i], key);
      if (!v.empty()) current = v;
      if (current.empty()) continue;
      if (parts.empty() || parts.back().first != current) parts.push_back({current, {}});
      parts.back().second.push_back(i);
    }
    int total = 0;
    for (auto i : r.items) total += assigned[i].score;
    std::string conf = total >= 2 * static_cast<int>(r.items.size()) ? "high" : "low";
    for (auto i : r.items) mapping[name].push_back(pageNo(i));
    if (deep) {
      auto evidence = [&](std::size_t i) {
        const auto& a = assigned[i];
        std::string level = a.score >= 4 ? "high" : a.score >= 2 ? "medium" : "low";
        json ev = {{"page_number", pageNo(i)},
                   {"evidence", a.hits.empty() ? "no words of any category on this page" : "matched " + joinWords(a.hits)}};
        if (withConf) ev["confidence"] = level;
        return ev;
      };
      json pagesJ = json::array();
      for (auto i : r.items) pagesJ.push_back(evidence(i));
      json s = {{"name", name}, {"pages", pagesJ}};
      if (!parts.empty()) {
        json ps = json::array();
        for (const auto& [pname, items] : parts) {
          json pp = json::array();
          for (auto i : items) pp.push_back(evidence(i));
          ps.push_back({{"name", pname}, {"pages", pp}});
        }
        s["partitions"] = ps;
      }
      splits.push_back(s);
    } else {
      json pagesJ = json::array();
      for (auto i : r.items) pagesJ.push_back(pageNo(i));
      json s = {{"name", name}, {"pages", pagesJ}};
      if (withConf) s["conf"] = conf;
      if (!parts.empty()) {
        json ps = json::array();
        for (const auto& [pname, items] : parts) {
          json pp = json::array();
          for (auto i : items) pp.push_back(pageNo(i));
          json part = {{"name", pname}, {"pages", pp}};
          if (withConf) part["conf"] = conf;
          ps.push_back(part);
        }
        s["partitions"] = ps;
      }
      splits.push_back(s);
    }
  }
  int n = static_cast<int>(pages->size());
  double credits = n * (deep ? 1.0 : 0.5);
  json usage = {{"num_pages", n},
                {"credits", credits},
                {"usage_breakdown", {{"split_model", deep ? "Deep Split" : "Split"}, {"split_pages", n}}}};
  json result = deep ? json{{"splits", splits}} : json{{"section_mapping", mapping}, {"splits", splits}};
  Outcome out;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "split"}, {"job_id", ctx.jobID}, {"usage", usage}, {"result", result}};
  return out;
}

Result<Outcome> runClassify(const Document& doc, const json& body, const ProcessContext& ctx) {
  struct Cat {
    std::string name, description;
    std::vector<std::string> criteria;
  };
  std::vector<Cat> cats;
  if (const json* d = member(body, {"classification_schema"}); d && d->is_array()) {
    for (const auto& e : *d) {
      if (!e.is_object()) continue;
      Cat c;
      c.name = e.value("category", std::string());
      if (e.contains("description") && e["description"].is_string()) c.description = e["description"];
      if (e.contains("criteria") && e["criteria"].is_array())
        for (const auto& cr : e["criteria"])
          if (cr.is_string()) c.criteria.push_back(cr);
      cats.push_back(std::move(c));
    }
  }
  if (cats.empty()) {
    return std::unexpected(serviceError(400, "INVALID_REQUEST", "classification_schema needs at least one category"));
  }
  auto pages = pagesFor(doc, body, {"page_range"});
  if (!pages) return std::unexpected(pages.error());
  std::string text;
  for (int idx : *pages) text += doc.pages[static_cast<std::size_t>(idx)].text + "\n";
  auto docWords = wordSet(text);
  auto fraction = [&](std::string_view phrase) {
    auto ws = words(phrase);
    if (ws.empty()) return 0.0;
    int hit = 0;
    for (const auto& w : ws) hit += docWords.count(w) ? 1 : 0;
    return static_cast<double>(hit) / static_cast<double>(ws.size());
  };
  json categories = json::array();
  int best = -1;
  double bestScore = 0, second = 0;
  for (std::size_t c = 0; c < cats.size(); ++c) {
    json crit = json::array();
    double sum = 0;
    for (const auto& cr : cats[c].criteria) {
      double f = fraction(cr);
      sum += f;
      crit.push_back({{"criterion", cr}, {"confidence", f >= 0.75 ? "high" : "low"}});
    }
    double score = cats[c].criteria.empty() ? fraction(cats[c].name + " " + cats[c].description)
                                            : sum / static_cast<double>(cats[c].criteria.size());
    score = round2(score);
    categories.push_back({{"category", cats[c].name}, {"confidence", score}, {"criteria_confidence", crit}});
    if (score > bestScore) {
      second = bestScore;
      bestScore = score;
      best = static_cast<int>(c);
    } else if (score > second) {
      second = score;
    }
  }
  std::string chosen = best >= 0 ? cats[static_cast<std::size_t>(best)].name : str(body, {"fallback_category"}, "other");
  std::string level = bestScore >= 0.75 && bestScore - second >= 0.25 ? "high" : bestScore >= 0.4 ? "medium" : "low";
  int n = static_cast<int>(pages->size());
  bool accurate = str(body, {"model"}, "fast") == "accurate";
  double credits = n * (accurate ? 0.5 : 0.25);
  Outcome out;
  out.numPages = n;
  out.totalPages = static_cast<int>(doc.pages.size());
  out.response = {{"response_type", "classify"},
                  {"job_id", ctx.jobID},
                  {"result", {{"category", chosen}}},
                  {"usage",
                   {{"num_pages", n},
                    {"num_categories", cats.size()},
                    {"credits", credits},
                    {"usage_breakdown", {{"classify_model", accurate ? "Deep Classify" : "Classify"}, {"classify_pages", n}}}}}};
  if (flag(body, {"confidence"}, true)) out.response["response_confidence"] = {{"categories", categories}, {"confidence", level}};
  std::string meta = str(body, {"document_metadata"});
  if (!meta.empty()) out.response["extra_metadata"] = {{"document_metadata", meta}, {"grouping", chosen}};
  return out;
}

namespace {

std::string unquote(std::string_view s) {
  s = trim(s);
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
  std::string l = lower(s);
  std::string w = " " + lower(word) + " ";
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
    std::string s(trim(instruction));
    if (s.empty()) return;
    std::string l = lower(s);
    std::string a, b;
    auto rest = [&](std::size_t n) { return std::string(trim(std::string_view(s).substr(n))); };
    if (l.rfind("replace ", 0) == 0 && splitAt(rest(8), "with", &a, &b)) {
      replaceText(unquote(a), unquote(b));
    } else if ((l.rfind("set ", 0) == 0 || l.rfind("change ", 0) == 0 || l.rfind("update ", 0) == 0) &&
               splitAt(rest(l.find(' ') + 1), "to", &a, &b)) {
      std::string key = unquote(a), value = unquote(b);
      if (!setField(key, value) && !replaceText(key, value)) append(key + ": " + value);
    } else if (l.rfind("fill ", 0) == 0) {
      std::string r = rest(5);
      if (lower(r).rfind("in ", 0) == 0) r = std::string(trim(std::string_view(r).substr(3)));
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
    return std::unexpected(serviceError(400, "UNSUPPORTED_FILE_TYPE",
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
      std::string lv = lower(pr.value);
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
