#include "framework/help.h"

#include <algorithm>

#include "discover/docs.h"
#include "framework/commands.h"
#include "output/layout.h"
#include "output/ui.h"

namespace {

const style& paint() { return streams().colorOut; }

std::string heading(std::string_view text) { return paint().bold(paint().dim(text)); }

// "  label  description" with the label already padded and painted.
std::string row(std::string_view label, std::string_view desc) {
  std::string s = "  ";
  s += label;
  s += "  ";
  s += desc;
  s += '\n';
  return s;
}

// The rows of the commands of one group, in table order.
std::string commandRows(commandGroup group) {
  std::string s;
  for (const command& c : commands()) {
    if (c.group == group) s += row(paint().cyan(pad(c.name, 9)), c.summary);
  }
  return s;
}


}  // namespace

std::string flagLabel(const flagSpec& f) {
  std::string s;
  if (!f.shortName.empty()) s += "-" + f.shortName + ", ";
  s += "--" + f.name;
  if (f.takesValue()) s += " " + f.value;
  return s;
}

const std::vector<helpRow>& configRows() {
  static const std::vector<helpRow> rows = {
      {"-c body.json", "whole request body from a file, inline JSON, or stdin"},
      {"--flags     ", "a few sugar flags per command, see zelvora <command> --help"},
      {"-S k.ey=val ", "any API field. JSON values, dotted paths, [0] for arrays, @file to load"},
      {"search      ", "find the key first. No flag exists for most fields on purpose"},
  };
  return rows;
}

const std::vector<helpRow>& outputRows() {
  static const std::vector<helpRow> rows = {
      {"pretty ", "what a human wants: markdown, tables, labels. Default on a TTY"},
      {"md     ", "text: parse→markdown, classify→label, split→tsv. Default when piped (split: payload)"},
      {"payload", "the useful part only: extract→your object, parse→chunks"},
      {"json   ", "full API response with URL results already downloaded"},
      {"id     ", "jobid://… handle for chaining"},
  };
  return rows;
}

const std::vector<helpRow>& recipes() {
  static const std::vector<helpRow> rows = {
      {"zelvora parse report.pdf", "markdown to stdout"},
      {"zelvora parse report.pdf --pages 1-3 -o json | jq .usage", "full response"},
      {"zelvora extract inv.pdf -f vendor,total:number,date", "quick schema"},
      {"zelvora parse doc.pdf -o id | zelvora extract - -s s.json", "parse once, extract many"},
      {"h=$(zelvora upload big.pdf -q); zelvora classify $h --categories k.json", "upload once, reuse"},
      {"zelvora split packet.pdf -C w2=\"W-2 form\" -C 1099=\"1099 form\"", "sections and pages"},
      {"zelvora edit w9.pdf -i \"Name: Jane Doe, sign it\" --save w9.out.pdf", "fill a form"},
      {"zelvora parse ./inbox --out-dir md/ -j 8", "a folder, in parallel"},
      {"zelvora parse big.pdf --async | zelvora job - --wait", "detach, then collect"},
      {"zelvora studio jobid://abc123", "see the blocks on the pages"},
      {"zelvora search chunk by page", "which key do I set?"},
      {"zelvora parse doc.pdf -S retrieval.chunking.chunk_mode=page --dry-run", "see the body, send nothing"},
  };
  return rows;
}

std::vector<std::string> anyOtherFieldLines(const command& c) {
  if (c.group != commandGroup::document) return {};
  return {
      "zelvora schema " + c.name + " [word]    lists every field with types and defaults",
      "zelvora search <words>            finds the key and the docs page",
      "-S path.to.key=value              sets it. -c body.json sets many",
      "global flags: -o -p -c -S --save --out-dir --async --dry-run -j -q -v",
  };
}

std::string mainHelp() {
  const style& c = paint();
  std::string s;
  s += c.bold("zelvora") + " " + c.dim(std::string("— ") + tagline) + "\n";

  s += "\n" + heading("USAGE") + "\n";
  s += "  zelvora <command> <input>... [flags]\n";
  s += "  " + c.dim(inputNote) + "\n";

  s += "\n" + heading("DOCUMENT COMMANDS") + "\n" + commandRows(commandGroup::document);
  s += "\n" + heading("JOBS & FILES") + "\n" + commandRows(commandGroup::jobsAndFiles);
  s += "\n" + heading("DISCOVER") + "\n" + commandRows(commandGroup::discover);
  s += "\n" + heading("ACCOUNT") + "\n" + commandRows(commandGroup::account);

  s += "\n" + heading("CONFIG") + c.dim("  four layers, later wins") + "\n";
  for (const auto& r : configRows()) s += row(c.cyan(r.label), r.text);

  s += "\n" + heading("OUTPUT") + c.dim("  -o <fmt>") + "\n";
  for (const auto& r : outputRows()) s += row(c.cyan(r.label), r.text);
  s += "  " + c.dim(outputNote) + "\n";

  s += "\n" + heading("GLOBAL FLAGS") + "\n";
  int labelWidth = 26;
  for (const flagSpec& f : globalFlags()) {
    if (!f.help.empty()) labelWidth = std::max(labelWidth, visibleWidth(flagLabel(f)));
  }
  for (const flagSpec& f : globalFlags()) {
    if (f.help.empty()) continue;
    s += row(c.cyan(pad(flagLabel(f), labelWidth)), f.help);
  }

  // The comments start in one column, after the longest command line.
  s += "\n" + heading("RECIPES") + "\n";
  int recipeWidth = 66;
  for (const auto& r : recipes()) recipeWidth = std::max(recipeWidth, visibleWidth(r.label));
  for (const auto& [line, comment] : recipes()) {
    s += "  " + pad(line, recipeWidth) + " " + c.dim(std::string("# ") + comment) + "\n";
  }

  s += "\n";
  s += c.dim("auth: zelvora login    env: ZELVORA_API_KEY  ZELVORA_BASE_URL  NO_COLOR    docs: " + std::string(docsSite) +
             "/agent-guide");
  s += "\n";
  return s;
}

std::string commandHelp(const command& cmd) {
  const style& c = paint();
  std::string s;
  s += c.bold("zelvora " + cmd.name) + " " + c.dim("— " + cmd.summary) + "\n";

  s += "\n" + heading("USAGE") + "\n";
  s += "  " + cmd.usage + "\n";

  if (!cmd.long_.empty()) {
    s += "\n" + wrapText(cmd.long_, termWidth(), 2) + "\n";
  }

  if (!cmd.flags.empty()) {
    s += "\n" + heading("FLAGS") + "\n";
    for (const flagSpec& f : cmd.flags) s += row(c.cyan(pad(flagLabel(f), 30)), f.help);
  }

  if (auto extra = anyOtherFieldLines(cmd); !extra.empty()) {
    s += "\n" + heading("ANY OTHER FIELD") + "\n";
    for (const std::string& l : extra) s += "  " + c.dim(l) + "\n";
  }

  if (!cmd.examples.empty()) {
    s += "\n" + heading("EXAMPLES") + "\n";
    for (const std::string& e : cmd.examples) s += "  " + e + "\n";
  }

  for (const helpSection& more : cmd.sections) {
    s += "\n" + heading(more.heading) + "\n" + wrapText(more.text, termWidth(), 2) + "\n";
  }
  return s;
}

void printMainHelp() { writeOut(mainHelp()); }

void printCommandHelp(const command& c) { writeOut(commandHelp(c)); }
