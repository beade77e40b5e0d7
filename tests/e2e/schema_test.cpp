// zelvora schema through the built binary: overview, text listing with
// depth, filter and footer, JSON listing, and the unknown-endpoint failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "harness.h"

namespace {

using namespace e2e;
using nlohmann::json;

const std::string footer3 = "\nshowing depth < 3. Use --all or a filter word to see more.\n";

// The field head lines of a text listing (not description lines, not the
// footer): those whose first non-blank text is followed by two blanks.
std::vector<std::string> heads(const std::string& s, bool indented) {
  std::vector<std::string> out;
  for (const std::string& l : lines(s)) {
    if (l.empty() || l.starts_with("showing depth")) continue;
    std::size_t lead = l.find_first_not_of(' ');
    std::string body = l.substr(lead);
    // Description lines are indented four more than their head; a head's
    // indent is even and its path has no blank before the two-blank gap.
    std::size_t gap = body.find("  ");
    if (gap == std::string::npos || body.substr(0, gap).find(' ') != std::string::npos) continue;
    if (!indented && lead != 0) continue;
    out.push_back(l);
  }
  return out;
}

TEST(SchemaCommand, OverviewListsTopLevelFieldsEvenWithJSON) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"schema"}, {"schema", "-o", "json"}}) {
    auto r = zelvora(args);
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    auto ls = lines(r.out);
    ASSERT_EQ(ls.size(), 6u) << r.out;
    EXPECT_EQ(ls[0], "Endpoints  zelvora schema <name> [filter]");
    EXPECT_TRUE(ls[1].starts_with("  parse      async_options enhance formatting input retrieval settings")) << ls[1];
    EXPECT_TRUE(ls[2].starts_with("  extract    ")) << ls[2];
    EXPECT_TRUE(ls[3].starts_with("  split      ")) << ls[3];
    EXPECT_TRUE(ls[4].starts_with("  classify   classification_schema ")) << ls[4];
    EXPECT_TRUE(ls[5].starts_with("  edit       ")) << ls[5];
    EXPECT_NE(ls[5].find(" document_url "), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST(SchemaCommand, TextListingIndentsByDepthAndEndsWithFooter) {
  auto r = zelvora({"schema", "parse", "-o", "pretty"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_TRUE(r.out.ends_with(footer3)) << r.out;
  // Depths 0 to 2, two blanks per level, descriptions four further in.
  EXPECT_NE(r.out.find("\nsettings  ParseSettings\n    Document-level settings of the parse: the model, the pages, OCR, "), std::string::npos);
  EXPECT_NE(r.out.find("\n  settings.page_range  PageRange | integer[] | PageRange[]\n      Pages of the document to process.\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n    settings.page_range[].start  integer\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n    retrieval.chunking.chunk_mode  string variable|section|page|page_sections|block|disabled = \"disabled\"\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\ninput*  string\n    The document to process.\n"), std::string::npos);
  for (const std::string& h : heads(r.out, true)) EXPECT_FALSE(h.starts_with("      ")) << h;
}

TEST(SchemaCommand, DepthFlags) {
  struct tc {
    std::vector<std::string> flags;
    std::string footer;  // empty: none
    bool deepest;        // shows a depth-3 field
    bool anyField;
  } cases[] = {
      {{"--depth", "1"}, "\nshowing depth < 1. Use --all or a filter word to see more.\n", false, true},
      {{"--depth", "0"}, "\nshowing depth < 0. Use --all or a filter word to see more.\n", false, false},
      {{"--depth", "x"}, footer3, false, true},
      {{"--depth", " 2nd"}, "\nshowing depth < 2. Use --all or a filter word to see more.\n", false, true},
      {{"--all"}, "", true, true},
      {{"-a", "--depth", "1"}, "", true, true},
      {{"--depth", "99"}, "", true, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"schema", "split", "-o", "pretty"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = zelvora(args);
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    std::string label = c.flags[0] + (c.flags.size() > 1 ? " " + c.flags[1] : "");
    if (c.footer.empty()) {
      EXPECT_EQ(r.out.find("showing depth"), std::string::npos) << label;
    } else {
      EXPECT_TRUE(r.out.ends_with(c.footer)) << label << "\n" << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    }
    EXPECT_EQ(r.out.find("      parsing.settings.page_range[].start  integer") != std::string::npos, c.deepest) << label;
    EXPECT_EQ(r.out.find("split_rules  string") != std::string::npos, c.anyField) << label;
  }
  // --depth 1 shows top-level fields only: no indented heads.
  auto r = zelvora({"schema", "classify", "-o", "pretty", "--depth", "1"});
  for (const std::string& h : heads(r.out, true)) EXPECT_NE(h[0], ' ') << h;
}

TEST(SchemaCommand, FilterMatchesPathOrDescriptionAtAnyDepthWithoutIndent) {
  auto r = zelvora({"schema", "split", "CHUNK", "-o", "pretty"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out.find("showing depth"), std::string::npos);
  auto hs = heads(r.out, true);
  ASSERT_FALSE(hs.empty());
  bool deep = false;
  for (const std::string& h : hs) {
    EXPECT_NE(h[0], ' ') << h;
    if (h.starts_with("parsing.retrieval.chunking.chunk_size  integer")) deep = true;
  }
  EXPECT_TRUE(deep) << r.out;
  // Matched through the description only.
  EXPECT_NE(r.out.find("\nparsing.retrieval.embed_optimized  boolean = false\n"), std::string::npos) << r.out;

  // Several words match as one text, blank included.
  auto two = zelvora({"schema", "parse", "Chunk", "size", "-o", "json"});
  ASSERT_TRUE(two.exitedWith(0)) << two.err;
  auto j = json::parse(two.out);
  ASSERT_TRUE(j.is_array()) << two.out;
  for (const auto& f : j) {
    std::string path = f["path"], desc = f.value("description", "");
    std::string all = path + "\n" + desc;
    for (char& ch : all) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(all.find("chunk size"), std::string::npos) << path;
  }

  // Nothing matched: JSON null, text nothing at all.
  auto none = zelvora({"schema", "edit", "no such words", "-o", "json"});
  EXPECT_EQ(none.out, "null\n");
  none = zelvora({"schema", "edit", "no such words", "-o", "pretty"});
  EXPECT_TRUE(none.exitedWith(0));
  EXPECT_EQ(none.out, "");
}

TEST(SchemaCommand, JSONListingInAPipe) {
  auto r = zelvora({"schema", "split"});  // auto format, standard output is a pipe
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto j = json::parse(r.out);
  ASSERT_TRUE(j.is_array());
  bool pageRange = false;
  std::string prev;
  for (const auto& f : j) {
    EXPECT_EQ(f["endpoint"], "split");
    std::string path = f["path"];
    EXPECT_LT(prev, path);
    prev = path;
    if (path == "parsing.settings.page_range") pageRange = true;
    // Depths 0 to 2 by default: every step down adds one ".".
    EXPECT_LE(std::count(path.begin(), path.end(), '.'), 2) << path;
  }
  EXPECT_TRUE(pageRange);
  // Keys in record order; absent members left out.
  EXPECT_NE(r.out.find(R"({
    "endpoint": "split",
    "path": "input",
    "type": "string",
    "description": "The document to process.)"),
            std::string::npos)
      << r.out.substr(0, 600);
  EXPECT_NE(r.out.find(R"("required": true
  })"),
            std::string::npos);

  auto all = zelvora({"schema", "split", "--all", "-o", "payload"});
  ASSERT_TRUE(all.exitedWith(0));
  EXPECT_GT(json::parse(all.out).size(), j.size());
}

TEST(SchemaCommand, UnknownEndpointFailsWithNothingOnStdout) {
  auto r = zelvora({"schema", "pipeline"});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown endpoint \"pipeline\". One of parse, extract, split, classify, edit"), std::string::npos) << r.err;
}

TEST(SchemaCommand, ColoursOnATerminal) {
  ptyOptions o;
  o.args = {"schema", "classify", "--depth", "1"};
  o.cols = 120;
  auto r = runPty(o);
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_NE(r.tty.find("\x1b[36mmodel\x1b[0m  \x1b[2mstring\x1b[0m \x1b[33mfast|accurate\x1b[0m\x1b[2m = \"fast\"\x1b[0m"), std::string::npos)
      << r.tty;
  EXPECT_NE(r.tty.find("\x1b[2mshowing depth < 1. Use --all or a filter word to see more.\x1b[0m"), std::string::npos);
}

}  // namespace

namespace {

using namespace e2e;

// The body check before a request: every problem at once, then the hint;
// nothing is uploaded or sent (a dry run needs no key).
TEST(BodyValidation, RefusesUnknownKeysEnumMissesAndTypesAtOnce) {
  tempDir d;
  std::string pdf = d.write("doc.pdf", "%PDF-1.4\n");
  auto r = zelvora({"parse", pdf, "--dry-run", "-S", "settings.modle=1", "-S", "chunk_mode=page", "-S",
                    "formatting.table_output_format=markdown", "-S", "retrieval.chunking.chunk_size=\"10\""});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown field \"chunk_mode\" for parse; did you mean retrieval.chunking.chunk_mode?\n"
                       "formatting.table_output_format: \"markdown\" is not one of dynamic | md | html | json | jsonbbox | csv\n"
                       "retrieval.chunking.chunk_size: expected integer, got string \"10\"\n"
                       "unknown field \"settings.modle\" for parse\n"
                       "  zelvora schema parse <word> lists the fields; --force sends the request anyway"),
            std::string::npos)
      << r.err;

  // --force skips the check: the unknown field goes out as given, and an
  // integer too large for 64 bits prints with the digits the user wrote.
  auto forced = zelvora({"parse", pdf, "--dry-run", "--force", "-S", "settings.modle=1", "-S",
                         "n=999999999999999900000"});
  EXPECT_TRUE(forced.exitedWith(0)) << forced.err;
  EXPECT_NE(forced.out.find("\"modle\": 1"), std::string::npos) << forced.out;
  EXPECT_NE(forced.out.find("\"n\": 999999999999999900000,"), std::string::npos) << forced.out;
}

// What every document command's flags write passes the built-in description.
TEST(BodyValidation, SugarFlagBodiesPass) {
  tempDir d;
  std::string pdf = d.write("doc.pdf", "%PDF-1.4\n");
  std::vector<std::vector<std::string>> runs = {
      {"parse", pdf, "--model", "legacy", "--chunk", "page_sections", "--chunk-size", "800", "--tables", "html",
       "--page-markers", "--ocr-data", "--charts", "--images", "page,table", "--agentic", "--pages", "1-3,5"},
      {"extract", pdf, "-f", "vendor,total:number,items:string[]", "--prompt", "ISO dates", "--deep", "--citations",
       "--pages", "2-"},
      {"split", pdf, "-C", "w2=W-2 tax form", "-C", "invoice=one invoice;partition_key=invoice number", "--rules",
       "Cover sheets go with the next section.", "--deep", "--pages", "1,2"},
      {"classify", pdf, "-C", "invoice=itemized charges; total due", "--accurate", "--metadata", "inbox", "--pages", "-2"},
      {"edit", pdf, "-i", "Fill in the name", "--flatten", "--ink", "blue", "--form-schema",
       R"([{"bbox":{"left":0.1,"top":0.1,"width":0.2,"height":0.05,"page":1},"description":"Name","type":"text"}])"},
  };
  for (auto args : runs) {
    args.push_back("--dry-run");
    auto r = zelvora(args);
    EXPECT_TRUE(r.exitedWith(0)) << args[0] << ": " << r.err;
  }
}

}  // namespace
