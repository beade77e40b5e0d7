// zelvora parse: a document as markdown, chunks, tables and figures.
#include "commands/parse.h"

#include "commands/endpointrunner.h"
#include "framework/commands.h"
#include "inputs/bodybuild.h"

namespace {

zelvora::Status mapParseFlags(const globalOptions& g, const parseOptions& o, body& b) {
  setText(b, "settings.model", o.model);
  setText(b, "retrieval.chunking.chunk_mode", o.chunk);
  if (!o.chunkSize.empty()) {
    auto size = parseSetValue(o.chunkSize);
    if (!size) return std::unexpected(zelvora::Error::wrap("--chunk-size", size.error()));
    (void)b.set("retrieval.chunking.chunk_size", std::move(*size));
  }
  setText(b, "formatting.table_output_format", o.tables);
  setSwitch(b, "formatting.add_page_markers", o.pageMarkers);
  setSwitch(b, "settings.return_ocr_data", o.ocrData);
  setSwitch(b, "enhance.advanced_chart_agent", o.charts);
  if (!o.images.empty()) (void)b.set("settings.return_images", splitTrim(o.images, ',', true));
  if (o.agentic) {
    (void)b.set("enhance.agentic",
                nlohmann::json::array({{{"scope", "table"}}, {{"scope", "text"}}, {{"scope", "figure"}}}));
  }
  return applyPages(g.pages, b, "settings.page_range");
}

zelvora::Status runParse(cmdCtx& c, const parseOptions& o) {
  return parseEndpoint().execute(c, buildParseBody(c.global, o), o);
}

}  // namespace

zelvora::Result<body> buildParseBody(const globalOptions& g, const parseOptions& o) {
  return buildBody(g, [&](body& b) { return mapParseFlags(g, o, b); });
}

const commandDef<parseOptions>& parseDef() {
  using o = parseOptions;
  static const commandDef<o> d{
      .name = "parse",
      .summary = "Document → markdown, chunks, tables, figures",
      .usage = "zelvora parse <input>... [flags]",
      .flags = withBatchFlags<o>({
              flag("model")
                  .value("<r-1|legacy>")
                  .help("Parse model. settings.model")
                  .choices({"r-1", "legacy"})
                  .into(&o::model),
              flag("chunk")
                  .value("<mode>")
                  .help("variable | section | page | page_sections | block | disabled")
                  .choices({"variable", "section", "page", "page_sections", "block", "disabled"})
                  .into(&o::chunk),
              flag("chunk-size").value("<chars>").help("Approximate chunk size in characters.").into(&o::chunkSize),
              flag("tables")
                  .value("<fmt>")
                  .help("dynamic | md | html | json | jsonbbox | csv. formatting.table_output_format")
                  .choices({"dynamic", "md", "html", "json", "jsonbbox", "csv"})
                  .into(&o::tables),
              flag("page-markers").help("Insert page markers in the text.").into(&o::pageMarkers),
              flag("ocr-data").help("Return word and line OCR data with boxes.").into(&o::ocrData),
              flag("images").value("<types>").help("Comma list: page,figure,table. settings.return_images").into(&o::images),
              flag("agentic").help("Turn on agentic table/text/figure processing. Slower.").into(&o::agentic),
              flag("charts").help("Run the advanced chart agent on figures.").into(&o::charts),
          }),
      .long_ = "Default output is markdown text. Use -o json for the full response, -o id for a jobid:// handle you "
               "can feed to extract or split.",
      .examples =
          {
              "zelvora parse report.pdf",
              "zelvora parse report.pdf --pages 1-5 --chunk page -o json > report.json",
              "zelvora parse ./invoices --out-dir parsed/",
              "zelvora parse doc.pdf -S retrieval.chunking.chunk_mode=section -S formatting.merge_tables=true",
              "zelvora parse doc.pdf -o id | zelvora extract - -s schema.json",
              "cat scan.pdf | zelvora parse -",
              "zelvora parse ./invoices --out-dir parsed/ --skip-done --report run.jsonl",
              "find . -name '*.pdf' | zelvora parse --inputs-from - --out-dir parsed/ --skip-done",
              "find . -name '*.pdf' -print0 | zelvora parse --inputs-from - --null --out-dir parsed/",
              "zelvora parse ./archive --include '**/*.pdf' --exclude '**/drafts' --out-dir parsed/",
              "zelvora parse ./invoices --out-dir parsed/ --skip-done --shard 2/4 --report run-2.jsonl",
          },
      .sections = batchSections(),
      .group = commandGroup::document,
      .run = runParse,
  };
  return d;
}

command parseCommand() { return makeCommand(parseDef()); }
