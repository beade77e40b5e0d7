// zelvora docs: the docs index, or one page as markdown.
#include <fmt/format.h>

#include "discover/docs.h"
#include "framework/commands.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"

namespace {

// The slug a page argument names: the base address, a leading "/" and a
// trailing ".md" are removed.
std::string docsSlug(std::string_view arg, std::string_view base) {
  if (arg.starts_with(base)) arg.remove_prefix(base.size());
  if (arg.starts_with("/")) arg.remove_prefix(1);
  if (arg.ends_with(".md")) arg.remove_suffix(3);
  return std::string(arg);
}

nlohmann::ordered_json docPageJSON(const docPage& p) {
  nlohmann::ordered_json o;
  o["title"] = p.Title;
  o["url"] = p.URL;
  o["slug"] = p.Slug;
  o["description"] = p.Desc;
  return o;
}

zelvora::Status runDocs(cmdCtx& c, const noOptions&) {
  std::string base = docsBaseURL();
  const style& s = streams().colorOut;
  if (c.args.empty()) {
    auto pages = docsIndex(*c.http, c.ctx);
    if (!pages) return std::unexpected(pages.error());
    if (c.global.format == "json" || (c.global.format == "auto" && !streams().outTTY)) {
      nlohmann::ordered_json list = nlohmann::ordered_json(nullptr);
      for (const auto& pg : *pages) list.push_back(docPageJSON(pg));
      return writeJSON(out(), list);
    }
    for (const auto& pg : *pages) out() << pad(s.cyan(pg.Slug), 44) << "  " << pg.Title << '\n';
    out() << std::flush;
    return {};
  }
  std::string slug = docsSlug(c.args[0], base);
  auto text = fetchText(*c.http, c.ctx, base + "/" + slug + ".md", std::chrono::hours(24));
  if (!text) return std::unexpected(text.error());
  if (!s.on) {
    writeOut(*text + "\n");
    return {};
  }
  std::string_view rest = *text;
  std::string styled;
  for (;;) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.starts_with("# "))
      styled += s.bold(s.blue(line));
    else if (line.starts_with("## ") || line.starts_with("### "))
      styled += s.bold(line);
    else if (line.starts_with("```"))
      styled += s.dim(line);
    else
      styled += line;
    styled += '\n';
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  writeOut(styled);
  return {};
}

}  // namespace

command docsCommand() {
  return makeCommand(commandDef<noOptions>{
      .name = "docs",
      .summary = "Read a docs page as markdown",
      .usage = "zelvora docs [slug|url]",
      .long_ = "With no argument, prints the docs index. Pages are cached for a day.",
      .examples =
          {
              "zelvora docs",
              "zelvora docs configs/parse/chunking-methods",
              "zelvora docs agent-guide | head -100",
          },
      .group = commandGroup::discover,
      .run = runDocs,
  });
}
