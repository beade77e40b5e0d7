/*
 * buildBody starts from the -c body, lets the command's mapper write its sugar flags, then applies
 * each --set path=value, so every layer overwrites what the earlier ones set at the same path.
 * flagStr, flagBool and applyPages are the helpers a mapper calls, and pageSelection turns --pages
 * text into JSON. The first failing step ends the build and returns its error.
 */
#include "bodybuild.h"

#include <charconv>
#include <optional>

#include "zelvora/format.h"

zelvora::Result<body> buildBody(const parsed& p, const flagMapper& mapper) {
  body b;
  // An empty --config loads nothing, and the build starts from an empty body.
  if (std::string cfg = p.str("config"); !cfg.empty()) {
    auto loaded = loadBody(cfg);
    if (!loaded) return std::unexpected(loaded.error());
    b = std::move(*loaded);
  }
  if (mapper) {
    if (auto st = mapper(b); !st) return std::unexpected(st.error());
  }
  if (auto it = p.vals.find("set"); it != p.vals.end()) {
    for (const std::string& kv : it->second) {
      // Only the first '=' splits, so the value may contain more: "a.b = x=1" gives the trimmed
      // path "a.b" and the untrimmed value text " x=1". A --set with no '=' fails.
      auto eq = kv.find('=');
      if (eq == std::string::npos) return zelvora::fail("--set " + zelvora::quote(kv) + ": expected path=value");
      std::string path(trimSpace(std::string_view(kv).substr(0, eq)));
      auto v = parseSetValue(std::string_view(kv).substr(eq + 1));
      if (!v) return std::unexpected(zelvora::Error::wrap("--set " + path, v.error()));
      if (auto st = b.set(path, std::move(*v)); !st) return std::unexpected(st.error());
    }
  }
  return b;
}

void flagStr(const parsed& p, body& b, const std::string& flag, std::string_view path) {
  std::string v = p.str(flag);
  // The set result is discarded, so a path blocked by an earlier non-object leaves the body
  // unchanged.
  if (!v.empty()) (void)b.set(path, v);
}

void flagBool(const parsed& p, body& b, const std::string& flag, std::string_view path) {
  if (!p.has(flag)) return;
  std::string v = p.str(flag);
  (void)b.set(path, v == "true" || v == "1" || v == "yes");
}

zelvora::Status applyPages(const parsed& p, body& b, std::string_view path) {
  std::string v = p.str("pages");
  // No --pages, or an empty one, leaves the body unchanged and succeeds.
  if (v.empty()) return {};
  auto sel = pageSelection(v);
  if (!sel) return std::unexpected(sel.error());
  return b.set(path, std::move(*sel));
}

zelvora::Result<nlohmann::json> pageSelection(std::string_view text) {
  nlohmann::json ranges = nlohmann::json::array();
  nlohmann::json singles = nlohmann::json::array();
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // The length is up to the next comma, or the rest of the text after the last one. Empty parts,
    // as in "1,,2", are skipped.
    std::string_view part = trimSpace(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!part.empty()) {
      // The first dash makes a range, and either end may be left open: "-5" gives {"end":5}, "3-"
      // gives {"start":3} and "-" gives {}.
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
        ranges.push_back(std::move(r));
      } else {
        auto n = readInt(part);
        if (!n) return zelvora::fail("bad page " + zelvora::quote(part));
        singles.push_back(*n);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // A lone range comes back as a bare object, and singles alone as a plain array.
  if (ranges.size() == 1 && singles.empty()) return ranges[0];
  if (ranges.empty()) return singles;
  // With a mix, each single becomes a one-page range appended after the ranges: "8,1-5" gives
  // [{1,5},{8,8}].
  for (const auto& n : singles) ranges.push_back({{"start", n}, {"end", n}});
  return ranges;
}
