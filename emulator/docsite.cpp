#include "docsite.h"

namespace zelvora::emulator {

namespace {

const char* kQuickstart = R"md(# Quickstart

zelvora turns documents into markdown, chunks, tables and JSON from the
command line.

## Sign in

```sh
zelvora login              # opens the browser; approve the code shown
zelvora login --status     # which key is in use and where it comes from
export ZELVORA_API_KEY=... # or give a key for one shell
```

## First commands

```sh
zelvora parse report.pdf                       # markdown on a terminal
zelvora parse report.pdf -o json > report.json # the whole response
zelvora extract invoice.pdf -f vendor,total:number
zelvora classify letter.pdf -C invoice="itemized charges;total due" -C receipt="payment received"
zelvora split bundle.pdf -C w2="W-2 tax form" -C invoice="bill with amount due"
zelvora edit form.pdf -i "Set Name to Ada Lovelace" --save filled.pdf
```

## Four layers, later wins

A request body is built from `-c` (a whole body), the command's own flags,
every `--set path=value`, and keys that arrive with an input on standard
input. `zelvora schema parse` lists every field; `--dry-run` prints the body
without sending it.

## Trying it offline

`zelvora-emulator --port 0` answers every call locally. See the
[emulator page](emulator.md).
)md";

const char* kChunking = R"md(# Chunking

`zelvora parse` returns the document as a list of chunks. Each chunk has
`content` (markdown), `embed` (the text to embed) and `blocks`: the layout
blocks it is made of, each with a `type` (Title, Section Header, Text, List
Item, Table, Key Value, Figure, Page Number, ...) and a `bbox` given as
fractions of the page.

## Modes

Set the mode with `--chunk <mode>` (`retrieval.chunking.chunk_mode`):

| Mode | Chunks |
|---|---|
| `disabled` | the whole selection in one chunk |
| `page` | one chunk per page |
| `section` | a new chunk at every title or section header |
| `page_sections` | per page, and within a page at every heading |
| `block` | one chunk per layout block |
| `variable` | blocks packed up to `chunk_size` characters, cut at headings |

Without a mode the emulator chunks PDFs and multi-page documents by page and
single-page text documents by section.

## Size

`--chunk-size 1000` (`retrieval.chunking.chunk_size`) caps a chunk at about
that many characters; a chunk is only cut between blocks, so one long block
stays whole.

## Pages and markers

`--pages 1-3,8` selects pages (`settings.page_range`). `--page-markers`
(`formatting.add_page_markers`) puts a `<!-- page N -->` line where each
page's text begins.

## Lines

`formatting.line_breaks` is `join` (default: the lines of a paragraph are
joined with spaces) or `preserve`.

## Filtering

`retrieval.filter_blocks` lists block types left out of the content; by
default Header, Footer and Page Number. `formatting.include_headers_footers`
keeps headers, footers and page numbers.
)md";

const char* kTables = R"md(# Tables

Tables found in a document become `Table` blocks. Their form in the chunk
content follows `--tables <fmt>` (`formatting.table_output_format`):

| Format | Output |
|---|---|
| `dynamic` | markdown, the default |
| `md` | a markdown table with a header separator |
| `html` | `<table>` with `<th>` cells for the first row |
| `csv` | comma-separated rows, quoted where needed |
| `json` | a JSON list of rows |
| `jsonbbox` | `{"rows": [...], "bbox": {...}}` |

CSV files are read as one table. In markdown and HTML documents, pipe
tables and `<table>` elements are recognised.

```sh
zelvora parse prices.csv --tables html
zelvora parse report.pdf --set formatting.table_output_format=json -o payload
```
)md";

const char* kSchemas = R"md(# Extraction schemas

`zelvora extract` fills a JSON Schema from a document. The top level must be
an object with `properties`.

```sh
zelvora extract invoice.pdf -s schema.json
zelvora extract invoice.pdf -f vendor,invoice_number,total:number,paid:boolean,tags:string[]
```

`-f` builds a schema from names: `name` is a string, `name:number`,
`name:integer` and `name:boolean` are typed, `name:string[]` is a list.

## How values are found

Values come from lines of the form `Name: value` (also list items and
two-column table rows). A property matches a line whose name equals it
once case, spaces and punctuation are ignored (`invoice_number` matches
`Invoice Number:`), or whose name contains it (`vendor` matches
`Vendor Name:`).

- `number` and `integer` read the first number of the value, ignoring
  currency signs and thousands separators (`$1,234.50` gives 1234.5).
- `boolean` reads yes/no, true/false, checked/unchecked, [x]/[ ].
- `enum` picks the allowed value that the text names.
- arrays of strings split the value at commas and semicolons.
- arrays of objects collect consecutive lines naming the item's
  properties; a property seen again starts the next item.
- nested objects are filled from the same lines.

A property that nothing matches is `null`. The answer's `confidence` is
`high` when every field was found.

## Citations

`--citations` (`settings.citations.enabled`) adds `citations`, mirroring the
result: for every field the page and box of the line it came from.
`settings.citations.include_text` adds the line itself.
)md";

const char* kSplit = R"md(# Splitting documents

`zelvora split` assigns each page to one of your categories and returns the
page ranges.

```sh
zelvora split bundle.pdf -C invoice="bill with amount due" -C w2="W-2 wage and tax statement"
zelvora split bundle.pdf --categories cats.json --deep
```

Each category (`split_description[]`) has a `name`, an optional
`description`, optional `identifiers` (phrases that mark a page for certain)
and an optional `partition_key`.

## Scoring

A page scores 3 for every identifier it contains, 2 for every word of the
category's name and 1 for every word of the description. The best score
wins; pages that score nothing go to `other`, or are dropped with
`settings.unmatched=drop`. Consecutive pages of one category form one
split; `allow_multiple: false` merges all of a category's pages into one.

## Partitions

With `-C invoice="bill;partition_key=invoice number"` the pages of a split
are grouped by the value of the `Invoice Number:` line on them; a page
without one belongs to the partition before it.

## Deep split

`--deep` (`settings.deep_split`) returns, for every page, the evidence (the
words that matched) and a confidence.
)md";

const char* kClassify = R"md(# Classification

`zelvora classify` gives a document one label.

```sh
zelvora classify letter.pdf -C invoice="itemized charges;total due" -C receipt="payment received;thank you"
zelvora classify letter.pdf --categories cats.json --accurate
```

Each category (`classification_schema[]`) has a `category` name and a list
of `criteria`. A criterion counts by the share of its words found in the
document; the category with the highest average wins. Without criteria the
name and description are used. When nothing matches, `fallback_category`
(or `other`) is the answer.

`response_confidence` lists every category's score and each criterion as
`high` or `low`. Pipe the bare label into a script:

```sh
case "$(zelvora classify "$f")" in
  invoice) mv "$f" invoices/ ;;
esac
```
)md";

const char* kEdit = R"md(# Editing documents

`zelvora edit` changes a document by instructions and returns a link to the
edited copy; `--save out.pdf` downloads it.

```sh
zelvora edit form.pdf -i "Set Name to Ada Lovelace; Set Date to 2024-05-01" --save filled.pdf
zelvora edit contract.md -i @changes.txt
```

## Instructions

One instruction per line or separated by `;`:

| Instruction | Effect |
|---|---|
| `set <field> to <value>` | changes the value of a `Field: value` line (or adds one) |
| `fill <field> with <value>` | the same |
| `replace "<text>" with "<text>"` | replaces every occurrence |
| `add <line>` | appends a line to the last page |
| `remove "<text>"` | deletes every occurrence |

## Forms

`--form-schema widgets.json` (`form_schema`) lists widgets with a
`description`, a `type` (text, checkbox, radio, dropdown, barcode), a `bbox`
and a `value`; each value is written into the field its description names.
Without a form schema the answer lists the fields it detected.

`edit_options.page_range` limits the pages that may change. PDFs come back
as PDFs, text documents in their own format.
)md";

const char* kAgents = R"md(# Agent guide

How to drive zelvora from scripts and coding agents.

1. Discover fields offline: `zelvora schema extract`, `zelvora search "page range"`.
2. Check a body without sending it: add `--dry-run`.
3. Machine output: `-o json` for the whole response, `-o payload` for the
   useful part, `-o id` for a job handle.
4. Long documents: `--async` prints `jobid://...`; `zelvora job <id> --wait`
   fetches the result later. `jobid://` handles can be the input of another
   command, which then reuses the parse.
5. Chain commands: `zelvora parse a.pdf -o id | zelvora extract - -f total:number`.
6. Many files: give a directory; `--jobs 8` sets parallelism, `--out-dir`
   writes one file per input.
7. Errors: exit status 1 with one line on standard error; service errors
   show the status, the error name and the request id.

Standard output carries only data; status lines go to standard error, so
pipes stay clean.
)md";

const char* kJobs = R"md(# Jobs

Every request becomes a job. The synchronous paths (`/parse`, `/extract`,
...) answer with the result or, for long documents, with a ticket
`{"job_id": ..., "status": "Pending"}`. The `_async` paths always answer
with a ticket.

```sh
zelvora parse big.pdf --async          # prints jobid://...
zelvora job jobid://... --wait         # polls until Completed
zelvora job <id> --status              # Pending, Completed or Failed
zelvora job <id> --config              # the request body the job ran with
zelvora jobs -n 50                     # recent jobs, newest first
zelvora cancel <id>
```

A job is `Pending` (or `Idle`) with a `progress` fraction, then
`Completed` with a `result`, or `Failed` with an `error` object
(`name`, `message`) or a `reason`. Large results come back as links
`{"type": "url", "url": ...}`; zelvora downloads them for you.
)md";

const char* kErrors = R"md(# Errors

Refused requests answer with a JSON body in one of these forms:

- `{"error": {"code": 404, "name": "JOB_NOT_FOUND", "message": "..."}}`
- `{"detail": [{"loc": ["body", "settings", "model"], "msg": "...", "type": "enum"}]}` (422: the body did not fit the API description)
- `{"detail": "Invalid API key"}` (401)

Names include INVALID_REQUEST, UNAUTHORIZED, JOB_NOT_FOUND, FILE_NOT_FOUND,
RATE_LIMIT, DOCUMENT_PASSWORD_PROTECTED, DOCUMENT_CORRUPTED,
UNSUPPORTED_FILE_TYPE, URL_FETCH_FAILED, INVALID_SCHEMA and JOB_CANCELLED.

zelvora retries 408, 429 and 5xx replies twice with backoff, honouring
`Retry-After` and `x-should-retry`. `--force` sends fields the built-in API
description does not know; the service may still refuse them with a 422.
)md";

const char* kEmulator = R"md(# The local emulator

`zelvora-emulator` answers the API, this documentation site, the sign-in
service and the studio pages on one loopback port.

```sh
zelvora-emulator --port 0 --keys demo-key
```

It prints one line per base address (`api`, `docs`, `signin`, `studio`,
`control`) and then `ready`. Point zelvora at it with `ZELVORA_BASE_URL`,
`ZELVORA_STUDIO_API_URL` and `ZELVORA_STUDIO_URL`.

Documents are really read: PDFs page by page, markdown, text, CSV and HTML
by sections. Credits are counted per page: parse 1, extract 2 (deep 4),
split 0.5 (deep 1), classify 0.25 (accurate 0.5), edit 1.5.
)md";

const char* kPricing = R"md(# Pricing

Every answer reports what it cost in `usage`: `num_pages` (the pages
processed, after any page range) and `credits`. The emulator charges per
page processed:

| Operation | Credits per page |
|---|---|
| parse | 1 (`settings.model` legacy: 0.5) |
| extract | 2 (`settings.deep_extract`: 4) |
| split | 0.5 (`settings.deep_split`: 1) |
| classify | 0.25 (`model` accurate: 0.5) |
| edit | 1.5 |

## Pages

- PDF: the pages of its page tree.
- TIFF: one page per frame.
- DOCX, PPTX: the pages or slides the document states in its properties
  (`docProps/app.xml`); one page when it states none.
- Markdown, text, HTML: pages separated by form feeds; CSV: one page.
- Any other file (an image, a workbook): one page.

A page range (`settings.page_range`, `parsing.settings.page_range` for
split, `page_range` for classify, `edit_options.page_range` for edit)
bills only the pages it selects. A refused document costs nothing.

`zelvora parse <folder> --estimate` counts the same pages locally before
anything is sent; `--max-pages` and `--max-credits` stop a batch at a
budget.
)md";

std::vector<DocPage> buildPages() {
  return {
      {"quickstart", "Quickstart", "Sign in and run the first commands", kQuickstart},
      {"configs/parse/chunking-methods", "Chunking methods", "How parse cuts documents into chunks: modes, size, page markers", kChunking},
      {"parse/tables", "Tables", "Table output formats for parsed documents", kTables},
      {"extract/schemas", "Extraction schemas", "JSON Schemas, quick schemas, typing and citations for extract", kSchemas},
      {"split/categories", "Splitting documents", "Categories, identifiers, partitions and deep split", kSplit},
      {"classify/categories", "Classification", "Categories and criteria for classify", kClassify},
      {"edit/instructions", "Editing documents", "Edit instructions, form schemas and downloads", kEdit},
      {"agent-guide", "Agent guide", "Driving zelvora from scripts and coding agents", kAgents},
      {"jobs", "Jobs", "Async jobs, polling, job listing and cancelling", kJobs},
      {"reference/errors", "Errors", "Error bodies, names and retries", kErrors},
      {"pricing", "Pricing", "Credits per page of each operation and how pages are counted", kPricing},
      {"emulator", "The local emulator", "Running the service locally for tests and offline use", kEmulator},
  };
}

}  // namespace

const std::vector<DocPage>& docPages() {
  static const std::vector<DocPage> pages = buildPages();
  return pages;
}

const DocPage* findDocPage(std::string_view slug) {
  for (const auto& p : docPages())
    if (p.slug == slug) return &p;
  return nullptr;
}

std::string llmsIndex(std::string_view base) {
  std::string out =
      "# zelvora\n\n> Documentation of the zelvora document-processing service and its command-line client. "
      "Every page is also available as markdown.\n\n## Docs\n\n";
  for (const auto& p : docPages()) {
    out += "- [" + p.title + "](" + std::string(base) + "/" + p.slug + ".md): " + p.description + "\n";
  }
  return out;
}

}  // namespace zelvora::emulator
