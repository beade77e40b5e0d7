// zelvora split: a document cut into named page ranges.
#include "commands/split.h"

#include "commands/endpointrunner.h"
#include "framework/commands.h"
#include "inputs/bodybuild.h"
#include "output/layout.h"

namespace {

// A split section: a ";partition_key=" in the description names the key
// that partitions the section.
nlohmann::json section(const category& c) {
  static constexpr std::string_view marker = ";partition_key=";
  nlohmann::json e = {{"name", c.name}, {"description", c.description}};
  if (auto at = c.description.find(marker); at != std::string::npos) {
    std::string_view d = c.description;
    e["description"] = std::string(trimSpace(d.substr(0, at)));
    e["partition_key"] = std::string(trimSpace(d.substr(at + marker.size())));
  }
  return e;
}

zelvora::Status mapSplitFlags(const globalOptions& g, const splitOptions& o, body& b) {
  if (auto st = categoryList(b, "split_description", o.categories, o.category, section); !st) return st;
  setText(b, "split_rules", o.rules);
  setSwitch(b, "settings.deep_split", o.deep);
  return applyPages(g.pages, b, "parsing.settings.page_range");
}

zelvora::Status runSplit(cmdCtx& c, const splitOptions& o) {
  return splitEndpoint().execute(c, buildSplitBody(c.global, o), o);
}

}  // namespace

zelvora::Result<body> buildSplitBody(const globalOptions& g, const splitOptions& o) {
  return buildChecked(g, [&](body& b) { return mapSplitFlags(g, o, b); }, "split_description",
                      "split needs categories: -C name=description or --categories file.json");
}

const commandDef<splitOptions>& splitDef() {
  using o = splitOptions;
  static const commandDef<o> d{
      .name = "split",
      .summary = "Document → named page ranges",
      .usage = "zelvora split <input>... -C name=description ... [flags]",
      .flags = withBatchFlags<o>({
              flag("category", "C")
                  .value("<name=desc>")
                  .help("A section to find. Repeatable. Add ;partition_key=<k> to partition.")
                  .into(&o::category),
              flag("categories").value("<file|json>").help("JSON array of {name, description} objects.").into(&o::categories),
              flag("rules").value("<text>").help("Free text rules for splitting. split_rules").into(&o::rules),
              flag("deep").help("Agentic deep split.").into(&o::deep),
          }),
      .examples =
          {
              "zelvora split packet.pdf -C w2=\"W-2 tax form\" -C 1099=\"1099 form\" -C other=\"anything else\"",
              "zelvora split packet.pdf --categories sections.json -o json",
              "zelvora split packet.pdf -C invoice=\"one invoice;partition_key=invoice number\" --deep",
              "zelvora split ./packets --categories sections.json --out-dir out/ --skip-done --report run.jsonl",
          },
      .sections = batchSections(),
      .group = commandGroup::document,
      .run = runSplit,
  };
  return d;
}

command splitCommand() { return makeCommand(splitDef()); }
