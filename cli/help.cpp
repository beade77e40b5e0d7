#include "help.h"

#include <array>
#include <utility>

#include "commands.h"
#include "docs.h"
#include "layout.h"
#include "ui.h"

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

std::string flagLabel(const flagSpec& f) {
  std::string s;
  if (!f.shortName.empty()) s += "-" + f.shortName + ", ";
  s += "--" + f.name;
  if (f.takesValue()) s += " " + f.value;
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

constexpr std::array<std::pair<const char*, const char*>, 14> recipes{{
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
    {"zelvora parse ./inbox --out-dir md/ --skip-done --report run.jsonl", "resumable batch, with a report"},
    {"find in -name '*.pdf' | zelvora parse --inputs-from - -o jsonl", "a list of inputs, one JSON line each"},
}};

}  // namespace

std::string mainHelp() {
  const style& c = paint();
  std::string s;
  s += c.bold("zelvora") + " " + c.dim("— documents in, structured data out") + "\n";

  s += "\n" + heading("USAGE") + "\n";
  s += "  zelvora <command> <input>... [flags]\n";
  s += "  " + c.dim("input: file, directory, URL, zelvora:// upload, jobid:// previous parse, or - for stdin") + "\n";

  s += "\n" + heading("DOCUMENT COMMANDS") + "\n" + commandRows(commandGroup::document);
  s += "\n" + heading("JOBS & FILES") + "\n" + commandRows(commandGroup::jobsAndFiles);
  s += "\n" + heading("DISCOVER") + "\n" + commandRows(commandGroup::discover);

  s += "\n" + heading("CONFIG") + c.dim("  four layers, later wins") + "\n";
  s += row(c.cyan("-c body.json"), "whole request body from a file, inline JSON, or stdin");
  s += row(c.cyan("--flags     "), "a few sugar flags per command, see zelvora <command> --help");
  s += row(c.cyan("-S k.ey=val "), "any API field. JSON values, dotted paths, [0] for arrays, @file to load");
  s += row(c.cyan("search      "), "find the key first. No flag exists for most fields on purpose");

  s += "\n" + heading("OUTPUT") + c.dim("  -o <fmt>") + "\n";
  s += row(c.cyan("pretty "), "what a human wants: markdown, tables, labels. Default on a TTY");
  s += row(c.cyan("md     "), "text: parse→markdown, classify→label, split→tsv. Default when piped");
  s += row(c.cyan("payload"), "the useful part only: extract→your object, parse→chunks");
  s += row(c.cyan("json   "), "full API response with URL results already downloaded");
  s += row(c.cyan("id     "), "jobid://… handle for chaining");
  s += "  " + c.dim("status goes to stderr. stdout is always clean data. -q silences stderr.") + "\n";
  s += row(c.cyan("jsonl  "), "document commands: one JSON line per input, \"input\" first");

  s += "\n" + heading("GLOBAL FLAGS") + "\n";
  for (const flagSpec& f : globalFlags()) {
    if (f.help.empty()) continue;
    s += row(c.cyan(pad(flagLabel(f), 26)), f.help);
  }

  s += "\n" + heading("RECIPES") + "\n";
  for (const auto& [line, comment] : recipes) {
    s += "  " + pad(line, 66) + " " + c.dim(std::string("# ") + comment) + "\n";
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

  if (cmd.group == commandGroup::document) {
    s += "\n" + heading("ANY OTHER FIELD") + "\n";
    s += "  " + c.dim("zelvora schema " + cmd.name + " [word]    lists every field with types and defaults") + "\n";
    s += "  " + c.dim("zelvora search <words>            finds the key and the docs page") + "\n";
    s += "  " + c.dim("-S path.to.key=value              sets it. -c body.json sets many") + "\n";
    s += "  " + c.dim("global flags: -o -p -c -S --save --out-dir --async --dry-run -j -q -v") + "\n";
  }

  if (!cmd.examples.empty()) {
    s += "\n" + heading("EXAMPLES") + "\n";
    for (const std::string& e : cmd.examples) s += "  " + e + "\n";
  }
  return s;
}

void printMainHelp() { writeOut(mainHelp()); }

void printCommandHelp(const command& c) { writeOut(commandHelp(c)); }
