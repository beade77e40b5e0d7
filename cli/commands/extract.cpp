// zelvora extract: JSON that matches a schema, pulled out of a document.
#include "commands/extract.h"

#include "commands/endpointrunner.h"
#include "framework/commands.h"
#include "inputs/bodybuild.h"

namespace {

// Said after the paragraph on -o jsonl.
constexpr const char* csvHelp =
    "-o csv prints one table for all inputs (or writes it to --save): a header of input, the schema's fields "
    "(nested objects as a.b, lists as JSON text), job_id, pages, credits and error, then one row per input in "
    "input order, a failed input with empty fields and its error. Fields come from the schema's properties, "
    "in name order; without a schema, from the first result. Quoted as RFC 4180 says, lines end in CRLF.";

zelvora::Status mapExtractFlags(const globalOptions& g, const extractOptions& o, body& b) {
  auto schema = jsonFlag("schema", o.schema);
  if (!schema) return std::unexpected(schema.error());
  if (*schema) (void)b.set("instructions.schema", std::move(**schema));
  // -f comes after -s, so it replaces it.
  if (!o.fields.empty()) {
    auto quick = quickSchema(o.fields);
    if (!quick) return std::unexpected(quick.error());
    (void)b.set("instructions.schema", std::move(*quick));
  }
  setText(b, "instructions.system_prompt", o.prompt);
  setSwitch(b, "settings.deep_extract", o.deep);
  setSwitch(b, "settings.citations.enabled", o.citations);
  return applyPages(g.pages, b, "settings.page_range");
}

zelvora::Status runExtract(cmdCtx& c, const extractOptions& o) {
  return extractEndpoint().execute(c, buildExtractBody(c.global, o), o);
}

}  // namespace

zelvora::Result<body> buildExtractBody(const globalOptions& g, const extractOptions& o) {
  return buildChecked(g, [&](body& b) { return mapExtractFlags(g, o, b); }, "instructions.schema",
                      "extract needs a schema: -s schema.json, -f field,field or -S instructions.schema=@file");
}

const commandDef<extractOptions>& extractDef() {
  using o = extractOptions;
  static const commandDef<o> d{
      .name = "extract",
      .summary = "Document → JSON that matches your schema",
      .usage = "zelvora extract <input>... -s <schema> [flags]",
      .flags = withBatchFlags<o>({
              flag("schema", "s").value("<file|json|->").help("JSON Schema. Top level must be an object.").into(&o::schema),
              flag("prompt").value("<text>").help("System prompt. instructions.system_prompt").into(&o::prompt),
              flag("deep").help("Agentic deep extract for long or complex documents.").into(&o::deep),
              flag("citations").help("Attach source locations to every value.").into(&o::citations),
              flag("fields", "f")
                  .value("<a,b,c>")
                  .help("Quick schema: string fields by name. Use name:number, name:boolean, name:string[].")
                  .into(&o::fields),
          }),
      .long_ = "Input may be a jobid:// handle from a previous parse. Zelvora then skips parsing and only bills "
               "extraction.",
      .examples =
          {
              "zelvora extract invoice.pdf -s invoice.schema.json",
              "zelvora extract invoice.pdf -f vendor,total:number,due_date,line_items:string[]",
              "zelvora extract jobid://abc123 -s schema.json --citations",
              "zelvora extract ./inbox -s schema.json --out-dir extracted/ -j 8",
              "cat body.json | zelvora extract -c -",
              "zelvora extract --inputs-from list.txt -s schema.json -o jsonl > results.jsonl",
              "zelvora extract ./inbox -s schema.json -o csv --save fields.csv",
              "zelvora extract ./inbox -s schema.json --out-dir extracted/ --skip-done --report run.jsonl",
          },
      .sections = batchSections(csvHelp),
      .group = commandGroup::document,
      .run = runExtract,
  };
  return d;
}

command extractCommand() { return makeCommand(extractDef()); }
