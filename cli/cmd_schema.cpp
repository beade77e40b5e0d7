// zelvora schema: lists, offline, the request fields of a document endpoint
// from the built-in API description.
#include <cctype>
#include <climits>
#include <string>

#include "fieldline.h"
#include "jsonprint.h"
#include "layout.h"
#include "runs.h"
#include "spec.h"
#include "ui.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

namespace {

constexpr int defaultDepth = 3;
constexpr int allDepth = 99;

// The integer at the start of s (blanks skipped, optional sign), or def when
// s does not begin with one; anything after the number is ignored.
int leadingInt(std::string_view s, int def) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return def;
  long long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(neg ? -v : v);
}

void overview() {
  std::ostream& w = out();
  w << colorOut.bold("Endpoints") << colorOut.dim("  zelvora schema <name> [filter]") << "\n";
  for (const std::string& e : specEndpoints()) {
    std::string paths;
    for (const field& f : specFields(e)) {
      if (f.depth != 0) continue;
      if (!paths.empty()) paths += " ";
      paths += f.Path;
    }
    w << "  " << pad(colorOut.cyan(e), 9) << "  " << colorOut.dim(paths) << "\n";
  }
  w.flush();
}

}  // namespace

zelvora::Status runSchema(cmdCtx& c, const parsed& p) {
  if (p.pos.empty()) {
    overview();
    return {};
  }
  const std::string& endpoint = p.pos.front();
  const std::vector<field>& fields = specFields(endpoint);
  if (fields.empty()) {
    return zelvora::fail("unknown endpoint " + zelvora::quote(endpoint) + ". One of parse, extract, split, classify, edit");
  }

  int depth = defaultDepth;
  if (p.has("all")) {
    depth = allDepth;
  } else if (std::string d = p.str("depth"); !d.empty()) {
    depth = leadingInt(d, defaultDepth);
  }

  std::string filter;
  for (std::size_t i = 1; i < p.pos.size(); ++i) {
    if (i > 1) filter += " ";
    filter += p.pos[i];
  }
  filter = zelvora::AsciiLower(filter);

  std::vector<field> selected;
  for (const field& f : fields) {
    bool keep = filter.empty() ? f.depth < depth
                               : zelvora::AsciiLower(f.Path).find(filter) != std::string::npos ||
                                     zelvora::AsciiLower(f.Desc).find(filter) != std::string::npos;
    if (keep) selected.push_back(f);
  }

  if (c.format == "json" || c.format == "payload" || (c.format == "auto" && !streams().outTTY)) {
    return writeJSON(out(), fieldsJSON(selected));
  }

  std::ostream& w = out();
  int width = termWidth();
  for (const field& f : selected) {
    std::string indent = filter.empty() ? std::string(2 * static_cast<std::size_t>(f.depth), ' ') : std::string();
    std::string line = oneLine(f, colorOut.on, width - static_cast<int>(indent.size()));
    std::string text = indent;
    for (char ch : line) {
      text += ch;
      if (ch == '\n') text += indent;
    }
    w << text << "\n";
  }
  if (filter.empty() && depth < allDepth) {
    w << "\n" << colorOut.dim("showing depth < " + std::to_string(depth) + ". Use --all or a filter word to see more.") << "\n";
  }
  w.flush();
  return {};
}
