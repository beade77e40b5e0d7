// zelvora classify: one category label for a document.
#include "commands/classify.h"

#include "commands/endpointrunner.h"
#include "framework/commands.h"
#include "inputs/bodybuild.h"
#include "output/ui.h"

namespace {

// A category with its criteria: the description split at ";".
nlohmann::json criteria(const category& c) {
  return nlohmann::json{{"category", c.name}, {"criteria", splitTrim(c.description, ';', false)}};
}

zelvora::Status mapClassifyFlags(const globalOptions& g, const classifyOptions& o, body& b) {
  if (auto st = categoryList(b, "classification_schema", o.categories, o.category, criteria); !st) return st;
  if (o.accurate) (void)b.set("model", "accurate");
  setText(b, "document_metadata", o.metadata);
  return applyPages(g.pages, b, "page_range");
}

zelvora::Status runClassify(cmdCtx& c, const classifyOptions& o) {
  return classifyEndpoint().execute(c, buildClassifyBody(c, o), o);
}

}  // namespace

zelvora::Result<body> buildClassifyBody(cmdCtx& c, const classifyOptions& o) {
  if (c.global.async) {
    warn("classify has no async endpoint; running synchronously");
    c.global.async = false;
  }
  const globalOptions& g = c.global;
  return buildChecked(g, [&](body& b) { return mapClassifyFlags(g, o, b); }, "classification_schema",
                      "classify needs categories: -C name=criteria or --categories file.json");
}

const commandDef<classifyOptions>& classifyDef() {
  using o = classifyOptions;
  static const commandDef<o> d{
      .name = "classify",
      .summary = "Document → one category label",
      .usage = "zelvora classify <input>... -C name=criteria ... [flags]",
      .flags = withBatchFlags<o>({
              flag("category", "C")
                  .value("<name=c1;c2>")
                  .help("A category with ; separated criteria. Repeatable.")
                  .into(&o::category),
              flag("categories")
                  .value("<file|json>")
                  .help("JSON array of {category, criteria[]} objects.")
                  .into(&o::categories),
              flag("accurate").help("Deep Classify model for hard documents.").into(&o::accurate),
              flag("metadata").value("<text>").help("Document metadata to add to the prompt.").into(&o::metadata),
          }),
      .long_ = "Default output when piped is the bare category name, so it drops into a shell case statement.",
      .examples =
          {
              "zelvora classify doc.pdf -C invoice=\"itemized charges;total due\" -C contract=\"parties;signatures\"",
              "kind=$(zelvora classify doc.pdf --categories kinds.json -q)",
              "zelvora classify ./inbox --categories kinds.json -o payload",
              "zelvora classify --inputs-from list.txt --categories kinds.json -o jsonl",
          },
      .sections = batchSections(),
      .group = commandGroup::document,
      .run = runClassify,
  };
  return d;
}

command classifyCommand() { return makeCommand(classifyDef()); }
