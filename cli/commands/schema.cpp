// zelvora schema: lists, offline, the request fields of a document endpoint
// from the built-in API description.
#include <cctype>
#include <climits>
#include <string>

#include "discover/fieldline.h"
#include "framework/commands.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"
#include "spec.h"
#include "zelvora/closest.h"
#include "zelvora/format.h"
#include "zelvora/text.h"

namespace {

constexpr int defaultDepth = 3;
constexpr int allDepth = 99;

struct schemaOptions {
  int depth = defaultDepth;
  bool all = false;  // no depth limit
};

// The integer at the start of s (blanks skipped, optional sign), when s
// begins with one; anything after the number is ignored.
std::optional<int> leadingInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  long long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) v = INT_MAX;
  }
  return static_cast<int>(neg ? -v : v);
}

void overview() {
  std::ostream& w = out();
  const style& s = streams().colorOut;
  w << s.bold("Endpoints") << s.dim("  zelvora schema <name> [filter]") << "\n";
  for (const std::string& e : specEndpoints()) {
    std::string paths;
    for (const field& f : specFields(e)) {
      if (f.depth != 0) continue;
      if (!paths.empty()) paths += " ";
      paths += f.Path;
    }
    w << "  " << pad(s.cyan(e), 9) << "  " << s.dim(paths) << "\n";
  }
  w.flush();
}

zelvora::Status runSchema(cmdCtx& c, const schemaOptions& o) {
  if (c.args.empty()) {
    overview();
    return {};
  }
  const std::string& endpoint = c.args.front();
  const std::vector<field>& fields = specFields(endpoint);
  if (fields.empty()) {
    return zelvora::fail("unknown endpoint " + zelvora::quote(endpoint) + ". One of parse, extract, split, classify, edit" +
                         didYouMean(zelvora::ClosestWord(endpoint, specEndpoints())));
  }

  int depth = o.all ? allDepth : o.depth;

  std::string filter;
  for (std::size_t i = 1; i < c.args.size(); ++i) {
    if (i > 1) filter += " ";
    filter += c.args[i];
  }
  filter = zelvora::AsciiLower(filter);

  std::vector<field> selected;
  for (const field& f : fields) {
    bool keep = filter.empty() ? f.depth < depth
                               : zelvora::AsciiLower(f.Path).find(filter) != std::string::npos ||
                                     zelvora::AsciiLower(f.Desc).find(filter) != std::string::npos;
    if (keep) selected.push_back(f);
  }

  const std::string& format = c.global.format;
  if (format == "json" || format == "payload" || (format == "auto" && !streams().outTTY)) {
    return writeJSON(out(), fieldsJSON(selected));
  }

  std::ostream& w = out();
  int width = termWidth();
  for (const field& f : selected) {
    std::string indent = filter.empty() ? std::string(2 * static_cast<std::size_t>(f.depth), ' ') : std::string();
    std::string line = oneLine(f, streams().colorOut.on, width - static_cast<int>(indent.size()));
    std::string text = indent;
    for (char ch : line) {
      text += ch;
      if (ch == '\n') text += indent;
    }
    w << text << "\n";
  }
  if (filter.empty() && depth < allDepth) {
    w << "\n" << streams().colorOut.dim("showing depth < " + std::to_string(depth) + ". Use --all or a filter word to see more.") << "\n";
  }
  w.flush();
  return {};
}

}  // namespace

command schemaCommand() {
  using o = schemaOptions;
  return makeCommand(commandDef<o>{
      .name = "schema",
      .summary = "List every API field for a command, with types and defaults",
      .usage = "zelvora schema [parse|extract|split|classify|edit] [filter] [flags]",
      .flags =
          {
              flag("depth").value("<n>").help("Max nesting depth. Default 3.").into(&o::depth, leadingInt),
              flag("all", "a").help("No depth limit.").into(&o::all),
          },
      .long_ = "Paths print in the exact form --set accepts. Fields marked * are required. Use -o json for a machine "
               "list.",
      .examples =
          {
              "zelvora schema parse",
              "zelvora schema parse chunk",
              "zelvora schema extract --all -o json | jq '.[].path'",
          },
      .group = commandGroup::discover,
      .run = runSchema,
  });
}
