// The request bodies the five document commands build from their flags,
// and the category and quick-schema readers their flags go through.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commands/classify.h"
#include "commands/edit.h"
#include "commands/extract.h"
#include "commands/parse.h"
#include "commands/split.h"
#include "framework/commands.h"
#include "inputs/bodybuild.h"
#include "output/ui.h"
#include "tempfiles.h"
#include "zelvora/format.h"
#include "zelvora/json.h"

using nlohmann::json;

namespace {

// `zelvora CMD ARGS...` read with the real flag tables.
template <class O>
commandLine<O> line(const commandDef<O>& def, const std::vector<std::string>& args) {
  auto r = readCommandLine(def, args);
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return r.value_or(commandLine<O>{});
}

// The body a document command builds from ARGS.
template <class O, class F>
zelvora::Result<body> bodyOf(const commandDef<O>& def, const std::vector<std::string>& args, F build) {
  auto l = line(def, args);
  return build(l.global, l.options);
}

std::string built(const zelvora::Result<body>& b) {
  if (!b) return "error: " + b.error().message();
  return zelvora::encodeJSON(b->doc);
}


}  // namespace

TEST(ParseCategory, NameAndDescription) {
  auto c = parseCategory(" w2 = W-2 tax form = yes ");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->name, "w2");
  EXPECT_EQ(c->description, "W-2 tax form = yes");
  auto empty = parseCategory("other=");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->description, "");
  for (std::string bad : {"=desc", "nodescription", " =x"}) {
    auto e = parseCategory(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().message(), "category " + zelvora::quote(bad) + " must look like name=description");
  }
}

TEST(QuickSchema, FieldsTypesAndLists) {
  EXPECT_EQ(zelvora::encodeJSON(*quickSchema("vendor,total:number,line_items:string[]")),
            R"({"properties":{"line_items":{"items":{"type":"string"},"type":"array"},"total":{"type":"number"},)"
            R"("vendor":{"type":"string"}},"required":["vendor","total","line_items"],"type":"object"})");
  EXPECT_EQ(zelvora::encodeJSON(*quickSchema(" a: , ,b:boolean,a:number ")),
            R"({"properties":{"a":{"type":"number"},"b":{"type":"boolean"}},"required":["a","b","a"],"type":"object"})");
  EXPECT_EQ(zelvora::encodeJSON(*quickSchema("n:integer[]")),
            R"({"properties":{"n":{"items":{"type":"integer"},"type":"array"}},"required":["n"],"type":"object"})");
  for (std::string bad : {"x:integr", "x:[]", "x:object", "a,b:String"}) {
    auto e = quickSchema(bad);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_THAT(e.error().message(), testing::HasSubstr("unknown type")) << bad;
  }
  EXPECT_EQ(quickSchema("x:integr").error().message(),
            R"(-f "x:integr": unknown type "integr"; use string, number, integer or boolean, with [] for a list)");
}

TEST(ParseFlags, Mapper) {
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--model", "legacy", "--chunk", "page", "--tables", "md"},
       R"({"formatting":{"table_output_format":"md"},"retrieval":{"chunking":{"chunk_mode":"page"}},"settings":{"model":"legacy"}})"},
      {{"--chunk-size", "1000"}, R"({"retrieval":{"chunking":{"chunk_size":1000}}})"},
      {{"--chunk-size", "big"}, R"({"retrieval":{"chunking":{"chunk_size":"big"}}})"},
      {{"--chunk-size", "{x"}, R"(error: --chunk-size: "{x" is not valid JSON)"},
      {{"--images", "page, table,"}, R"({"settings":{"return_images":["page","table",""]}})"},
      {{"--agentic=false"}, R"({"enhance":{"agentic":[{"scope":"table"},{"scope":"text"},{"scope":"figure"}]}})"},
      {{"--no-charts", "--page-markers", "--ocr-data=no"},
       R"({"enhance":{"advanced_chart_agent":false},"formatting":{"add_page_markers":true},"settings":{"return_ocr_data":false}})"},
      {{"-p", "1-2", "--model", "x", "-S", "settings.model=y"}, R"({"settings":{"model":"y","page_range":{"end":2,"start":1}}})"},
      {{"-c", R"({"settings":"flat"})", "--model", "x", "--ocr-data"}, R"({"settings":"flat"})"},
      {{"-c", R"({"settings":"flat"})", "-p", "1"}, R"(error: settings.page_range: cannot descend into string at "page_range")"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(bodyOf(parseDef(), c.args, buildParseBody)), c.want) << c.args[0];
}

TEST(ExtractFlags, SchemaSourcesAndCheck) {
  tempDir dir;
  std::string s1 = dir.file("s1.json", R"({"type":"object","properties":{"a":{"type":"string"}}})");
  std::string s2 = dir.file("s2.json", R"({"from":"set"})");
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-s", s1}, R"({"instructions":{"schema":{"properties":{"a":{"type":"string"}},"type":"object"}}})"},
      {{"-s", s1, "-f", "x"},
       R"({"instructions":{"schema":{"properties":{"x":{"type":"string"}},"required":["x"],"type":"object"}}})"},
      {{"-s", s1, "-f", "x", "-S", "instructions.schema=@" + s2}, R"({"instructions":{"schema":{"from":"set"}}})"},
      {{"-s", "[1]", "--prompt", "be brief", "--no-deep", "--citations", "-p", "3"},
       R"({"instructions":{"schema":[1],"system_prompt":"be brief"},"settings":{"citations":{"enabled":true},"deep_extract":false,"page_range":[3]}})"},
      {{"-s", s1, "--deep=yes"}, R"({"instructions":{"schema":{"properties":{"a":{"type":"string"}},"type":"object"}},"settings":{"deep_extract":true}})"},
      {{"-s", s1, "--deep=on"}, R"({"instructions":{"schema":{"properties":{"a":{"type":"string"}},"type":"object"}},"settings":{"deep_extract":false}})"},
      {{"-c", R"({"instructions":{"schema":{"k":1}}})"}, R"({"instructions":{"schema":{"k":1}}})"},
      {{"-s", s1, "-S", "instructions.schema=null"},
       "error: extract needs a schema: -s schema.json, -f field,field or -S instructions.schema=@file"},
      {{"--prompt", "x"}, "error: extract needs a schema: -s schema.json, -f field,field or -S instructions.schema=@file"},
      {{"-s", "{bad"}, "error: --schema: {bad: not valid JSON: invalid character 'b' looking for beginning of object key string"},
      {{"-s", dir.path.string() + "/none.json"}, "error: --schema: open " + dir.path.string() + "/none.json: no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(bodyOf(extractDef(), c.args, buildExtractBody)), c.want) << c.args[1];
}

TEST(SplitFlags, CategoriesFileThenFlags) {
  tempDir dir;
  std::string cats = dir.file("cats.json", R"([{"name":"a","description":"A"},{"name":"b","description":"B"}])");
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-C", "w2=W-2 tax form", "--categories", cats},
       R"({"split_description":[{"description":"A","name":"a"},{"description":"B","name":"b"},{"description":"W-2 tax form","name":"w2"}]})"},
      {{"-C", "invoice=one invoice ;partition_key= invoice number", "-C", "x=", "--rules", "r", "--deep", "-p", "2-"},
       R"({"parsing":{"settings":{"page_range":{"start":2}}},"settings":{"deep_split":true},)"
       R"("split_description":[{"description":"one invoice","name":"invoice","partition_key":"invoice number"},{"description":"","name":"x"}],"split_rules":"r"})"},
      {{"--categories", "[]"}, "error: split needs categories: -C name=description or --categories file.json"},
      {{"--rules", "r"}, "error: split needs categories: -C name=description or --categories file.json"},
      {{"--categories", R"({"name":"a"})"}, "error: --categories must be a JSON array"},
      {{"--categories", "[x"}, "error: --categories: [x: not valid JSON: invalid character 'x' looking for beginning of value"},
      {{"-C", "ok=1", "-C", "nodescription"}, R"(error: category "nodescription" must look like name=description)"},
      {{"-S", R"(split_description=[{"name":"s"}])"}, R"({"split_description":[{"name":"s"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(built(bodyOf(splitDef(), c.args, buildSplitBody)), c.want) << c.args[1];
}

TEST(ClassifyFlags, CriteriaAndOptions) {
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-C", "invoice=itemized charges; total due;", "--accurate=false", "--metadata", "m", "-p", "1,2"},
       R"({"classification_schema":[{"category":"invoice","criteria":["itemized charges","total due"]}],"document_metadata":"m","model":"accurate","page_range":[1,2]})"},
      {{"-C", "other="}, R"({"classification_schema":[{"category":"other","criteria":[]}]})"},
      {{"--categories", R"([{"category":"c","criteria":["x"]}])"}, R"({"classification_schema":[{"category":"c","criteria":["x"]}]})"},
      {{"--accurate"}, "error: classify needs categories: -C name=criteria or --categories file.json"},
      {{"-C", "=x"}, R"(error: category "=x" must look like name=description)"},
  };
  for (const auto& c : cases) {
    auto l = line(classifyDef(), c.args);
    cmdCtx ctx;
    ctx.global = l.global;
    EXPECT_EQ(built(buildClassifyBody(ctx, l.options)), c.want) << c.args[1];
  }
}

TEST(ClassifyFlags, AsyncWarnsAndRunsSynchronously) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto l = line(classifyDef(), {"--async", "--categories", "nope"});
  cmdCtx ctx;
  ctx.global = l.global;
  {
    terminal t = streams();
    t.errFd = fds[1];
    t.colorErr.on = false;
    t.quiet = true;  // the warning shows even when quiet
    scopedStreams scope(t);
    EXPECT_EQ(built(buildClassifyBody(ctx, l.options)).substr(0, 19), "error: --categories");
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_FALSE(ctx.global.async);
  EXPECT_NE(got.find("classify has no async endpoint; running synchronously"), std::string::npos) << got;
}

TEST(EditFlags, InstructionsFormAndChecks) {
  tempDir dir;
  std::string notes = dir.file("notes.txt", "\n  Name: Jane Doe\n");
  std::string blank = dir.file("blank.txt", " \n ");
  struct tc {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-i", "@" + notes, "--flatten", "--ink", "#ff0000", "-p", "1-2", "a.pdf"},
       R"({"edit_instructions":"Name: Jane Doe","edit_options":{"color":"#ff0000","flatten":true}})"},
      {{"-i", "@" + blank}, R"({"edit_instructions":""})"},
      {{"-i", "fill it", "--form-schema", R"([{"name":"w"}])"}, R"({"edit_instructions":"fill it","form_schema":[{"name":"w"}]})"},
      {{"-i", "x", "--form-schema", "{"}, "error: --form-schema: {: not valid JSON: unexpected end of JSON input"},
      {{"-i", "@" + dir.path.string() + "/none.txt"}, "error: open " + dir.path.string() + "/none.txt: no such file or directory"},
      {{"-i", "x", "a.pdf", "b.pdf"}, "error: edit takes one input"},
      {{"a.pdf", "b.pdf"}, "error: edit needs -i \"instructions\""},
      {{"--flatten"}, "error: edit needs -i \"instructions\""},
      {{"-S", "edit_instructions=from set"}, R"({"edit_instructions":"from set"})"},
  };
  for (const auto& c : cases) {
    auto l = line(editDef(), c.args);
    EXPECT_EQ(built(buildEditBody(l.global, l.options, l.args)), c.want) << c.args[0];
  }
}
