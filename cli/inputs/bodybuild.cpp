#include "inputs/bodybuild.h"

#include "output/layout.h"
#include "zelvora/format.h"

zelvora::Result<body> buildBody(const globalOptions& g, const flagMapper& mapper) {
  body b;
  if (!g.config.empty()) {
    auto loaded = loadBody(g.config);
    if (!loaded) return std::unexpected(loaded.error());
    b = std::move(*loaded);
  }
  if (mapper) {
    if (auto st = mapper(b); !st) return std::unexpected(st.error());
  }
  for (const std::string& kv : g.set) {
    auto eq = kv.find('=');
    if (eq == std::string::npos) return zelvora::fail("--set " + zelvora::quote(kv) + ": expected path=value");
    std::string path(trimSpace(std::string_view(kv).substr(0, eq)));
    auto v = parseSetValue(std::string_view(kv).substr(eq + 1));
    if (!v) return std::unexpected(zelvora::Error::wrap("--set " + path, v.error()));
    if (auto st = b.set(path, std::move(*v)); !st) return std::unexpected(st.error());
  }
  return b;
}

zelvora::Result<body> buildChecked(const globalOptions& g, const flagMapper& mapper, std::string_view need,
                                   const char* message) {
  auto b = buildBody(g, mapper);
  if (!b) return b;
  if (!b->present(need)) return zelvora::fail(message);
  return b;
}

void setText(body& b, std::string_view path, const std::string& value) {
  if (!value.empty()) (void)b.set(path, value);
}

void setSwitch(body& b, std::string_view path, std::optional<bool> value) {
  if (value) (void)b.set(path, *value);
}

zelvora::Status applyPages(const std::string& pages, body& b, std::string_view path) {
  if (pages.empty()) return {};
  auto sel = pageSelection(pages);
  if (!sel) return std::unexpected(sel.error());
  return b.set(path, std::move(*sel));
}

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

zelvora::Result<std::optional<nlohmann::json>> jsonFlag(std::string_view name, const std::string& value) {
  if (value.empty()) return std::optional<nlohmann::json>();
  auto loaded = loadJSONArg(value);
  if (!loaded) return std::unexpected(zelvora::Error::wrap("--" + std::string(name), loaded.error()));
  return std::optional<nlohmann::json>(std::move(*loaded));
}

zelvora::Result<category> parseCategory(std::string_view value) {
  auto eq = value.find('=');
  if (eq == std::string_view::npos || trimSpace(value.substr(0, eq)).empty()) {
    return zelvora::fail("category " + zelvora::quote(value) + " must look like name=description");
  }
  return category{std::string(trimSpace(value.substr(0, eq))), std::string(trimSpace(value.substr(eq + 1)))};
}

zelvora::Status categoryList(body& b, std::string_view path, const std::string& file,
                             const std::vector<std::string>& categories,
                             const std::function<nlohmann::json(const category&)>& entry) {
  nlohmann::json list = nlohmann::json::array();
  auto loaded = jsonFlag("categories", file);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) {
    if (!(*loaded)->is_array()) return zelvora::fail("--categories must be a JSON array");
    for (auto& e : **loaded) list.push_back(std::move(e));
  }
  for (const std::string& v : categories) {
    auto cat = parseCategory(v);
    if (!cat) return std::unexpected(cat.error());
    list.push_back(entry(*cat));
  }
  if (!list.empty()) (void)b.set(path, std::move(list));
  return {};
}

// The JSON Schema types a -f field may name, alone or as a list with "[]".
static bool quickSchemaType(std::string_view type) {
  return type == "string" || type == "number" || type == "integer" || type == "boolean";
}

zelvora::Result<nlohmann::json> quickSchema(std::string_view text) {
  nlohmann::json props = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  for (const std::string& piece : splitTrim(text, ',', false)) {
    std::string name = piece, type;
    if (auto colon = piece.find(':'); colon != std::string::npos) {
      name = piece.substr(0, colon);
      type = piece.substr(colon + 1);
    }
    if (type.empty()) type = "string";
    std::string_view base = type;
    if (base.size() >= 2 && base.ends_with("[]")) base.remove_suffix(2);
    if (!quickSchemaType(base)) {
      return zelvora::fail("-f " + zelvora::quote(piece) + ": unknown type " + zelvora::quote(type) +
                           "; use string, number, integer or boolean, with [] for a list");
    }
    nlohmann::json prop;
    if (type.size() >= 2 && type.ends_with("[]")) {
      prop = {{"type", "array"}, {"items", {{"type", type.substr(0, type.size() - 2)}}}};
    } else {
      prop = {{"type", type}};
    }
    props[name] = std::move(prop);
    required.push_back(name);
  }
  return nlohmann::json{{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}

zelvora::Result<nlohmann::json> pageSelection(std::string_view text) {
  nlohmann::json ranges = nlohmann::json::array();
  nlohmann::json singles = nlohmann::json::array();
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view part = trimSpace(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!part.empty()) {
      if (auto dash = part.find('-'); dash != std::string_view::npos) {
        nlohmann::json r = nlohmann::json::object();
        std::string_view lo = part.substr(0, dash), hi = part.substr(dash + 1);
        if (!lo.empty()) {
          auto n = readInt(lo);
          if (!n) return zelvora::fail("bad page range " + zelvora::quote(part));
          r["start"] = *n;
        }
        if (!hi.empty()) {
          auto n = readInt(hi);
          if (!n) return zelvora::fail("bad page range " + zelvora::quote(part));
          r["end"] = *n;
        }
        if ((r.contains("start") && r["start"].get<std::int64_t>() < 1) ||
            (r.contains("end") && r["end"].get<std::int64_t>() < 1)) {
          return zelvora::fail("--pages " + zelvora::quote(part) + ": pages are counted from 1");
        }
        if (r.contains("start") && r.contains("end") && r["start"].get<std::int64_t>() > r["end"].get<std::int64_t>()) {
          return zelvora::fail("--pages " + zelvora::quote(part) + ": a range cannot end before it starts");
        }
        ranges.push_back(std::move(r));
      } else {
        auto n = readInt(part);
        if (!n) return zelvora::fail("bad page " + zelvora::quote(part));
        if (*n < 1) return zelvora::fail("--pages " + zelvora::quote(part) + ": pages are counted from 1");
        singles.push_back(*n);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (ranges.size() == 1 && singles.empty()) return ranges[0];
  if (ranges.empty()) return singles;
  for (const auto& n : singles) ranges.push_back({{"start", n}, {"end", n}});
  return ranges;
}
