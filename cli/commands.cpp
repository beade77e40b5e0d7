// The command table and the global flags: one record per command, in the
// order the dispatcher searches them and the help screens list them.
#include <string_view>

#include "command.h"
#include "runs.h"
#include "zelvora/client.h"

namespace {

// The host of the client library's default address, shown in the
// --base-url help.
std::string defaultAPIHost() {
  std::string_view u = zelvora::DefaultBaseURL;
  if (auto at = u.find("://"); at != std::string_view::npos) u.remove_prefix(at + 3);
  return std::string(u.substr(0, u.find('/')));
}

flagSpec sw(std::string name, std::string shortName, std::string help) {
  return flagSpec{std::move(name), std::move(shortName), "", std::move(help), false};
}
flagSpec val(std::string name, std::string shortName, std::string value, std::string help) {
  return flagSpec{std::move(name), std::move(shortName), std::move(value), std::move(help), false};
}

std::vector<flagSpec> buildGlobalFlags() {
  std::vector<flagSpec> g = {
      val("config", "c", "<file|json|->", "Request body. Flags and --set are layered on top."),
      val("set", "S", "<path=value>", "Set any API field. Dotted path, JSON value. Repeatable."),
      val("output", "o", "<fmt>", "auto | pretty | md | json | payload | id"),
      val("save", "", "<path>", "Write the output to a file (edit: download the PDF)."),
      val("out-dir", "", "<dir>", "With many inputs, write one file per input here."),
      sw("async", "", "Submit and print the job id. Do not wait."),
      val("pages", "p", "<1-5,8>", "Page selection. Shorthand for settings.page_range."),
      val("jobs", "j", "<n>", "Parallel requests for many inputs. Default 4."),
      val("timeout", "", "<dur>", "Give up waiting after this long, e.g. 10m."),
      sw("dry-run", "", "Print the request body and exit. No network call."),
      sw("force", "", "Send fields the CLI's copy of the API spec does not know."),
      sw("quiet", "q", "No status lines on stderr."),
      sw("verbose", "v", "Show requests, handles and timings on stderr."),
      val("color", "", "<auto|always|never>", ""),
      val("api-key", "", "<key>", "Default $ZELVORA_API_KEY, then ~/.zelvora/config.yaml."),
      val("base-url", "", "<url>", "Default $ZELVORA_BASE_URL or " + defaultAPIHost()),
      sw("help", "h", ""),
      sw("version", "V", ""),
  };
  for (auto& f : g) f.global = true;
  return g;
}

std::vector<command> buildCommands() {
  std::vector<command> c;

  c.push_back(command{
      "parse",
      "Document → markdown, chunks, tables, figures",
      "zelvora parse <input>... [flags]",
      {
          val("model", "", "<r-1|legacy>", "Parse model. settings.model"),
          val("chunk", "", "<mode>", "variable | section | page | page_sections | block | disabled"),
          val("chunk-size", "", "<chars>", "Approximate chunk size in characters."),
          val("tables", "", "<fmt>", "dynamic | md | html | json | jsonbbox | csv. formatting.table_output_format"),
          sw("page-markers", "", "Insert page markers in the text."),
          sw("ocr-data", "", "Return word and line OCR data with boxes."),
          val("images", "", "<types>", "Comma list: page,figure,table. settings.return_images"),
          sw("agentic", "", "Turn on agentic table/text/figure processing. Slower."),
          sw("charts", "", "Run the advanced chart agent on figures."),
      },
      "Default output is markdown text. Use -o json for the full response, -o id for a jobid:// handle you can feed "
      "to extract or split.",
      {
          "zelvora parse report.pdf",
          "zelvora parse report.pdf --pages 1-5 --chunk page -o json > report.json",
          "zelvora parse ./invoices --out-dir parsed/",
          "zelvora parse doc.pdf -S retrieval.chunking.chunk_mode=section -S formatting.merge_tables=true",
          "zelvora parse doc.pdf -o id | zelvora extract - -s schema.json",
      },
      runParse,
  });

  c.push_back(command{
      "extract",
      "Document → JSON that matches your schema",
      "zelvora extract <input>... -s <schema> [flags]",
      {
          val("schema", "s", "<file|json|->", "JSON Schema. Top level must be an object."),
          val("prompt", "", "<text>", "System prompt. instructions.system_prompt"),
          sw("deep", "", "Agentic deep extract for long or complex documents."),
          sw("citations", "", "Attach source locations to every value."),
          val("fields", "f", "<a,b,c>",
              "Quick schema: string fields by name. Use name:number, name:boolean, name:string[]."),
      },
      "Input may be a jobid:// handle from a previous parse. Zelvora then skips parsing and only bills extraction.",
      {
          "zelvora extract invoice.pdf -s invoice.schema.json",
          "zelvora extract invoice.pdf -f vendor,total:number,due_date,line_items:string[]",
          "zelvora extract jobid://abc123 -s schema.json --citations",
          "zelvora extract ./inbox -s schema.json --out-dir extracted/ -j 8",
          "cat body.json | zelvora extract -c -",
      },
      runExtract,
  });

  c.push_back(command{
      "split",
      "Document → named page ranges",
      "zelvora split <input>... -C name=description ... [flags]",
      {
          val("category", "C", "<name=desc>", "A section to find. Repeatable. Add ;partition_key=<k> to partition."),
          val("categories", "", "<file|json>", "JSON array of {name, description} objects."),
          val("rules", "", "<text>", "Free text rules for splitting. split_rules"),
          sw("deep", "", "Agentic deep split."),
      },
      "",
      {
          "zelvora split packet.pdf -C w2=\"W-2 tax form\" -C 1099=\"1099 form\" -C other=\"anything else\"",
          "zelvora split packet.pdf --categories sections.json -o json",
          "zelvora split packet.pdf -C invoice=\"one invoice;partition_key=invoice number\" --deep",
      },
      runSplit,
  });

  c.push_back(command{
      "classify",
      "Document → one category label",
      "zelvora classify <input>... -C name=criteria ... [flags]",
      {
          val("category", "C", "<name=c1;c2>", "A category with ; separated criteria. Repeatable."),
          val("categories", "", "<file|json>", "JSON array of {category, criteria[]} objects."),
          sw("accurate", "", "Deep Classify model for hard documents."),
          val("metadata", "", "<text>", "Document metadata to add to the prompt."),
      },
      "Default output when piped is the bare category name, so it drops into a shell case statement.",
      {
          "zelvora classify doc.pdf -C invoice=\"itemized charges;total due\" -C contract=\"parties;signatures\"",
          "kind=$(zelvora classify doc.pdf --categories kinds.json -q)",
          "zelvora classify ./inbox --categories kinds.json -o payload",
      },
      runClassify,
  });

  c.push_back(command{
      "edit",
      "Fill forms and change a document with instructions",
      "zelvora edit <input> -i <instructions> [flags]",
      {
          val("instructions", "i", "<text|@file>", "What to change. Prefix @ to read a file."),
          val("form-schema", "", "<file|json>", "Widget list for PDF forms. form_schema"),
          sw("flatten", "", "Flatten form fields after filling."),
          val("ink", "", "<#hex>", "Edit color. edit_options.color"),
      },
      "",
      {
          "zelvora edit w9.pdf -i \"Name: Jane Doe, business: Doe Design LLC, sole proprietor\" --save w9.filled.pdf",
          "zelvora edit form.pdf -i @instructions.txt --flatten --save out.pdf",
      },
      runEdit,
  });

  c.push_back(command{
      "upload",
      "Upload files, print zelvora:// handles",
      "zelvora upload <file>...",
      {},
      "Upload once, then reuse the handle across parse, extract, split and classify without sending the bytes again.",
      {
          "h=$(zelvora upload big.pdf -q)",
          "zelvora classify $h --categories kinds.json && zelvora parse $h",
      },
      runUpload,
  });

  c.push_back(command{
      "job",
      "Show or wait for a job, then print its result",
      "zelvora job <job_id|jobid://...> [flags]",
      {
          sw("wait", "w", "Poll until the job finishes."),
          sw("status", "", "Print only the status line."),
          sw("config", "", "Print the request body the job ran with, as JSON."),
          sw("delete", "", "Delete the job's stored artifacts."),
      },
      "",
      {
          "zelvora job jobid://abc123 --wait",
          "zelvora parse big.pdf --async | zelvora job - --wait -o json",
          "zelvora job jobid://abc123 --config | zelvora parse new.pdf -c -",
      },
      runJob,
  });

  c.push_back(command{
      "jobs",
      "List recent jobs",
      "zelvora jobs [flags]",
      {
          val("limit", "n", "<n>", "How many. Default 20."),
          val("cursor", "", "<c>", "Continue from a previous page."),
      },
      "",
      {},
      runJobs,
  });

  c.push_back(command{"cancel", "Cancel a running job", "zelvora cancel <job_id>", {}, "", {}, runCancel});

  c.push_back(command{
      "studio",
      "Open a job in Zelvora Studio",
      "zelvora studio <job_id|jobid://...|-> [flags]",
      {sw("print", "", "Print the URL. Do not open a browser.")},
      "Studio draws the blocks over the pages of the document in your browser. The URL is the same studio_link the "
      "API returns with a parse or extract result. It opens for a signed-in Studio account in the organisation that "
      "owns the job.",
      {
          "zelvora studio jobid://abc123",
          "zelvora parse doc.pdf -o id | zelvora studio -",
          "zelvora studio abc123 --print",
      },
      runStudio,
  });

  c.push_back(command{
      "search",
      "Find config keys, CLI flags and docs for what you want to do",
      "zelvora search <words> [flags]",
      {
          sw("deep", "d", "Also fetch the top doc pages and show matching lines."),
          val("limit", "n", "<n>", "Results per section. Default 6."),
          val("only", "", "<keys|flags|docs>", "Restrict to one section."),
      },
      "Search runs offline, against the API description built into zelvora plus the docs index (/llms.txt on the "
      "documentation site). Every key it prints is ready to paste into --set.",
      {
          "zelvora search chunk by page",
          "zelvora search \"deep extract citations\" --deep",
          "zelvora search table format -o json",
      },
      runSearch,
  });

  c.push_back(command{
      "schema",
      "List every API field for a command, with types and defaults",
      "zelvora schema [parse|extract|split|classify|edit] [filter] [flags]",
      {
          val("depth", "", "<n>", "Max nesting depth. Default 3."),
          sw("all", "a", "No depth limit."),
      },
      "Paths print in the exact form --set accepts. Fields marked * are required. Use -o json for a machine list.",
      {
          "zelvora schema parse",
          "zelvora schema parse chunk",
          "zelvora schema extract --all -o json | jq '.[].path'",
      },
      runSchema,
  });

  c.push_back(command{
      "docs",
      "Read a docs page as markdown",
      "zelvora docs [slug|url]",
      {},
      "With no argument, prints the docs index. Pages are cached for a day.",
      {
          "zelvora docs",
          "zelvora docs configs/parse/chunking-methods",
          "zelvora docs agent-guide | head -100",
      },
      runDocs,
  });

  c.push_back(command{
      "login",
      "Sign in through the browser and save an API key",
      "zelvora login [--api-key <key> | -] [flags]",
      {
          sw("force", "f", "Replace a saved key without asking."),
          sw("no-browser", "", "Print the URL only. Do not open a browser."),
          sw("status", "", "Show which key is in use and where it comes from."),
      },
      "Starts a device code flow with Zelvora Studio, opens the approval page, then saves the key to "
      "~/.zelvora/config.yaml (0600). Pass --api-key <key>, or - to read a key from stdin, to save a key with no "
      "browser. ZELVORA_API_KEY and --api-key always take precedence over the saved key.",
      {
          "zelvora login",
          "zelvora login --api-key $KEY",
          "echo $KEY | zelvora login -",
          "zelvora login --status",
      },
      runLogin,
  });

  c.push_back(command{"logout", "Remove the saved API key", "zelvora logout", {}, "", {}, runLogout});
  c.push_back(command{"version", "CLI and API versions", "zelvora version", {}, "", {}, runVersion});
  return c;
}

}  // namespace

const std::vector<flagSpec>& globalFlags() {
  static const std::vector<flagSpec> g = buildGlobalFlags();
  return g;
}

const std::vector<command>& commands() {
  static const std::vector<command> c = buildCommands();
  return c;
}

const command* findCommand(const std::string& name) {
  for (const auto& c : commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}
