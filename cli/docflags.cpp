#include "docflags.h"

#include "bodybuild.h"
#include "ui.h"
#include "zelvora/format.h"

namespace {

// Pieces of s split at sep, each trimmed; empty pieces kept or dropped.
std::vector<std::string> splitTrim(std::string_view s, char sep, bool keepEmpty) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    std::string_view piece = trimSpace(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
    if (keepEmpty || !piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// loadJSONArg of the flag's last value, when given; errors read "--FLAG: ...".
zelvora::Result<std::optional<nlohmann::json>> jsonFlag(const parsed& p, const std::string& flag) {
  std::string v = p.str(flag);
  if (v.empty()) return std::optional<nlohmann::json>();
  auto loaded = loadJSONArg(v);
  if (!loaded) return std::unexpected(zelvora::Error::wrap("--" + flag, loaded.error()));
  return std::optional<nlohmann::json>(std::move(*loaded));
}

// The list of category entries: the --categories file's entries first, then
// one entry per -C made by entry(). Written to path only when not empty.
template <class F>
zelvora::Status categoryList(const parsed& p, body& b, std::string_view path, F entry) {
  nlohmann::json list = nlohmann::json::array();
  auto file = jsonFlag(p, "categories");
  if (!file) return std::unexpected(file.error());
  if (*file) {
    if (!(*file)->is_array()) return zelvora::fail("--categories must be a JSON array");
    for (auto& e : **file) list.push_back(std::move(e));
  }
  if (auto it = p.vals.find("category"); it != p.vals.end()) {
    for (const std::string& v : it->second) {
      auto cat = parseCategory(v);
      if (!cat) return std::unexpected(cat.error());
      list.push_back(entry(*cat));
    }
  }
  if (!list.empty()) (void)b.set(path, std::move(list));
  return {};
}

template <class M>
zelvora::Result<body> buildChecked(const parsed& p, M map, std::string_view need, const char* message) {
  auto b = buildBody(p, [&p, &map](body& b) { return map(p, b); });
  if (!b) return b;
  if (!b->present(need)) return zelvora::fail(message);
  return b;
}

}  // namespace

zelvora::Result<category> parseCategory(std::string_view value) {
  auto eq = value.find('=');
  if (eq == std::string_view::npos || trimSpace(value.substr(0, eq)).empty()) {
    return zelvora::fail("category " + zelvora::quote(value) + " must look like name=description");
  }
  return category{std::string(trimSpace(value.substr(0, eq))), std::string(trimSpace(value.substr(eq + 1)))};
}

nlohmann::json quickSchema(std::string_view text) {
  nlohmann::json props = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  for (const std::string& piece : splitTrim(text, ',', false)) {
    std::string name = piece, type;
    if (auto colon = piece.find(':'); colon != std::string::npos) {
      name = piece.substr(0, colon);
      type = piece.substr(colon + 1);
    }
    if (type.empty()) type = "string";
    nlohmann::json prop;
    if (type.size() >= 2 && type.ends_with("[]")) {
      prop = {{"type", "array"}, {"items", {{"type", type.substr(0, type.size() - 2)}}}};
    } else {
      prop = {{"type", type}};
    }
    props[name] = std::move(prop);
    required.push_back(name);
  }
  return {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}

zelvora::Status mapParseFlags(const parsed& p, body& b) {
  flagStr(p, b, "model", "settings.model");
  flagStr(p, b, "chunk", "retrieval.chunking.chunk_mode");
  if (std::string v = p.str("chunk-size"); !v.empty()) {
    auto size = parseSetValue(v);
    if (!size) return std::unexpected(zelvora::Error::wrap("--chunk-size", size.error()));
    (void)b.set("retrieval.chunking.chunk_size", std::move(*size));
  }
  flagStr(p, b, "tables", "formatting.table_output_format");
  flagBool(p, b, "page-markers", "formatting.add_page_markers");
  flagBool(p, b, "ocr-data", "settings.return_ocr_data");
  flagBool(p, b, "charts", "enhance.advanced_chart_agent");
  if (std::string v = p.str("images"); !v.empty()) {
    (void)b.set("settings.return_images", splitTrim(v, ',', true));
  }
  if (p.has("agentic")) {
    (void)b.set("enhance.agentic", nlohmann::json::array({{{"scope", "table"}}, {{"scope", "text"}}, {{"scope", "figure"}}}));
  }
  return applyPages(p, b, parsePagesPath);
}

zelvora::Status mapExtractFlags(const parsed& p, body& b) {
  auto schema = jsonFlag(p, "schema");
  if (!schema) return std::unexpected(schema.error());
  if (*schema) (void)b.set("instructions.schema", std::move(**schema));
  if (std::string v = p.str("fields"); !v.empty()) (void)b.set("instructions.schema", quickSchema(v));
  flagStr(p, b, "prompt", "instructions.system_prompt");
  flagBool(p, b, "deep", "settings.deep_extract");
  flagBool(p, b, "citations", "settings.citations.enabled");
  return applyPages(p, b, extractPagesPath);
}

zelvora::Status mapSplitFlags(const parsed& p, body& b) {
  auto st = categoryList(p, b, "split_description", [](const category& c) {
    static constexpr std::string_view marker = ";partition_key=";
    nlohmann::json e = {{"name", c.name}, {"description", c.description}};
    if (auto at = c.description.find(marker); at != std::string::npos) {
      std::string_view d = c.description;
      e["description"] = std::string(trimSpace(d.substr(0, at)));
      e["partition_key"] = std::string(trimSpace(d.substr(at + marker.size())));
    }
    return e;
  });
  if (!st) return st;
  flagStr(p, b, "rules", "split_rules");
  flagBool(p, b, "deep", "settings.deep_split");
  return applyPages(p, b, splitPagesPath);
}

zelvora::Status mapClassifyFlags(const parsed& p, body& b) {
  auto st = categoryList(p, b, "classification_schema", [](const category& c) {
    return nlohmann::json{{"category", c.name}, {"criteria", splitTrim(c.description, ';', false)}};
  });
  if (!st) return st;
  if (p.has("accurate")) (void)b.set("model", "accurate");
  flagStr(p, b, "metadata", "document_metadata");
  return applyPages(p, b, classifyPagesPath);
}

zelvora::Status mapEditFlags(const parsed& p, body& b) {
  if (std::string v = p.str("instructions"); !v.empty()) {
    if (v[0] == '@') {
      auto text = readFileArg(std::string_view(v).substr(1));
      if (!text) return std::unexpected(text.error());
      v = std::move(*text);
    }
    (void)b.set("edit_instructions", v);
  }
  auto form = jsonFlag(p, "form-schema");
  if (!form) return std::unexpected(form.error());
  if (*form) (void)b.set("form_schema", std::move(**form));
  flagBool(p, b, "flatten", "edit_options.flatten");
  flagStr(p, b, "ink", "edit_options.color");
  return {};  // edit takes no page selection
}

zelvora::Result<body> buildParseBody(const parsed& p) {
  return buildBody(p, [&p](body& b) { return mapParseFlags(p, b); });
}

zelvora::Result<body> buildExtractBody(const parsed& p) {
  return buildChecked(p, mapExtractFlags, "instructions.schema",
                      "extract needs a schema: -s schema.json, -f field,field or -S instructions.schema=@file");
}

zelvora::Result<body> buildSplitBody(const parsed& p) {
  return buildChecked(p, mapSplitFlags, "split_description",
                      "split needs categories: -C name=description or --categories file.json");
}

zelvora::Result<body> buildClassifyBody(cmdCtx& c, const parsed& p) {
  if (c.async) {
    warn("classify has no async endpoint; running synchronously");
    c.async = false;
  }
  return buildChecked(p, mapClassifyFlags, "classification_schema",
                      "classify needs categories: -C name=criteria or --categories file.json");
}

zelvora::Result<body> buildEditBody(const parsed& p) {
  auto b = buildChecked(p, mapEditFlags, "edit_instructions", "edit needs -i \"instructions\"");
  if (!b) return b;
  if (p.pos.size() > 1) return zelvora::fail("edit takes one input");
  return b;
}
