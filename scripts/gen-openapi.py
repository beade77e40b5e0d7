#!/usr/bin/env python3
"""Writes cli/openapi.json, the service's API description that zelvora
compiles in. The committed JSON is what the build embeds; this script is the
convenient way to edit it: change the tables below and run

    python3 scripts/gen-openapi.py            # rewrite cli/openapi.json
    python3 scripts/gen-openapi.py --check    # exit 1 when the file is stale

Request schemas are written out in full for each endpoint (no top-level
allOf), because the field walker reads the properties of a request schema
directly.
"""
import json
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "cli", "openapi.json")

S = "#/components/schemas/"


def ref(name, **extra):
    r = {"$ref": S + name}
    r.update(extra)
    return r


def nullable(schema, **extra):
    r = {"anyOf": [schema, {"type": "null"}]}
    r.update(extra)
    return r


def string(desc, **extra):
    r = {"type": "string", "description": desc}
    r.update(extra)
    return r


def boolean(desc, default=None):
    r = {"type": "boolean", "description": desc}
    if default is not None:
        r["default"] = default
    return r


def integer(desc, **extra):
    r = {"type": "integer", "description": desc}
    r.update(extra)
    return r


def number(desc, **extra):
    r = {"type": "number", "description": desc}
    r.update(extra)
    return r


def array(items, desc=None, **extra):
    r = {"type": "array", "items": items}
    if desc is not None:
        r["description"] = desc
    r.update(extra)
    return r


def obj(props, required=None, desc=None, title=None, **extra):
    r = {"type": "object"}
    if title:
        r["title"] = title
    if desc:
        r["description"] = desc
    r["properties"] = props
    if required:
        r["required"] = required
    r.update(extra)
    return r


schemas = {}


def define(name, schema):
    assert name not in schemas, name
    schemas[name] = schema
    return name


# ---------------------------------------------------------------------------
# Shared request pieces
# ---------------------------------------------------------------------------

INPUT_DESC = (
    "The document to process. Pass a zelvora:// handle returned by POST /upload, a jobid:// "
    "handle of an earlier parse job (its parsed content is reused and no pages are parsed again), "
    "or a public https:// address the service can fetch without credentials. Supported formats "
    "are PDF, images (png, jpg, tiff, heic), office documents (docx, pptx, xlsx) and plain text."
)

define("common__v1__PageRange", obj(
    {
        "start": integer(
            "First page to include, counted from 1. Omit it to start at the first page of the "
            "document. A start beyond the last page selects nothing.", minimum=1),
        "end": integer(
            "Last page to include, counted from 1 and inclusive. Omit it to run to the last page. "
            "An end before the start selects nothing.", minimum=1),
    },
    desc="An inclusive range of pages. Either end may be left out.",
    title="PageRange",
))


def page_range(desc):
    return {
        "anyOf": [
            ref("common__v1__PageRange"),
            array({"type": "integer", "minimum": 1}),
            array(ref("common__v1__PageRange")),
            {"type": "null"},
        ],
        "description": desc,
    }


PAGE_RANGE_DESC = (
    "Pages of the document to process. Give one range object such as {\"start\": 2, \"end\": 5}, "
    "a list of single page numbers such as [1, 3, 5], or a list of range objects. Pages are "
    "counted from 1. When left out every page is processed, up to the account's page limit."
)

define("BlockType", {
    "type": "string",
    "description": "Kind of a layout block found on a page.",
    "enum": ["Header", "Footer", "Title", "Section Header", "Page Number", "List Item",
             "Figure", "Table", "Key Value", "Text", "Comment", "Signature"],
})

define("ImageKind", {
    "type": "string",
    "description": "Kind of picture the service can return with a parse.",
    "enum": ["page", "figure", "table"],
})

# The OCR engine choice: one of two objects.
define("StandardOcr", obj(
    {
        "engine": string(
            "Selects the standard engine. It reads printed text in more than 90 languages and is "
            "the fastest choice.", const="standard"),
        "languages": array({"type": "string"},
                           "Language hints as ISO 639-1 codes, most likely first. Hints narrow the "
                           "recognizer's dictionary. Leave empty to detect languages per page.",
                           default=[]),
        "dpi": integer("Resolution used to rasterize pages before recognition. Higher values help "
                       "with small print but cost time.", enum=[150, 200, 300, 400], default=200),
    },
    required=["engine"],
    desc="Printed-text recognition.",
))

define("HandwritingOcr", obj(
    {
        "engine": string(
            "Selects the handwriting engine. It also reads cursive script and annotations in the "
            "margins, at roughly twice the latency.", const="handwriting"),
        "languages": array({"type": "string"},
                           "Language hints as ISO 639-1 codes. The handwriting engine supports a "
                           "smaller set of languages than the standard one."),
        "min_confidence": number(
            "Words recognized with a confidence below this value (between 0.0 and 1.0) are "
            "dropped. Use 0.0 to keep everything.", minimum=0, maximum=1, default=0.3),
        "detect_checkmarks": boolean(
            "Report hand-drawn check marks and crosses as Key Value blocks. Useful for scanned "
            "forms.", False),
    },
    required=["engine"],
    desc="Handwriting-aware recognition.",
))

define("ParseSettings", obj(
    {
        "model": string(
            "Parse model. r-1 is the current layout model with table structure recognition and "
            "reading-order repair; legacy keeps the behaviour of older accounts for reproducible "
            "results. New integrations should use r-1.", enum=["r-1", "legacy"], default="r-1"),
        "page_range": page_range(PAGE_RANGE_DESC),
        "return_ocr_data": boolean(
            "Return the word and line OCR results with their bounding boxes under result.ocr. The "
            "boxes use page coordinates between 0.0 and 1.0. This makes responses considerably "
            "larger.", False),
        "return_images": nullable(
            array(ref("ImageKind")),
            description="Kinds of pictures to return as links with the blocks: page renders, "
                        "cropped figures and cropped tables. Links stay valid for 24 hours. An "
                        "empty list returns no pictures.",
            default=[]),
        "force_ocr": boolean(
            "Run OCR on every page even when the document has an embedded text layer. Use it for "
            "PDFs whose text layer is known to be wrong.", False),
        "ocr": {
            "anyOf": [ref("StandardOcr"), ref("HandwritingOcr"), {"type": "null"}],
            "description": "OCR engine and its options. The standard engine suits printed "
                           "documents. The handwriting engine also reads cursive text.",
        },
        "image_scale": number(
            "Scale of returned page and figure images relative to 72 dpi. Values 0.5 and 1 keep "
            "responses small. Use 2 for sharp crops.", enum=[0.5, 1, 2], default=1),
        "timeout_seconds": nullable(
            {"type": "integer", "minimum": 10, "maximum": 3600},
            description="Upper bound for the server-side processing time of this request, in "
                        "seconds. A request that takes longer fails with TIMEOUT. The default "
                        "depends on the plan."),
        "persist_results": boolean(
            "Keep the result available through GET /job/{job_id} after it was returned. When "
            "false the result is deleted as soon as it has been delivered.", True),
        "embed_pdf_metadata": boolean(
            "Copy the document properties of the PDF (title, author, dates) into "
            "document_properties of the response.", False),
        "password": nullable(
            {"type": "string"},
            description="Password of an encrypted PDF. Without it such documents fail with "
                        "DOCUMENT_PASSWORD_PROTECTED. The password is used for this request only "
                        "and never stored."),
        "custom_metadata": {
            "type": "object",
            "description": "Free-form key-value pairs stored with the job and returned in job "
                           "listings. Keys and values must be text.",
            "additionalProperties": {"type": "string"},
            "default": {},
        },
    },
    desc="Document-level settings of a parse.",
))

define("parse__v1__ChunkingOptions", obj(
    {
        "chunk_mode": string(
            "How the parsed content is cut into chunks. variable packs blocks up to chunk_size "
            "characters; section starts a chunk at every section header; page makes one chunk per "
            "page; page_sections combines the two; block returns every layout block as its own "
            "chunk; disabled returns the whole document as one chunk.",
            enum=["variable", "section", "page", "page_sections", "block", "disabled"],
            default="disabled"),
        "chunk_size": nullable(
            {"type": "integer", "minimum": 100},
            description="Approximate chunk size in characters, used by the variable mode. Chunks "
                        "never split a table or a figure, so a chunk may exceed the size. When "
                        "left out the service picks about 1000 characters."),
        "chunk_overlap": integer(
            "Number of characters from the end of one chunk repeated at the start of the next. "
            "Overlap helps retrieval systems keep context across chunk borders.",
            minimum=0, default=0),
        "respect_sections": boolean(
            "In the variable mode, never put text of two different sections into one chunk. A "
            "chunk may then be much shorter than chunk_size.", True),
    },
    desc="Chunking of the parsed content.",
    title="ChunkingOptions",
))

define("FilterCondition", obj(
    {
        "block_types": array(ref("BlockType"),
                             "Keep only blocks of these kinds. An empty list keeps every kind."),
        "pages": array({"type": "integer"},
                       "Keep only blocks on these pages, counted from 1."),
        "min_confidence": number(
            "Drop blocks whose parse confidence is below this value. Confidence lies between 0.0 "
            "and 1.0; 0.5 drops roughly one block in twenty on clean scans.", default=0),
        "text_contains": nullable({"type": "string"},
                                  description="Keep only blocks whose text contains this "
                                              "substring, compared without regard to case."),
        "all_of": array(ref("FilterCondition"),
                        "Conditions that must all hold. Nest conditions to build complex filters."),
        "any_of": array(ref("FilterCondition"),
                        "Conditions of which at least one must hold."),
        "not": nullable(ref("FilterCondition"),
                        description="A condition that must not hold."),
    },
    desc="A condition on layout blocks. Conditions nest through all_of, any_of and not.",
))

define("RetrievalOptions", obj(
    {
        "chunking": ref("parse__v1__ChunkingOptions",
                        description="Options that control how the parsed content is cut into "
                                    "chunks. Chunks are what the response lists under "
                                    "result.chunks."),
        "filter_blocks": array(
            ref("BlockType"),
            "Kinds of layout blocks left out of chunk content. Blocks stay in the blocks list "
            "with their boxes; only the chunk text skips them.",
            default=["Header", "Footer", "Page Number"]),
        "embed_optimized": boolean(
            "Rewrite tables and figures in the embed text of each chunk so that embedding models "
            "see prose instead of markup. The content text is not changed.", False),
        "filter": nullable(ref("FilterCondition"),
                           description="Condition a block must meet to appear in the result at "
                                       "all. Blocks that fail it are removed from chunks and "
                                       "blocks alike."),
    },
    desc="Options for retrieval use: chunking and block filters.",
))

define("FormattingOptions", obj(
    {
        "table_output_format": string(
            "Format of tables inside chunk content. dynamic picks markdown for simple tables and "
            "HTML for tables with merged cells; jsonbbox adds cell boxes to the JSON form. csv "
            "writes each table as comma-separated values.",
            enum=["dynamic", "md", "html", "json", "jsonbbox", "csv"], default="dynamic"),
        "add_page_markers": boolean(
            "Insert a marker line such as {{page 3}} where a new page begins in the content. "
            "Markers make it easy to cite pages.", False),
        "merge_tables": boolean(
            "Join tables that continue across a page break into one table. The parts stay "
            "available in the merged_tables list of the block.", False),
        "max_heading_level": integer(
            "Deepest markdown heading level used for section headers. Deeper levels are written "
            "as bold text.", enum=[1, 2, 3, 4, 5, 6], default=6),
        "include_headers_footers": boolean(
            "Keep running headers and footers in the content. They are removed by default "
            "because they repeat on every page.", False),
        "markdown_flavor": string(
            "Markdown dialect of the content. gfm allows pipe tables and task lists; commonmark "
            "writes tables as HTML.", enum=["gfm", "commonmark"], default="gfm"),
        "line_breaks": string(
            "How line breaks inside paragraphs are kept. preserve keeps them as in the document. "
            "join rejoins hyphenated words and lines into flowing paragraphs.",
            enum=["preserve", "join"], default="join"),
        "figure_placeholder": nullable(
            {"type": "string"},
            description="Text written in place of each figure, e.g. [figure]. When left out, "
                        "figures are described in words if enhance.summarize_figures is on and "
                        "dropped otherwise."),
    },
    desc="How the content of chunks is written.",
))

define("AgenticOption", obj(
    {
        "scope": string(
            "Kind of block the agent reworks. table repairs table structure, text fixes reading "
            "order and OCR errors, figure describes figures in words.",
            enum=["table", "text", "figure"]),
        "prompt": nullable({"type": "string"},
                           description="Extra instructions for the agent, such as the currency "
                                       "of amounts or the names of columns. Keep it short."),
        "max_blocks": nullable({"type": "integer", "minimum": 1},
                               description="Upper bound for the number of blocks of this scope "
                                           "that the agent reworks per document."),
    },
    required=["scope"],
    desc="One agentic pass over blocks of one kind.",
))

define("EnhanceOptions", obj(
    {
        "agentic": nullable(
            array(ref("AgenticOption")),
            description="Agentic passes to run after layout parsing. Each pass reworks the blocks "
                        "of one scope with a language model. Passes are slower and cost extra "
                        "credits per page.",
            default=[]),
        "advanced_chart_agent": boolean(
            "Run the chart agent on figures that look like charts. It extracts the underlying "
            "data series into chart_data of the block.", False),
        "summarize_figures": boolean(
            "Describe figures in one or two sentences inside the content. The summary replaces "
            "the figure placeholder.", False),
        "key_value_pairs": boolean(
            "Detect label and value pairs on forms and return them as Key Value blocks.", False),
    },
    desc="Optional model-based enhancements of the parse.",
))

define("SpreadsheetOptions", obj(
    {
        "include_hidden_sheets": boolean(
            "Parse sheets that are hidden in the workbook. Hidden rows and columns are always "
            "skipped.", False),
        "split_tables": boolean(
            "Cut a sheet into separate tables at empty rows and columns. When off every sheet is "
            "one table.", True),
        "max_cells": integer(
            "Upper bound for the number of non-empty cells read from one workbook. Larger "
            "workbooks fail with PAGE_LIMIT_EXCEEDED.", default=200000),
        "clustering": {
            "description": "Grouping of related cells into tables. Cells further apart than the "
                           "gap are not grouped.",
            "properties": {
                "enabled": boolean("Group cells into tables by proximity.", True),
                "gap": integer("Number of empty rows or columns that separates two tables.",
                               enum=[1, 2, 3], default=1),
            },
        },
    },
    desc="Options that apply to spreadsheet inputs only.",
))

define("ParseOptions", obj(
    {
        "settings": nullable(ref("ParseSettings"),
                             description="Document-level settings: model, pages, OCR and images."),
        "retrieval": nullable(ref("RetrievalOptions"),
                              description="Chunking and block filtering for retrieval use."),
        "formatting": nullable(ref("FormattingOptions"),
                               description="How tables, headings and page breaks are written in "
                                           "the content."),
        "enhance": nullable(ref("EnhanceOptions"),
                            description="Agentic passes and other model-based enhancements."),
        "spreadsheet": nullable(ref("SpreadsheetOptions"),
                                description="Options for spreadsheet inputs."),
    },
    desc="A parse configuration without an input. Endpoints that parse first (extract, split) "
         "accept it under parsing.",
))

define("common__v1__AsyncOptions", obj(
    {
        "webhook_url": nullable(
            {"type": "string", "format": "uri"},
            description="Address that receives a POST with the job record when the job "
                        "finishes. The call is retried for one hour while the address answers "
                        "with an error. Only https addresses are accepted."),
        "webhook_headers": {
            "type": "object",
            "description": "Extra headers sent with the webhook call, for instance a shared "
                           "token. Values are stored encrypted and never shown in job listings.",
            "additionalProperties": {"type": "string"},
            "default": {},
        },
        "webhook_events": array(
            {"type": "string", "enum": ["completed", "failed", "cancelled"]},
            "Job events that trigger the webhook. Progress updates are never sent.",
            default=["completed", "failed"]),
        "priority": string(
            "Queue priority. low jobs run when capacity is free and cost fewer credits. They may "
            "wait for hours.", enum=["standard", "low"], default="standard"),
        "expires_after_hours": integer(
            "Hours after which a finished job's result is deleted. Use 0 to keep the account "
            "default.", minimum=0, maximum=720, default=0),
        "notify_email": nullable({"type": "string", "format": "email"},
                                 description="Address that gets an email when the job fails."),
    },
    desc="Options of asynchronous jobs.",
    title="AsyncOptions",
))

ASYNC_DESC = ("Options that apply only to jobs started through the asynchronous endpoint: "
              "webhook, priority and retention. The job id is returned at once and the result is "
              "read with GET /job/{job_id}.")

PRIORITY_TAG_DESC = (
    "Free-form labels stored with the job. They appear in job listings and webhook calls "
    "and can be used to find jobs later.")


def parse_props(include_input=True):
    p = {}
    if include_input:
        p["input"] = string(INPUT_DESC)
    p.update({
        "settings": nullable(ref("ParseSettings"),
                             description="Document-level settings of the parse: the model, the "
                                         "pages, OCR, images and retention. Every member has a "
                                         "default."),
        "retrieval": nullable(ref("RetrievalOptions"),
                              description="How the content is cut into chunks and which blocks "
                                          "count. The defaults return one chunk for the whole "
                                          "document."),
        "formatting": nullable(ref("FormattingOptions"),
                               description="How tables, headings, page breaks and figures are "
                                           "written in the markdown content."),
        "enhance": nullable(ref("EnhanceOptions"),
                            description="Model-based enhancements after layout parsing, such as "
                                        "agentic table repair and chart data extraction. They "
                                        "cost extra credits."),
        "spreadsheet": nullable(ref("SpreadsheetOptions"),
                                description="Options for xlsx, xls and csv inputs. Ignored for "
                                            "other formats."),
        "tags": array({"type": "string"}, PRIORITY_TAG_DESC, default=[]),
    })
    return p


define("SyncParseConfig", obj(
    parse_props(), required=["input"],
    desc="Request body of POST /parse.",
))
define("AsyncParseConfig", obj(
    dict(parse_props(), async_options=nullable(ref("common__v1__AsyncOptions"),
                                               description=ASYNC_DESC)),
    required=["input"],
    desc="Request body of POST /parse_async.",
))

# ---------------------------------------------------------------------------
# Extract
# ---------------------------------------------------------------------------

define("extract__v2__CitationOptions", obj(
    {
        "enabled": boolean(
            "Return, for every extracted value, the blocks and page boxes it was read from. "
            "Citations appear in the citations member of the response.", False),
        "granularity": string(
            "Level of the citation boxes. block cites whole layout blocks; line cites the lines "
            "inside them, which is more precise but slower.", enum=["block", "line"],
            default="block"),
        "include_text": boolean("Repeat the cited text next to each box.", False),
    },
    desc="Citations of extracted values.",
    title="CitationOptions",
))

define("ArrayExtractOptions", obj(
    {
        "enabled": boolean(
            "Extract long arrays (line items, transactions) in page windows and merge them. Turn "
            "it on for documents with hundreds of rows.", False),
        "window_pages": integer("Number of pages read together in one window.",
                                enum=[1, 2, 5, 10], default=5),
        "deduplicate": boolean("Remove rows that appear in two overlapping windows.", True),
    },
    desc="Windowed extraction of long arrays.",
))

define("ExtractSettings", obj(
    {
        "deep_extract": boolean(
            "Use the deep extraction agent, which reads the document several times and checks "
            "its own answers. It is slower and costs more credits. Recommended for long "
            "documents and nested schemas.", False),
        "citations": ref("extract__v2__CitationOptions",
                         description="Citations for each extracted value, with page boxes."),
        "page_range": page_range(PAGE_RANGE_DESC),
        "array_extract": nullable(ref("ArrayExtractOptions"),
                                  description="Windowed extraction for long arrays. Off by "
                                              "default."),
        "include_images": boolean(
            "Let the model look at page images as well as the parsed text. This helps with "
            "checkboxes, stamps and handwriting.", False),
        "confidence_threshold": number(
            "Values whose confidence is below this threshold are returned as null. Use 0.0 to "
            "keep every value; 0.8 suits automated pipelines.", minimum=0, maximum=1,
            default=0),
        "response_confidence": boolean(
            "Return a confidence score for every extracted value in response_confidence.",
            False),
        "mode": string(
            "Extraction strategy. auto lets the service choose; extract reads the parsed text; "
            "spreadsheet_agent works on the cells of a workbook directly.",
            enum=["auto", "extract", "spreadsheet_agent"], default="auto"),
    },
    desc="Settings of an extraction.",
))

define("ExtractInstructions", obj(
    {
        "schema": {
            "type": "object",
            "description": "JSON Schema of the value to extract. Its properties, their "
                           "descriptions and required lists guide the model. Any valid JSON "
                           "Schema object is accepted; nested objects and arrays are supported "
                           "to a depth of 10.",
        },
        "system_prompt": nullable(
            {"type": "string"},
            description="Extra instructions for the extraction model, such as how to treat "
                        "missing values or which date format to use. It is added to the "
                        "service's own prompt."),
        "examples": nullable(
            array({"type": "object"}),
            description="Worked examples: objects that show the expected output for typical "
                        "documents. Two or three examples are usually enough."),
    },
    required=["schema"],
    desc="What to extract.",
))


def extract_props():
    return {
        "input": string(INPUT_DESC),
        "instructions": ref("ExtractInstructions",
                            description="What to extract: a JSON Schema and optional "
                                        "instructions. The schema decides the shape of the "
                                        "result."),
        "settings": nullable(ref("ExtractSettings"),
                             description="How to extract: deep extraction, citations, pages and "
                                         "thresholds."),
        "parsing": nullable(ref("ParseOptions"),
                            description="Parse configuration used to read the document before "
                                        "extraction. When the input is a jobid:// handle of a "
                                        "parse job, this is ignored."),
        "tags": array({"type": "string"}, PRIORITY_TAG_DESC, default=[]),
    }


define("SyncExtractConfig", obj(extract_props(), required=["input", "instructions"],
                                desc="Request body of POST /extract."))
define("AsyncExtractConfig", obj(
    dict(extract_props(), async_options=nullable(ref("common__v1__AsyncOptions"),
                                                 description=ASYNC_DESC)),
    required=["input", "instructions"], desc="Request body of POST /extract_async."))

# ---------------------------------------------------------------------------
# Split
# ---------------------------------------------------------------------------

define("SplitCategory", obj(
    {
        "name": string(
            "Name of the section kind, returned as the split's name. Use short identifiers such "
            "as w2 or invoice."),
        "description": nullable(
            {"type": "string"},
            description="What a section of this kind looks like. The model compares every page "
                        "with it, so name distinctive titles, layouts or phrases."),
        "partition_key": nullable(
            {"type": "string"},
            description="Cut sections of this kind further into partitions by this key, e.g. "
                        "invoice number. Each partition lists its own pages."),
        "identifiers": array({"type": "string"},
                             "Exact phrases that, when present on a page, mark a section of this "
                             "kind. They take precedence over the description.", default=[]),
        "allow_multiple": boolean(
            "Allow more than one section of this kind. When false all matching pages form one "
            "section.", True),
    },
    required=["name"],
    desc="One kind of section to find.",
))

define("SplitSettings", obj(
    {
        "deep_split": boolean(
            "Use the deep split agent, which reads every page and returns the evidence for each "
            "assignment. It is slower. Recommended for packets with similar-looking sections.",
            False),
        "allow_overlap": boolean(
            "Allow one page to belong to two sections. Pages that carry the end of one form and "
            "the start of the next then appear in both.", False),
        "min_pages": integer("Smallest section length in pages. Shorter sections are merged "
                             "into their neighbours.", minimum=1, default=1),
        "unmatched": string(
            "What happens to pages that fit no category. other puts them into a section named "
            "other; drop leaves them out.", enum=["other", "drop"], default="other"),
        "confidence": boolean("Return a high or low confidence mark for each section.", True),
        "partitioning": {
            "type": "object",
            "description": "Limits for partitions of categories that have a partition_key. "
                           "Partitions beyond the limit are merged into the last one.",
            "properties": {
                "max_partitions": integer("Largest number of partitions per section.",
                                          minimum=1, default=50),
                "require_key": boolean("Drop pages whose partition key cannot be read instead "
                                       "of putting them into an unnamed partition.", False),
            },
        },
    },
    desc="Settings of a split.",
))


def split_props():
    return {
        "input": string(INPUT_DESC),
        "split_description": array(
            ref("SplitCategory"),
            "The kinds of sections to find, each with a name and a description. Sections are "
            "returned in page order; a kind may occur several times."),
        "split_rules": nullable(
            {"type": "string"},
            description="Free-text rules that apply across categories, e.g. a cover sheet "
                        "always belongs to the section that follows it. Rules are read by the "
                        "model together with the category descriptions."),
        "settings": nullable(ref("SplitSettings"),
                             description="Deep split, overlap and unmatched-page handling."),
        "parsing": nullable(ref("ParseOptions"),
                            description="Parse configuration used to read the document before "
                                        "splitting. Its settings.page_range limits the pages "
                                        "that are split."),
        "tags": array({"type": "string"}, PRIORITY_TAG_DESC, default=[]),
    }


define("SyncSplitConfig", obj(split_props(), required=["input", "split_description"],
                              desc="Request body of POST /split."))
define("AsyncSplitConfig", obj(
    dict(split_props(), async_options=nullable(ref("common__v1__AsyncOptions"),
                                               description=ASYNC_DESC)),
    required=["input", "split_description"], desc="Request body of POST /split_async."))

# ---------------------------------------------------------------------------
# Classify
# ---------------------------------------------------------------------------

define("ClassifyCategory", obj(
    {
        "category": string("Label returned when the document belongs to this category."),
        "criteria": array({"type": "string"},
                          "Statements that hold for documents of this category, such as "
                          "itemized charges or a total due. The model checks each criterion and "
                          "reports how well it holds."),
        "description": nullable({"type": "string"},
                                description="Longer free-text description of the category."),
    },
    required=["category"],
    desc="One category of a classification.",
))

define("ClassifyConfig", obj(
    {
        "input": string(INPUT_DESC),
        "classification_schema": array(
            ref("ClassifyCategory"),
            "The categories to choose from, each with its criteria. Exactly one category is "
            "returned; add a catch-all category when documents may fit none."),
        "model": string(
            "Classification model. fast reads the first pages only. accurate (Deep Classify) "
            "reads the whole selection and checks every criterion. It costs more credits.",
            enum=["fast", "accurate"], default="fast"),
        "document_metadata": nullable(
            {"type": "string"},
            description="Text about the document that is added to the prompt, such as its file "
                        "name or where it came from. It often decides close cases."),
        "page_range": page_range(
            "Pages to read for the classification. Cover pages usually suffice. " + PAGE_RANGE_DESC),
        "confidence": boolean("Return the confidence for every category and criterion in "
                              "response_confidence.", True),
        "parsing": nullable(ref("ParseOptions"),
                            description="Parse configuration used to read the document before "
                                        "classifying. The classification reads the parsed "
                                        "markdown, so model and OCR settings matter."),
        "fallback_category": nullable(
            {"type": "string"},
            description="Category returned when no category reaches a confidence of 0.5. When "
                        "left out the most likely category is returned."),
        "tags": array({"type": "string"}, PRIORITY_TAG_DESC, default=[]),
    },
    required=["input", "classification_schema"],
    desc="Request body of POST /classify. Classification has no asynchronous endpoint.",
))

# ---------------------------------------------------------------------------
# Edit
# ---------------------------------------------------------------------------

define("BoundingBox", obj(
    {
        "left": number("Distance of the box from the left edge of the page, as a fraction of "
                       "the page width."),
        "top": number("Distance of the box from the top edge of the page, as a fraction of the "
                      "page height."),
        "width": number("Width of the box as a fraction of the page width."),
        "height": number("Height of the box as a fraction of the page height."),
        "page": integer("Page of the box, counted from 1."),
        "original_page": integer("Page in the original document when a page range was "
                                 "applied."),
    },
    required=["left", "top", "width", "height", "page"],
    desc="A box on a page in relative coordinates.",
))

define("EditWidgetType", {
    "type": "string",
    "description": "Kind of form widget.",
    "enum": ["text", "checkbox", "radio", "dropdown", "barcode"],
})

define("EditWidget", obj(
    {
        "bbox": ref("BoundingBox", description="Where the widget is on the page."),
        "description": string("What the widget asks for, e.g. the label printed next to it. "
                              "The edit model matches instructions against it."),
        "type": ref("EditWidgetType", description="Kind of widget, which decides how a value "
                                                  "is drawn."),
        "fill": nullable({"type": "boolean"},
                         description="Whether the widget should be filled. False leaves it "
                                     "empty even when the instructions mention it."),
        "value": nullable({"type": "string"},
                          description="Value to write. For a checkbox use true or false; for a "
                                      "radio or dropdown one of its options."),
        "font_size": nullable({"type": "number"},
                              description="Font size in points. When left out the text is "
                                          "fitted into the box."),
    },
    required=["bbox", "description", "type"],
    desc="A form widget to fill.",
))

define("edit__v1__FontOptions", obj(
    {
        "family": string("Font family for written text.",
                         enum=["Helvetica", "Times", "Courier"], default="Helvetica"),
        "size": number("Font size in points when a widget gives none. 0 fits the text into the "
                       "box.", default=0),
    },
    desc="Font used for filled values.",
    title="FontOptions",
))

define("EditOptions", obj(
    {
        "flatten": boolean(
            "Flatten the form after filling, so that values become part of the page and can no "
            "longer be changed. Flattened documents print the same everywhere.", False),
        "color": string(
            "Ink colour of written values, as a CSS colour name or a #rrggbb code. Dark blue "
            "makes filled values easy to tell from printed text.", default="black"),
        "font": ref("edit__v1__FontOptions",
                    description="Font of written values.",
                    default={"family": "Helvetica", "size": 0}),
        "detect_widgets": boolean(
            "Find fillable areas on pages that have no form fields, such as lines and boxes of "
            "a scanned form. Detected widgets are returned in form_schema.", True),
        "page_range": page_range("Pages that may be changed. Other pages are copied unchanged."),
    },
    desc="How the document is changed.",
))


def edit_props():
    return {
        "document_url": string(
            "The document to change: a zelvora:// handle from POST /upload or a public https:// "
            "address. The changed document is returned as a new link."),
        "edit_instructions": string(
            "What to change, in plain words: the values to fill, boxes to tick, text to add. "
            "Instructions may refer to widgets by their printed labels."),
        "form_schema": nullable(
            array(ref("EditWidget")),
            description="Widgets to fill, as returned in form_schema of an earlier edit. When "
                        "given, detection is skipped and only these widgets are filled."),
        "edit_options": nullable(ref("EditOptions"),
                                 description="Flattening, ink colour, fonts and widget "
                                             "detection."),
        "tags": array({"type": "string"}, PRIORITY_TAG_DESC, default=[]),
    }


define("EditConfig", obj(edit_props(), required=["document_url", "edit_instructions"],
                         desc="Request body of POST /edit."))
define("AsyncEditConfig", obj(
    dict(edit_props(), async_options=nullable(ref("common__v1__AsyncOptions"),
                                              description=ASYNC_DESC)),
    required=["document_url", "edit_instructions"], desc="Request body of POST /edit_async."))

# ---------------------------------------------------------------------------
# Errors
# ---------------------------------------------------------------------------

define("ErrorCode", {
    "type": "string",
    "description": "Machine-readable name of a service error.",
    "enum": [
        "INVALID_REQUEST", "UNAUTHORIZED", "FORBIDDEN", "NOT_FOUND", "JOB_NOT_FOUND",
        "FILE_NOT_FOUND", "RATE_LIMIT", "INSUFFICIENT_CREDITS", "PAGE_LIMIT_EXCEEDED",
        "DOCUMENT_TOO_LARGE", "DOCUMENT_PASSWORD_PROTECTED", "DOCUMENT_CORRUPTED",
        "UNSUPPORTED_FILE_TYPE", "URL_FETCH_FAILED", "INVALID_SCHEMA", "JOB_CANCELLED",
        "JOB_FAILED", "TIMEOUT", "INTERNAL_ERROR", "SERVICE_UNAVAILABLE",
    ],
})

define("ErrorDetail", obj(
    {
        "code": integer("Numeric error code.", format="int64"),
        "name": ref("ErrorCode"),
        "message": string("Explanation for people."),
        "job_id": nullable({"type": "string"},
                           description="Job the error belongs to, when there is one."),
    },
    required=["code", "name", "message"],
    desc="A structured service error.",
))

define("StringOrInt", {"anyOf": [{"type": "string"}, {"type": "integer"}],
                       "description": "A field name or a list index."})
define("ValidationError", obj(
    {
        "loc": array(ref("StringOrInt"),
                     "Path to the offending field, such as body, settings, 0."),
        "msg": string("What is wrong."),
        "type": string("Kind of the error, such as extra_forbidden or enum."),
        "input": {"description": "The value that was refused."},
        "ctx": {"type": "object", "description": "Details of the error."},
    },
    required=["loc", "msg", "type"],
    desc="One field-level error of a refused request.",
))

define("ErrorResponse", obj({"error": ref("ErrorDetail")}, required=["error"],
                            desc="Error body with a structured error."))
define("HTTPValidationError", obj(
    {"detail": array(ref("ValidationError"), "Every problem found in the request.")},
    desc="Error body of a request that failed validation."))
define("DetailResponse", obj(
    {"detail": {"anyOf": [{"type": "string"}, ref("ErrorDetail")],
                "description": "A plain explanation or a structured error."}},
    desc="Error body with a plain or structured detail."))

# ---------------------------------------------------------------------------
# Response models
# ---------------------------------------------------------------------------

define("JobStatus", {"type": "string", "enum": ["Pending", "Completed", "Failed", "Idle"],
                     "description": "State of a job."})
define("JobListStatus", {"type": "string",
                         "enum": ["Pending", "Completed", "Failed", "Idle", "InProgress",
                                  "Completing", "Cancelled"],
                         "description": "State of a job in job listings."})
define("JobType", {"type": "string",
                   "enum": ["Parse", "Extract", "Split", "Edit", "Pipeline", "Classify", "Chart"],
                   "description": "Kind of a job."})
define("Confidence", {"type": "string", "enum": ["high", "low"],
                      "description": "Coarse confidence mark."})
define("ExtractUsageBreakdownTier", {"type": "string", "enum": ["Default", "Batch"],
                                     "description": "Billing tier."})
define("ParseUsagePageBillingBreakdownValueItem", {
    "type": "string",
    "enum": ["native", "ocr", "handwriting", "chart", "agentic_table", "agentic_text",
             "agentic_figure", "spreadsheet", "figure_summary"],
    "description": "Billing feature that applied to a page.",
})

def enum_type(name, values, desc):
    define(name, {"type": "string", "enum": values, "description": desc})
    return ref(name)


PARSE_MODEL = enum_type("ParseUsageBreakdownParseModel", ["R-1", "Legacy"], "Parse model billed.")
SPLIT_MODEL = enum_type("SplitUsageBreakdownSplitModel", ["Split", "Deep Split"],
                        "Split model billed.")
EDIT_MODEL = enum_type("EditUsageBreakdownEditModel", ["Normal", "Prefill"], "Edit model billed.")
EXTRACT_MODEL = enum_type("ExtractUsageBreakdownExtractModel", ["Extract", "Deep Extract"],
                          "Extraction model billed.")
EXTRACT_MODE = enum_type("ExtractUsageExtractMode", ["super_agent", "extract", "spreadsheet_agent"],
                         "Extraction strategy used.")
CLASSIFY_MODEL = enum_type("ClassifyUsageBreakdownClassifyModel", ["Classify", "Deep Classify"],
                           "Classification model billed.")
EVIDENCE_CONF = enum_type("DeepSplitPageEvidenceConfidence", ["high", "medium", "low"],
                          "Confidence of a page assignment.")

define("UrlResult", obj(
    {"type": string("Always url.", const="url"),
     "url": string("Address of the full result, valid for one hour."),
     "result_id": string("Identifier of the stored result.")},
    required=["type", "url", "result_id"],
    desc="A result too large to inline, given as a link."))

define("GranularConfidence", obj(
    {"extract_confidence": nullable({"type": "number"}, description="Confidence of the text."),
     "parse_confidence": nullable({"type": "number"}, description="Confidence of the layout.")},
    desc="Confidence of one block."))
define("MergedTable", obj(
    {"content": string("Content of the table part."),
     "bbox": ref("BoundingBox"),
     "image_url": nullable({"type": "string"}, description="Crop of the part.")},
    required=["content", "bbox"], desc="One part of a merged table."))
define("ParseBlock", obj(
    {"type": ref("BlockType"),
     "bbox": ref("BoundingBox"),
     "content": string("Text of the block."),
     "image_url": nullable({"type": "string"}, description="Crop of the block when images were "
                                                           "requested."),
     "chart_data": array({"type": "string"}, "Data series of a chart, one text per series."),
     "confidence": nullable({"type": "string"}, description="Coarse confidence."),
     "granular_confidence": nullable(ref("GranularConfidence")),
     "merged_tables": array(ref("MergedTable"), "Parts of a merged table."),
     "extra": {"type": "object", "description": "Further block data."}},
    required=["type", "bbox", "content"], desc="A layout block."))
define("ParseChunk", obj(
    {"content": string("Markdown content of the chunk."),
     "embed": string("Text meant for embedding models."),
     "enriched": nullable({"type": "string"}, description="Content rewritten by agents."),
     "enrichment_success": nullable({"type": "boolean"}),
     "blocks": array(ref("ParseBlock"), "Blocks of the chunk in reading order.")},
    required=["content", "embed", "blocks"], desc="One chunk of parsed content."))
for ocr_name in ("OCRWord", "OCRLine"):
    define(ocr_name, obj(
        {"text": string("Recognized text."),
         "bbox": ref("BoundingBox"),
         "confidence": nullable({"type": "number"}),
         "chunk_index": nullable({"type": "integer"}),
         "rotation": nullable({"type": "integer"})},
        required=["text", "bbox"], desc="One recognized " + ocr_name[3:].lower() + "."))
define("OCRResult", obj(
    {"words": array(ref("OCRWord")), "lines": array(ref("OCRLine"))},
    required=["words", "lines"], desc="Word and line OCR data."))
define("FullResult", obj(
    {"type": string("Always full.", const="full"),
     "chunks": array(ref("ParseChunk")),
     "ocr": nullable(ref("OCRResult")),
     "custom": {"description": "Output of custom processing."}},
    required=["type", "chunks"], desc="A parse result given inline."))
define("DocumentProperties", obj(
    {k: nullable({"type": "string"}) for k in
     ("title", "author", "subject", "keywords", "creator", "producer", "last_modified_by",
      "created_at", "modified_at")},
    desc="Properties embedded in the document."))

define("ParseUsageBreakdown", obj(
    {"parse_model": PARSE_MODEL,
     "tier": ref("ExtractUsageBreakdownTier"),
     "parse_pages": nullable({"type": "integer"}),
     "parse_native_pages": nullable({"type": "integer"}),
     "legacy_parse_credits": nullable({"type": "number"}),
     "ocr_pages": nullable({"type": "integer"}),
     "charts": nullable({"type": "integer"}),
     "prompted_blocks": nullable({"type": "integer"})},
    required=["parse_model", "tier"], desc="Usage of a parse."))
define("SplitUsageBreakdown", obj(
    {"split_model": SPLIT_MODEL,
     "split_pages": nullable({"type": "integer"}),
     "ocr_pages": nullable({"type": "integer"}),
     "charts": nullable({"type": "integer"}),
     "prompted_blocks": nullable({"type": "integer"})},
    required=["split_model"], desc="Usage of a split."))
define("EditUsageBreakdown", obj(
    {"edit_model": EDIT_MODEL,
     "edit_pages": nullable({"type": "integer"}),
     "prefill_pages": nullable({"type": "integer"})},
    required=["edit_model"], desc="Usage of an edit."))
define("ParseUsageUsageBreakdown", {
    "anyOf": [ref("ParseUsageBreakdown"), ref("SplitUsageBreakdown"), ref("EditUsageBreakdown")],
    "description": "Usage details; which kind is told by its keys."})
define("ParseUsage", obj(
    {"num_pages": integer("Pages processed."),
     "credits": nullable({"type": "number"}, description="Credits charged."),
     "credit_breakdown": {"type": "object", "additionalProperties": {"type": "number"},
                          "description": "Credits per feature."},
     "page_billing_breakdown": {
         "type": "object",
         "additionalProperties": array(ref("ParseUsagePageBillingBreakdownValueItem")),
         "description": "Billing features per page, keyed by page number."},
     "non_empty_cell_count": nullable({"type": "integer"}),
     "usage_breakdown": nullable(ref("ParseUsageUsageBreakdown"))},
    required=["num_pages"], desc="Usage of a parse, split or edit."))
define("ExtractUsageBreakdown", obj(
    {"extract_model": EXTRACT_MODEL,
     "tier": ref("ExtractUsageBreakdownTier"),
     "extract_pages": nullable({"type": "integer"}),
     "extract_fields": nullable({"type": "integer"}),
     "ocr_pages": nullable({"type": "integer"}),
     "charts": nullable({"type": "integer"}),
     "prompted_blocks": nullable({"type": "integer"})},
    required=["extract_model"], desc="Usage details of an extraction."))
define("ExtractUsage", obj(
    {"num_pages": integer("Pages read."),
     "num_fields": integer("Fields extracted."),
     "credits": nullable({"type": "number"}),
     "extract_mode": EXTRACT_MODE,
     "usage_breakdown": nullable(ref("ExtractUsageBreakdown"))},
    required=["num_pages", "num_fields"], desc="Usage of an extraction."))
define("ClassifyUsageBreakdown", obj(
    {"classify_model": CLASSIFY_MODEL,
     "classify_pages": nullable({"type": "integer"})},
    required=["classify_model"], desc="Usage details of a classification."))
define("ClassifyUsage", obj(
    {"num_pages": integer("Pages read."),
     "num_categories": integer("Categories compared."),
     "credits": nullable({"type": "number"}),
     "usage_breakdown": nullable(ref("ClassifyUsageBreakdown"))},
    required=["num_pages", "num_categories"], desc="Usage of a classification."))
define("ChartUsage", obj(
    {"num_charts": integer("Always 1.", const=1),
     "credits": nullable({"type": "number"})},
    required=["num_charts"], desc="Usage of a chart job."))


def response_type(kind):
    return string("Kind of the response.", const=kind)


define("ParseResult", {
    "oneOf": [ref("FullResult"), ref("UrlResult")],
    "discriminator": {"propertyName": "type",
                      "mapping": {"full": S + "FullResult", "url": S + "UrlResult"}},
    "description": "A parse result, inline or as a link."})
define("ParseResponse", obj(
    {"response_type": response_type("parse"),
     "job_id": string("Job of the parse."),
     "duration": number("Processing time in seconds."),
     "pdf_url": nullable({"type": "string"}, description="Link to the PDF that was parsed."),
     "studio_link": nullable({"type": "string"}, description="Job page in Zelvora Studio."),
     "usage": ref("ParseUsage"),
     "result": ref("ParseResult"),
     "document_properties": nullable(ref("DocumentProperties"))},
    required=["response_type", "job_id", "duration", "usage", "result"],
    desc="Result of a parse."))

define("ExtractResponseResult", {"anyOf": [array({}), ref("UrlResult")],
                                 "description": "The extracted value, or a link to it."})
EXTRACT_RESULT = ref("ExtractResponseResult")
define("ExtractResponse", obj(
    {"response_type": response_type("extract"),
     "job_id": nullable({"type": "string"}),
     "usage": ref("ExtractUsage"),
     "studio_link": nullable({"type": "string"}),
     "result": EXTRACT_RESULT,
     "citations": nullable(EXTRACT_RESULT),
     "response_confidence": {"type": "object", "description": "Confidence per field."}},
    required=["response_type", "usage", "result"], desc="Result of an extraction."))
define("V3ExtractResponse", obj(
    {"response_type": response_type("v3_extract"),
     "job_id": nullable({"type": "string"}),
     "usage": ref("ExtractUsage"),
     "studio_link": nullable({"type": "string"}),
     "confidence": ref("Confidence"),
     "confidence_reason": nullable({"type": "string"}),
     "result": {"description": "The extracted value."}},
    required=["response_type", "usage", "result"], desc="Result of an extraction (v3)."))

define("SplitPartition", obj(
    {"name": string("Partition key value."),
     "pages": array({"type": "integer"}),
     "conf": ref("Confidence")},
    required=["name", "pages"], desc="A partition of a section."))
define("Split", obj(
    {"name": string("Category name."),
     "pages": array({"type": "integer"}, "Pages of the section."),
     "conf": ref("Confidence"),
     "partitions": array(ref("SplitPartition"))},
    required=["name", "pages"], desc="One section found."))
define("SplitResult", obj(
    {"section_mapping": nullable({"type": "object",
                                  "additionalProperties": array({"type": "integer"})}),
     "splits": array(ref("Split"))},
    required=["section_mapping", "splits"], desc="Result of a split."))
define("DeepSplitPageEvidence", obj(
    {"page_number": integer("Page, counted from 1."),
     "evidence": string("Why the page belongs here."),
     "confidence": EVIDENCE_CONF},
    required=["page_number", "evidence"], desc="Evidence for one page."))
define("DeepSplitPartition", obj(
    {"name": string("Partition key value."),
     "pages": array(ref("DeepSplitPageEvidence"))},
    required=["name", "pages"], desc="A partition of a deep split section."))
define("DeepSplit", obj(
    {"name": string("Category name."),
     "pages": array(ref("DeepSplitPageEvidence")),
     "partitions": array(ref("DeepSplitPartition"))},
    required=["name", "pages"], desc="One section of a deep split."))
define("DeepSplitResult", obj({"splits": array(ref("DeepSplit"))}, required=["splits"],
                              desc="Result of a deep split."))
define("SplitResponseResult", {
    "anyOf": [ref("SplitResult"), ref("DeepSplitResult"), ref("UrlResult")],
    "description": "Sections found, with or without evidence, or a link to them."})
define("SplitResponse", obj(
    {"response_type": response_type("split"),
     "job_id": nullable({"type": "string"}),
     "usage": ref("ParseUsage"),
     "duration": nullable({"type": "number"}),
     "result": ref("SplitResponseResult")},
    required=["response_type", "usage", "result"], desc="Result of a split."))

define("CriteriaConfidence", obj(
    {"criterion": string("The criterion."), "confidence": ref("Confidence")},
    required=["criterion", "confidence"], desc="How well one criterion holds."))
define("CategoryConfidence", obj(
    {"category": string("The category."),
     "confidence": number("Confidence between 0 and 1."),
     "criteria_confidence": array(ref("CriteriaConfidence"))},
    required=["category", "confidence", "criteria_confidence"],
    desc="Confidence of one category."))
define("ResponseConfidence", obj({"categories": array(ref("CategoryConfidence"))},
                                 required=["categories"], desc="Confidence per category."))
define("ClassifyResponseCategory", obj({"category": string("The chosen category.")},
                                       required=["category"], desc="A classification."))
define("ClassifyResponseResult", {
    "anyOf": [ref("ClassifyResponseCategory"), ref("UrlResult")],
    "description": "The chosen category, or a link to it."})
define("ClassifyResponse", obj(
    {"response_type": response_type("classify"),
     "job_id": string("Job of the classification."),
     "result": ref("ClassifyResponseResult"),
     "response_confidence": nullable(ref("ResponseConfidence")),
     "usage": nullable(ref("ClassifyUsage")),
     "extra_metadata": {"type": "object", "additionalProperties": {"type": "string"}},
     "duration": nullable({"type": "number"})},
    required=["response_type", "job_id", "result"], desc="Result of a classification."))

define("EditResponse", obj(
    {"response_type": response_type("edit"),
     "job_id": nullable({"type": "string"}),
     "document_url": string("Link to the changed document, valid for one hour."),
     "form_schema": array(ref("EditWidget"), "Widgets found and filled."),
     "usage": nullable(ref("ParseUsage"))},
    required=["response_type", "document_url"], desc="Result of an edit."))

define("ExtractSplitResponseResult", {
    "oneOf": [ref("ExtractResponse"), ref("V3ExtractResponse")],
    "description": "Extraction result of one section."})
define("ExtractSplitResponse", obj(
    {"split_name": string("Section the extraction ran on."),
     "page_range": array({"type": "integer"}),
     "partition": nullable({"type": "string"}),
     "result": ref("ExtractSplitResponseResult")},
    required=["split_name", "page_range", "result"], desc="Extraction of one section."))
define("PipelineResultParse", {
    "anyOf": [ref("ParseResponse"), array(ref("ParseResponse"))],
    "description": "One parse, or one per section."})
define("PipelineResultExtract", {
    "anyOf": [array(ref("ExtractSplitResponse")), ref("ExtractResponse"), ref("V3ExtractResponse")],
    "description": "One extraction per section, or one for the document."})
define("PipelineResult", obj(
    {"parse": nullable(ref("PipelineResultParse")),
     "extract": nullable(ref("PipelineResultExtract")),
     "split": nullable(ref("SplitResponse")),
     "edit": nullable(ref("EditResponse"))},
    desc="Results of the steps of a pipeline."))
define("PipelineResponse", obj(
    {"response_type": response_type("pipeline"),
     "job_id": string("Job of the pipeline."),
     "usage": ref("ParseUsage"),
     "result": ref("PipelineResult")},
    required=["response_type", "job_id", "usage", "result"], desc="Result of a pipeline."))
define("ChartResult", obj(
    {"chart_data": {"type": "object", "description": "Data series of the chart."},
     "summary": string("Summary of the chart."),
     "reconstruction_url": string("Link to a redrawn chart."),
     "verified": boolean("Whether the data was checked against the picture.")},
    required=["chart_data", "summary", "reconstruction_url", "verified"],
    desc="Data read from a chart."))
define("ChartResponse", obj(
    {"response_type": response_type("chart"),
     "job_id": string("Job of the chart."),
     "result": ref("ChartResult"),
     "usage": nullable(ref("ChartUsage")),
     "duration": nullable({"type": "number"})},
    required=["response_type", "job_id", "result"], desc="Result of a chart job."))

JOB_RESULT_KINDS = ["ParseResponse", "ExtractResponse", "SplitResponse", "EditResponse",
                    "PipelineResponse", "V3ExtractResponse", "ClassifyResponse", "ChartResponse"]
define("JobResult", {
    "oneOf": [ref(k) for k in JOB_RESULT_KINDS],
    "discriminator": {"propertyName": "response_type",
                      "mapping": {"parse": S + "ParseResponse",
                                  "extract": S + "ExtractResponse",
                                  "split": S + "SplitResponse",
                                  "edit": S + "EditResponse",
                                  "pipeline": S + "PipelineResponse",
                                  "v3_extract": S + "V3ExtractResponse",
                                  "classify": S + "ClassifyResponse",
                                  "chart": S + "ChartResponse"}},
    "description": "The result of a finished job; response_type tells its kind."})
define("EnhancedAsyncJobResponse", obj(
    {"status": ref("JobStatus"),
     "result": nullable(ref("JobResult")),
     "progress": nullable({"type": "number"}, description="Progress between 0 and 1."),
     "reason": nullable({"type": "string"}, description="Why the job failed."),
     "error": nullable(ref("ErrorDetail")),
     "type": ref("JobType"),
     "num_pages": nullable({"type": "integer"}),
     "total_pages": nullable({"type": "integer"}),
     "source": {"description": "Where the job's document came from."},
     "duration": nullable({"type": "number"}),
     "created_at": nullable({"type": "string", "format": "date-time"}),
     "raw_config": nullable({"type": "string"},
                            description="The request body, when metadata was asked for."),
     "bucket": {"description": "Storage details."}},
    required=["status"], desc="A job and, once finished, its result."))
define("AsyncJobResponse", obj(
    {"job_id": string("Identifier of the started job."),
     "status": ref("JobStatus")},
    required=["job_id"], desc="A job ticket: the job was started and runs in the background."))
define("SingleJob", obj(
    {"job_id": string("Identifier of the job."),
     "status": ref("JobListStatus"),
     "type": ref("JobType"),
     "raw_config": string("The request body as stored."),
     "created_at": string("Creation time.", format="date-time"),
     "source": {"description": "Where the job's document came from."},
     "num_pages": nullable({"type": "integer"}),
     "total_pages": nullable({"type": "integer"}),
     "duration": nullable({"type": "number"}),
     "bucket": {"description": "Storage details."}},
    required=["job_id", "status", "type", "raw_config", "created_at"],
    desc="One job in a listing."))
define("JobsResponse", obj(
    {"jobs": array(ref("SingleJob")),
     "next_cursor": nullable({"type": "string"},
                             description="Cursor of the next page; absent on the last page.")},
    required=["jobs"], desc="One page of the job list."))
define("DeleteJobResponse", obj({"job_id": string("The deleted job.")}, required=["job_id"],
                                desc="Reply of a deletion."))
define("UploadResponse", obj(
    {"file_id": string("Handle of the stored file, such as zelvora://abc."),
     "presigned_url": nullable({"type": "string"}, description="Direct link to the file.")},
    required=["file_id"], desc="Reply of an upload."))

# ---------------------------------------------------------------------------
# Paths
# ---------------------------------------------------------------------------


def content(schema):
    return {"application/json": {"schema": schema}}


def error_response(desc, schema):
    return {"description": desc, "content": content(schema)}


responses = {
    "BadRequest": error_response("The request is malformed.", ref("ErrorResponse")),
    "Unauthorized": error_response("The API key is missing or invalid.", ref("DetailResponse")),
    "NotFound": error_response("The job or file does not exist.", ref("ErrorResponse")),
    "ValidationFailed": error_response("The body does not match the request schema.",
                                       ref("HTTPValidationError")),
    "RateLimited": {
        "description": "Too many requests. Retry after the delay given in the headers.",
        "headers": {
            "Retry-After": {"description": "Seconds to wait, or an HTTP date.",
                            "schema": {"type": "string"}},
            "Retry-After-Ms": {"description": "Milliseconds to wait.",
                               "schema": {"type": "string"}},
        },
        "content": content(ref("ErrorResponse")),
    },
    "ServerError": error_response("The service failed.", ref("ErrorResponse")),
}


def errors(*codes):
    names = {"400": "BadRequest", "401": "Unauthorized", "404": "NotFound",
             "422": "ValidationFailed", "429": "RateLimited", "500": "ServerError"}
    return {c: {"$ref": "#/components/responses/" + names[c]} for c in codes}


def document_op(name, tag, summary, description, req, ok, op_id, async_path=False):
    ok_schema = ref("AsyncJobResponse") if async_path else {
        "anyOf": [ref(ok), ref("AsyncJobResponse")]}
    ok_desc = ("The job was started." if async_path else
               "The finished result, or a job ticket when the document takes long.")
    return {
        "post": {
            "operationId": op_id,
            "tags": [tag],
            "summary": summary,
            "description": description,
            "requestBody": {"required": True, "content": content(ref(req))},
            "responses": dict({"200": {"description": ok_desc, "content": content(ok_schema)}},
                              **errors("400", "401", "422", "429", "500")),
        }
    }


paths = {
    "/parse": document_op(
        "parse", "Documents", "Parse a document",
        "Turns a document into markdown chunks, tables and figures. Long documents may come "
        "back as a job ticket.", "SyncParseConfig", "ParseResponse", "parse"),
    "/parse_async": document_op(
        "parse", "Documents", "Start a parse job",
        "Starts a parse in the background and returns its job id.", "AsyncParseConfig",
        "ParseResponse", "parseAsync", True),
    "/extract": document_op(
        "extract", "Documents", "Extract structured data",
        "Pulls out JSON that matches a JSON Schema.", "SyncExtractConfig", "ExtractResponse",
        "extract"),
    "/extract_async": document_op(
        "extract", "Documents", "Start an extraction job",
        "Starts an extraction in the background.", "AsyncExtractConfig", "ExtractResponse",
        "extractAsync", True),
    "/split": document_op(
        "split", "Documents", "Split a document into sections",
        "Cuts a document into named page ranges.", "SyncSplitConfig", "SplitResponse", "split"),
    "/split_async": document_op(
        "split", "Documents", "Start a split job", "Starts a split in the background.",
        "AsyncSplitConfig", "SplitResponse", "splitAsync", True),
    "/classify": document_op(
        "classify", "Documents", "Classify a document",
        "Gives a document one category label.", "ClassifyConfig", "ClassifyResponse",
        "classify"),
    "/edit": document_op(
        "edit", "Documents", "Fill or change a document",
        "Fills forms and changes a document by instructions.", "EditConfig", "EditResponse",
        "edit"),
    "/edit_async": document_op(
        "edit", "Documents", "Start an edit job", "Starts an edit in the background.",
        "AsyncEditConfig", "EditResponse", "editAsync", True),
}

JOB_ID = {"name": "job_id", "in": "path", "required": True, "description": "The job's id.",
          "schema": {"type": "string"}}

paths["/job/{job_id}"] = {
    "get": {
        "operationId": "getJob", "tags": ["Jobs"], "summary": "Read a job",
        "description": "Returns the job's status and, once it has finished, its result.",
        "parameters": [JOB_ID, {
            "name": "include_metadata", "in": "query", "required": False,
            "description": "Also return raw_config and other metadata.",
            "schema": {"type": "boolean", "default": False}}],
        "responses": dict({"200": {"description": "The job.",
                                   "content": content(ref("EnhancedAsyncJobResponse"))}},
                          **errors("401", "404", "429", "500")),
    },
    "delete": {
        "operationId": "deleteJob", "tags": ["Jobs"], "summary": "Delete a job's artifacts",
        "description": "Deletes the stored result and files of a job.",
        "parameters": [JOB_ID, {
            "name": "include_persisted", "in": "query", "required": False,
            "description": "Also delete persisted copies.", "schema": {"type": "boolean"}}],
        "responses": dict({"200": {"description": "Deleted.",
                                   "content": content(ref("DeleteJobResponse"))}},
                          **errors("401", "404", "429", "500")),
    },
}
paths["/cancel/{job_id}"] = {
    "post": {
        "operationId": "cancelJob", "tags": ["Jobs"], "summary": "Cancel a job",
        "description": "Stops a pending job. Finished jobs are not changed.",
        "parameters": [JOB_ID],
        "responses": dict({"200": {"description": "Cancelled.",
                                   "content": content({"type": "object"})}},
                          **errors("401", "404", "429", "500")),
    }
}
paths["/jobs"] = {
    "get": {
        "operationId": "listJobs", "tags": ["Jobs"], "summary": "List jobs",
        "description": "Lists the account's jobs, newest first, one page at a time.",
        "parameters": [
            {"name": "limit", "in": "query", "required": False, "description": "Page size.",
             "schema": {"type": "integer", "minimum": 1, "maximum": 100, "default": 20}},
            {"name": "cursor", "in": "query", "required": False,
             "description": "next_cursor of the previous page.", "schema": {"type": "string"}},
            {"name": "exclude_configs", "in": "query", "required": False,
             "description": "Leave raw_config out of every job.",
             "schema": {"type": "boolean"}},
        ],
        "responses": dict({"200": {"description": "One page of jobs.",
                                   "content": content(ref("JobsResponse"))}},
                          **errors("401", "422", "429", "500")),
    }
}
paths["/version"] = {
    "get": {
        "operationId": "version", "tags": ["Service"], "summary": "Service version",
        "description": "Returns the version of the service as a JSON string.",
        "responses": dict({"200": {"description": "The version.",
                                   "content": content({"type": "string"})}},
                          **errors("401", "500")),
    }
}
paths["/upload"] = {
    "post": {
        "operationId": "upload", "tags": ["Files"], "summary": "Upload a file",
        "description": "Stores a document and returns its zelvora:// handle for later requests.",
        "parameters": [{"name": "extension", "in": "query", "required": False,
                        "description": "The file's extension without the dot, such as pdf.",
                        "schema": {"type": "string"}}],
        "requestBody": {"required": True, "content": {"multipart/form-data": {"schema": obj(
            {"file": {"type": "string", "contentMediaType": "application/octet-stream",
                      "description": "The file's bytes."}}, required=["file"])}}},
        "responses": dict({"200": {"description": "The stored file.",
                                   "content": content(ref("UploadResponse"))}},
                          **errors("400", "401", "429", "500")),
    }
}

doc = {
    "openapi": "3.1.0",
    "info": {
        "title": "Zelvora API",
        "version": "1.4.0",
        "description": "Document processing: parse, extract, split, classify and edit "
                       "documents, and manage the jobs that do it.",
        "license": {"name": "Proprietary", "url": "https://zelvora.example/terms"},
        "contact": {"name": "Zelvora support", "email": "support@zelvora.example"},
    },
    "servers": [{"url": "https://api.zelvora.example", "description": "Production"}],
    "security": [{"bearerAuth": []}],
    "tags": [
        {"name": "Documents", "description": "Run documents through the service."},
        {"name": "Jobs", "description": "Read, list, cancel and delete jobs."},
        {"name": "Files", "description": "Upload documents."},
        {"name": "Service", "description": "Information about the service."},
    ],
    "paths": paths,
    "components": {
        "securitySchemes": {"bearerAuth": {"type": "http", "scheme": "bearer",
                                           "description": "The account's API key."}},
        "responses": responses,
        "schemas": schemas,
    },
}


def main():
    text = json.dumps(doc, separators=(",", ":"), ensure_ascii=False) + "\n"
    if "--check" in sys.argv[1:]:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                print("cli/openapi.json is stale: run scripts/gen-openapi.py", file=sys.stderr)
                return 1
        return 0
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"wrote {OUT} ({len(text.encode())} bytes, {len(schemas)} schemas)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
