// zelvora search: which config keys, flags and docs pages serve what
// the words describe.
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "discover/docs.h"
#include "discover/fieldline.h"
#include "discover/searchscore.h"
#include "framework/commands.h"
#include "output/jsonprint.h"
#include "output/layout.h"
#include "output/ui.h"
#include "spec.h"
#include "zelvora/text.h"

namespace {

struct searchOptions {
  bool deep = false;
  long long limit = 6;  // per section; below zero counts as zero
  std::string only;     // "keys", "flags" or "docs"; empty for all
};

// The number at the start of --limit (after blanks), when it begins with one.
std::optional<long long> sectionLimit(std::string_view text) {
  std::string l(text);
  char* end = nullptr;
  long long v = std::strtoll(l.c_str(), &end, 10);
  if (end != l.c_str()) return v;
  return std::nullopt;
}

struct fhit {
  field f;
  int score;
};
struct flagHit {
  std::string Command, Flag, Help;
};
struct flhit {
  flagHit h;
  int score;
};
struct dhit {
  docPage page;
  int score;
  std::vector<std::string> snippets;
};

std::string noBrackets(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i).starts_with("[]")) {
      ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<fhit> keyHits(const std::vector<std::string>& toks, std::size_t limit) {
  std::vector<fhit> hits;
  std::vector<std::string> taken;
  for (auto& f : allFields()) {
    std::string key = noBrackets(f.Path);
    if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
    std::string primary = f.Path;
    for (const auto& e : f.Enum) primary += " " + e;
    int s = score(toks, primary, f.Desc);
    if (s <= 0) continue;
    taken.push_back(key);
    hits.push_back({f, s});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const fhit& a, const fhit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.f.Path.size() < b.f.Path.size();
  });
  std::vector<fhit> kept;
  for (auto& h : hits) {
    if (kept.size() >= limit) break;
    bool covered = std::any_of(kept.begin(), kept.end(), [&](const fhit& k) {
      return h.f.Path.starts_with(noBrackets(k.f.Path) + ".") || h.f.Path.starts_with(k.f.Path + "[]");
    });
    if (!covered) kept.push_back(std::move(h));
  }
  return kept;
}

std::vector<flhit> flagHits(const std::vector<std::string>& toks, std::size_t limit) {
  std::vector<flhit> hits;
  bool globalsDone = false;
  for (const auto& cmd : commands()) {
    std::vector<std::pair<flagSpec, bool>> cands;
    for (const auto& f : cmd.flags) cands.push_back({f, false});
    if (!globalsDone) {
      for (const auto& g : globalFlags()) cands.push_back({g, true});
      globalsDone = true;
    }
    for (const auto& [f, global] : cands) {
      int s = score(toks, cmd.name + " " + f.name, f.help);
      if (s < 4) continue;
      hits.push_back({{global ? "<any>" : cmd.name, "--" + f.name, f.help}, s});
    }
  }
  std::stable_sort(hits.begin(), hits.end(), [](const flhit& a, const flhit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

zelvora::Status runSearch(cmdCtx& c, const searchOptions& o) {
  if (c.args.empty()) return zelvora::fail("search needs some words");
  std::string query;
  for (const auto& w : c.args) query += (query.empty() ? "" : " ") + w;
  auto toks = tokens(query);

  std::size_t limit = o.limit < 0 ? 0 : static_cast<std::size_t>(o.limit);
  const std::string& only = o.only;
  bool doKeys = only.empty() || only == "keys";
  bool doFlags = only.empty() || only == "flags";
  bool doDocs = only.empty() || only == "docs";

  std::vector<fhit> keys;
  std::vector<flhit> flags;
  std::vector<dhit> docs;
  std::optional<zelvora::Error> docsErr;
  if (doKeys) keys = keyHits(toks, limit);
  if (doFlags) flags = flagHits(toks, limit);
  if (doDocs) {
    auto pages = docsIndex(*c.http, c.ctx);
    if (!pages) docsErr = pages.error();
    for (const auto& pg : pages ? *pages : std::vector<docPage>{}) {
      int s = score(toks, pg.Title + " " + pg.Slug, pg.Desc);
      if (s > 0) docs.push_back({pg, s, {}});
    }
    std::stable_sort(docs.begin(), docs.end(), [](const dhit& a, const dhit& b) { return a.score > b.score; });
    if (docs.size() > limit) docs.resize(limit);
    if (o.deep) {
      int need = 4 * static_cast<int>(std::min<std::size_t>(2, toks.size()));
      for (auto& d : docs) {
        auto text = fetchText(*c.http, c.ctx, d.page.URL + ".md", std::chrono::hours(24));
        if (!text) continue;
        std::string_view rest = *text;
        while (!rest.empty() && d.snippets.size() < 3) {
          auto nl = rest.find('\n');
          std::string_view line = trimSpace(rest.substr(0, nl));
          rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
          if (line.empty() || line.starts_with("<") || line.starts_with("```")) continue;
          if (score(toks, line, "") >= need) d.snippets.push_back(truncate(line, 140));
        }
      }
    }
  }

  const std::string& format = c.global.format;
  if (format == "json" || format == "payload" || (format == "auto" && !streams().outTTY)) {
    nlohmann::ordered_json o;
    o["docs"] = nlohmann::ordered_json::array();
    for (const auto& d : docs) {
      nlohmann::ordered_json j;
      j["description"] = d.page.Desc;
      j["slug"] = d.page.Slug;
      if (!d.snippets.empty()) j["snippets"] = d.snippets;
      j["title"] = d.page.Title;
      j["url"] = d.page.URL;
      o["docs"].push_back(j);
    }
    if (docsErr) o["docs_error"] = docsErr->message();
    o["flags"] = nlohmann::ordered_json::array();
    for (const auto& f : flags) {
      nlohmann::ordered_json j;
      j["command"] = f.h.Command;
      j["flag"] = f.h.Flag;
      j["help"] = f.h.Help;
      o["flags"].push_back(j);
    }
    o["keys"] = nlohmann::ordered_json::array();
    for (const auto& k : keys) o["keys"].push_back(fieldJSON(k.f));
    o["query"] = query;
    return writeJSON(out(), o);
  }

  // At a terminal the text is laid out for its width and every line is cut
  // to fit it; elsewhere for termWidth, uncut.
  const bool atTerminal = streams().outTTY;
  const int width = atTerminal ? liveWidth(streams().outFd) : termWidth();
  const style& s = streams().colorOut;
  std::string text;
  auto add = [&](const std::string& lines) {
    for (std::string_view l : zelvora::SplitString(lines, "\n")) text += (atTerminal ? fitLine(l, width) : std::string(l)) + "\n";
  };
  if (!keys.empty()) {
    add(s.bold("Config keys") + s.dim("  pass with --set key=value"));
    for (const auto& k : keys) add("  " + pad(s.dim(k.f.Endpoint), 8) + " " + oneLine(k.f, s.on, width - 4));
    text += "\n";
  }
  if (!flags.empty()) {
    add(s.bold("CLI flags"));
    for (const auto& f : flags) add("  " + pad(s.dim(f.h.Command), 8) + " " + s.cyan(f.h.Flag) + "  " + s.dim(f.h.Help));
    text += "\n";
  }
  if (!docs.empty()) {
    add(s.bold("Docs") + s.dim("  read with zelvora docs <slug>"));
    for (const auto& d : docs) {
      add("  " + s.bold(d.page.Title) + "  " + s.dim(d.page.Slug));
      if (!d.page.Desc.empty()) {
        for (std::string_view l : zelvora::SplitString(wrapText(d.page.Desc, width - 4, 4), "\n")) add(s.dim(l));
      }
      for (const auto& sn : d.snippets) add("    " + s.dim("›") + " " + sn);
    }
  }
  writeOut(text);
  if (docs.empty() && docsErr) warn(fmt::format("docs index unavailable: {}", docsErr->message()));
  if (keys.empty() && flags.empty() && docs.empty())
    writeOut(s.dim("nothing matched. Try fewer or different words, or 'zelvora schema <command>'.") + "\n");
  return {};
}

}  // namespace

command searchCommand() {
  using o = searchOptions;
  return makeCommand(commandDef<o>{
      .name = "search",
      .summary = "Find config keys, CLI flags and docs for what you want to do",
      .usage = "zelvora search <words> [flags]",
      .flags =
          {
              flag("deep", "d").help("Also fetch the top doc pages and show matching lines.").into(&o::deep),
              flag("limit", "n").value("<n>").help("Results per section. Default 6.").into(&o::limit, sectionLimit),
              flag("only")
                  .value("<keys|flags|docs>")
                  .help("Restrict to one section.")
                  .choices({"keys", "flags", "docs"})
                  .into(&o::only),
          },
      .long_ = "Search runs offline, against the API description built into zelvora plus the docs index (/llms.txt "
               "on the documentation site). Every key it prints is ready to paste into --set.",
      .examples =
          {
              "zelvora search chunk by page",
              "zelvora search \"deep extract citations\" --deep",
              "zelvora search table format -o json",
          },
      .group = commandGroup::discover,
      .run = runSearch,
  });
}
