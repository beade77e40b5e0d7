// The emulated extraction: a JSON Schema filled from the "name: value"
// pairs of the document, with citations and confidences.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "processing_impl.h"
#include "zelvora/text.h"

namespace zelvora::emulator {

using nlohmann::json;

namespace {

// The pair whose key best names the property, by its name or its title.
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
    std::string v(TrimSpace(value));
    if (s.contains("enum") && s["enum"].is_array()) {
      for (const auto& e : s["enum"])
        if (e.is_string() && AsciiLower(e.get<std::string>()) == AsciiLower(v)) return e;
      for (const auto& e : s["enum"])
        if (e.is_string() && AsciiLower(v).find(AsciiLower(e.get<std::string>())) != std::string::npos) return e;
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
      std::string l = AsciiLower(v);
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
        std::string piece(TrimSpace(v.substr(start, sep == std::string::npos ? std::string::npos : sep - start)));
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

}  // namespace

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
    return std::unexpected(serviceError(400, ErrorCode::InvalidSchema,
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

}  // namespace zelvora::emulator
