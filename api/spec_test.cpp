/*
 * Checks the field machinery at three levels. typeName is tested on single schemas, buildFields on
 * small hand-written descriptions that pin each walker rule, and the compiled table against the
 * embedded description. The lazy-load test runs in a child process so the one-time parse has not
 * yet happened. The later tests read specFields and specDoc directly, so they depend on the
 * generated table and the built-in description.
 */
#include "spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using nlohmann::json;

namespace {

// A description with the given component schemas.
json docWith(json schemas) { return json{{"components", {{"schemas", std::move(schemas)}}}}; }

// A reference in the components form, so typeName strips the prefix and resolve finds the schema
// when it exists.
json ref(const std::string& name) { return json{{"$ref", "#/components/schemas/" + name}}; }

// Returns nullptr when no field has the path; ASSERT_NE checks this before the field is used.
const field* find(const std::vector<field>& fs, const std::string& path) {
  for (const field& f : fs) {
    if (f.Path == path) return &f;
  }
  return nullptr;
}

// Paths in list order, for comparing a whole endpoint's listing at once.
std::vector<std::string> paths(const std::vector<field>& fs) {
  std::vector<std::string> out;
  for (const field& f : fs) out.push_back(f.Path);
  return out;
}

// Worked cases: a__v2__A and A both display as A and are merged, and the null member is dropped,
// giving (A|B)[]. An anyOf holding only null leaves no alternatives, so the untyped items is
// named, giving []. A type list gives an empty name, and Bare, lacking the prefix, stays whole.
TEST(TypeName, Forms) {
  struct tc {
    json schema;
    std::string want;
  } cases[] = {
      {ref("ns__v1__PageRange"), "PageRange"},
      {json{{"$ref", "Bare"}}, "Bare"},
      {ref("Missing"), "Missing"},
      {json{{"type", "string"}}, "string"},
      {json{{"type", "integer"}, {"enum", {1, 2}}}, "integer"},
      {json{{"type", json::array({"string", "null"})}}, ""},
      {json::object(), ""},
      {json{{"type", "array"}}, "array"},
      {json{{"type", "array"}, {"items", {{"type", "string"}}}}, "string[]"},
      {json{{"type", "array"}, {"items", ref("X")}}, "X[]"},
      {json{{"type", "array"}, {"items", {{"anyOf", {ref("a__v2__A"), ref("B"), {{"type", "null"}}, ref("A")}}}}}, "(A|B)[]"},
      {json{{"type", "array"}, {"items", {{"anyOf", {{{"type", "null"}}}}}}}, "[]"},
      {json{{"type", "array"}, {"items", {{"type", "array"}, {"items", {{"type", "integer"}}}}}}, "integer[][]"},
  };
  // The schema dump in the message identifies the failing case.
  for (const auto& c : cases) EXPECT_EQ(typeName(c.schema), c.want) << c.schema.dump();
}

// One fixture that exercises the walker's rules; the walk of endpoint parse
// covers SyncParseConfig then AsyncParseConfig.
// Nine levels of unnamed objects, each with one property d.
json deepChain(int levels) {
  // Starts from a string leaf; each pass wraps the previous schema as property d of an object
  // without a type.
  json s = {{"type", "string"}};
  for (int i = 0; i < levels; ++i) s = json{{"properties", {{"d", s}}}};
  return s;
}

// Each property checks one rule. input has properties of its own, mode repeats in the async schema
// with another type, and maybe has a numeric description. pages mixes an object with an array of
// it, tree refers to itself, gone names a missing schema, and not_object is a bare number.
json walkerFixture() {
  return docWith({
      {"SyncParseConfig",
       {{"type", "object"},
        {"required", {"input", "mode"}},
        {"properties",
         {
             {"input", {{"type", "string"}, {"description", "The document."}, {"properties", {{"x", {{"type", "string"}}}}}}},
             {"mode", {{"type", "string"}, {"enum", {"fast", "slow"}}, {"default", "fast"}, {"description", "Mode. Fast or slow."}}},
             {"scale", {{"type", "number"}, {"enum", {0.5, 1, 1e21, true, nullptr}}}},
             {"maybe", {{"anyOf", {ref("ns__v1__Opts"), {{"type", "null"}}}}, {"description", 5}}},
             {"either", {{"anyOf", {ref("A"), ref("B")}}}},
             {"items", {{"type", "array"}, {"items", ref("ns__v1__Opts")}}},
             {"pages", {{"anyOf", {ref("Range"), {{"type", "array"}, {"items", ref("Range")}}, {{"type", "null"}}}}}},
             {"tree", ref("Node")},
             {"deep", deepChain(9)},
             {"gone", ref("Missing")},
             {"list_default", {{"type", "array"}, {"default", {1}}}},
             {"empty_list", {{"type", "array"}, {"default", json::array()}}},
             {"obj_default", {{"type", "object"}, {"default", {{"a", 1}}}}},
             {"empty_obj", {{"type", "object"}, {"default", json::object()}}},
             {"null_default", {{"type", "string"}, {"default", nullptr}}},
             {"not_object", 42},
         }}}},
      {"AsyncParseConfig",
       {{"type", "object"},
        {"properties",
         {
             {"mode", {{"type", "integer"}, {"description", "Shadowed by the sync schema."}}},
             {"webhook", {{"type", "string"}}},
         }}}},
      {"ns__v1__Opts", {{"type", "object"}, {"description", "Options object."}, {"properties", {{"flag", {{"type", "boolean"}}}}}}},
      {"A", {{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}, {"shared", {{"type", "string"}, {"description", "from A"}}}}}}},
      {"B", {{"type", "object"}, {"description", 7}, {"properties", {{"b", {{"type", "integer"}}}, {"shared", {{"type", "integer"}, {"description", "from B"}}}}}}},
      {"Range", {{"type", "object"}, {"properties", {{"start", {{"type", "integer"}}}, {"end", {{"type", "integer"}}}}}}},
      {"Node", {{"type", "object"}, {"properties", {{"name", {{"type", "string"}}}, {"children", {{"type", "array"}, {"items", ref("Node")}}}, {"parent", ref("Node")}}}}},
  });
}

TEST(Walker, RulesOnFixture) {
  auto all = buildFields(walkerFixture());
  // All five table endpoints are present even though only parse's schemas exist.
  ASSERT_EQ(all.size(), 5u);
  const auto& fs = all["parse"];
  // Sorted by path, as endpointFields leaves them.
  ASSERT_TRUE(std::is_sorted(fs.begin(), fs.end(), [](const field& a, const field& b) { return a.Path < b.Path; }));
  for (const char* e : {"extract", "split", "classify", "edit"}) EXPECT_TRUE(all[e].empty()) << e;

  // Sync data wins over the async schema's; async-only properties join.
  const field* mode = find(fs, "mode");
  ASSERT_NE(mode, nullptr);
  // The async schema's integer type and description are ignored because the sync walk put mode
  // into seen first.
  EXPECT_EQ(mode->Type, "string");
  EXPECT_EQ(mode->Enum, (std::vector<std::string>{"fast", "slow"}));
  EXPECT_EQ(mode->Default, json("fast"));
  // Required comes from the sync schema's required list.
  EXPECT_TRUE(mode->Required);
  EXPECT_EQ(mode->Endpoint, "parse");
  // webhook exists only in AsyncParseConfig and still joins parse's fields.
  EXPECT_NE(find(fs, "webhook"), nullptr);

  // Enumeration members in plain text.
  EXPECT_EQ(find(fs, "scale")->Enum, (std::vector<std::string>{"0.5", "1", "1e+21", "true", "null"}));

  // Nullable reference: the schema's type alone; the property's non-text
  // description counts as absent, so the schema's fills in.
  const field* maybe = find(fs, "maybe");
  // The null alternative is dropped and ns__v1__ is stripped, leaving Opts.
  EXPECT_EQ(maybe->Type, "Opts");
  EXPECT_EQ(maybe->Desc, "Options object.");
  // The flag child comes from Opts, reached through the anyOf.
  EXPECT_NE(find(fs, "maybe.flag"), nullptr);

  // Two object schemas: A | B, both children, the shared path with A's data.
  EXPECT_EQ(find(fs, "either")->Type, "A | B");
  EXPECT_NE(find(fs, "either.a"), nullptr);
  EXPECT_NE(find(fs, "either.b"), nullptr);
  // A is the first alternative, so its shared is listed first and B's is then skipped as a seen
  // path.
  EXPECT_EQ(find(fs, "either.shared")->Desc, "from A");
  EXPECT_EQ(find(fs, "either.shared")->Type, "string");
  // B's description is not a text: it leaves the description empty.
  EXPECT_EQ(find(fs, "either")->Desc, "");

  // Array of a referenced object; the items' description is not used.
  EXPECT_EQ(find(fs, "items")->Type, "Opts[]");
  // items has no anyOf, so only the property itself is checked for a description, and it has none.
  EXPECT_EQ(find(fs, "items")->Desc, "");
  // One level below the top-level items property.
  EXPECT_EQ(find(fs, "items[].flag")->depth, 1);

  // Object or list of objects: children under both forms.
  EXPECT_EQ(find(fs, "pages")->Type, "Range | Range[]");
  // Range yields a child at pages and the array alternative a child at pages[]. Both are named
  // Range with empty ancestors, so neither is cut.
  for (const char* p : {"pages.start", "pages.end", "pages[].start", "pages[].end"}) EXPECT_NE(find(fs, p), nullptr) << p;

  // Self reference: descended once along a chain.
  EXPECT_NE(find(fs, "tree.children"), nullptr);
  EXPECT_NE(find(fs, "tree.parent"), nullptr);
  // The array's typeName is Node[], and the walk stops below it because Node is already an
  // ancestor.
  EXPECT_EQ(find(fs, "tree.children")->Type, "Node[]");
  EXPECT_EQ(find(fs, "tree.children[].name"), nullptr);
  // parent is listed but, being Node again, has nothing listed under it.
  EXPECT_EQ(find(fs, "tree.parent.name"), nullptr);

  // Unnamed children are not stopped by names, only by the depth limit:
  // depths 0 to 7 are listed.
  std::string p = "deep";
  // Depth d holds the path deep followed by d copies of .d.
  for (int d = 1; d <= 7; ++d) {
    p += ".d";
    const field* f = find(fs, p);
    ASSERT_NE(f, nullptr) << p;
    EXPECT_EQ(f->depth, d);
    // No type key but properties present, so the walker names it object.
    EXPECT_EQ(f->Type, "object");
  }
  // The walk at depth 8 returns before listing anything, although the chain is nine levels deep.
  EXPECT_EQ(find(fs, p + ".d"), nullptr);

  // A reference to a missing schema keeps its name and adds nothing else.
  EXPECT_EQ(find(fs, "gone")->Type, "Missing");

  // Defaults: scalars and empty containers only.
  EXPECT_FALSE(find(fs, "list_default")->Default.has_value());
  // An empty array default is kept.
  EXPECT_EQ(find(fs, "empty_list")->Default, json::array());
  EXPECT_FALSE(find(fs, "obj_default")->Default.has_value());
  // An empty object default is kept as well.
  EXPECT_EQ(find(fs, "empty_obj")->Default, json::object());
  // Null counts as no default.
  EXPECT_FALSE(find(fs, "null_default")->Default.has_value());

  // Non-object property: listed, no type.
  EXPECT_EQ(find(fs, "not_object")->Type, "");

  // Nothing is listed below the document reference.
  EXPECT_NE(find(fs, "input"), nullptr);
  // input has properties, but at depth 0 its children are cleared.
  EXPECT_EQ(find(fs, "input.x"), nullptr);
}

// None of these gives a walkable schema: member rejects non-objects, componentSchema rejects a
// schema that is not an object, and walk rejects non-object properties. Every list comes out
// empty, yet all five entries still exist.
TEST(Walker, BrokenDescriptions) {
  for (const json& doc : {json(nullptr), json::array(), json{{"components", {{"schemas", json::array()}}}},
                          docWith({{"SyncParseConfig", "not an object"}, {"AsyncParseConfig", {{"properties", json::array()}}}})}) {
    auto all = buildFields(doc);
    EXPECT_EQ(all.size(), 5u);
    for (const auto& [name, fs] : all) EXPECT_TRUE(fs.empty()) << name << " " << doc.dump();
  }
  // A missing sync schema leaves the async one's fields.
  auto all = buildFields(docWith({{"AsyncEditConfig", {{"properties", {{"document_url", {{"type", "string"}}}}}}}}));
  EXPECT_EQ(paths(all["edit"]), std::vector<std::string>{"document_url"});
}

// Fields come from the compiled table, built once however many threads
// ask; the description itself is parsed only when something needs more.
TEST(Spec, LoadIsLazyAndOnce) {
  // Runs in a fresh process so that nothing else has loaded it yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes 2 to 5 show which check failed in the child process. The threadsafe style re-runs
  // the test binary, so its statics start unset there.
  EXPECT_EXIT(
      {
        if (specLoaded()) std::exit(2);
        std::vector<std::thread> ts;
        std::vector<const std::vector<field>*> seen(8);
        for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { seen[i] = &specFields("parse"); });
        for (auto& t : ts) t.join();
        if (specLoaded()) std::exit(3);
        for (auto* s : seen) {
          // All eight threads must get the same vector, built once and not empty.
          if (s != seen[0] || s->empty()) std::exit(4);
        }
        if (!specDoc().is_object() || !specLoaded()) std::exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The table compiled in is exactly what walking the description gives.
TEST(Spec, FieldTableIsTheWalkOfTheDescription) {
  // Walking the parsed description at test time must give what the build generated.
  auto walked = buildFields(specDoc());
  for (const std::string& e : specEndpoints()) {
    SCOPED_TRACE(e);
    // An empty walk would make the comparison pass trivially, so it is rejected first.
    ASSERT_FALSE(walked[e].empty());
    // The JSON form covers every field member except depth, which is compared separately.
    EXPECT_EQ(fieldsJSON(specFields(e)).dump(), fieldsJSON(walked[e]).dump());
    ASSERT_EQ(specFields(e).size(), walked[e].size());
    for (std::size_t i = 0; i < walked[e].size(); ++i) EXPECT_EQ(specFields(e)[i].depth, walked[e][i].depth);
  }
}

TEST(Spec, EmbeddedDescriptionHasEveryEndpoint) {
  loadSpec();
  ASSERT_TRUE(specDoc().is_object());
  EXPECT_EQ(specDoc().value("openapi", ""), "3.1.0");
  for (const std::string& e : specEndpoints()) {
    // More than ten fields per endpoint guards against a table generated from a broken
    // description.
    EXPECT_GT(specFields(e).size(), 10u) << e;
    // Every request schema named in the endpoint table must exist in the description.
    for (const std::string& s : endpointSchemas(e)) EXPECT_NE(specSchema(s), nullptr) << s;
  }
  // An endpoint outside the table gets the shared empty vector.
  EXPECT_TRUE(specFields("pipeline").empty());
  EXPECT_EQ(specSchema("NoSuchSchema"), nullptr);
  // specSchema reaches any component schema, not only request schemas.
  EXPECT_NE(specSchema("ErrorCode"), nullptr);
}

// Every body path the document commands write, and the type the walker
// gives it in the built-in description.
TEST(Spec, EmbeddedDescriptionKnowsTheCommandsPaths) {
  // Each row is a body path with its expected display type. Several types are joined by a spaced
  // bar, and an array of one type shows as X[].
  struct tc {
    const char* endpoint;
    const char* path;
    const char* type;
  } cases[] = {
      {"parse", "input", "string"},
      {"parse", "settings.model", "string"},
      {"parse", "settings.page_range", "PageRange | integer[] | PageRange[]"},
      {"parse", "settings.page_range[].start", "integer"},
      {"parse", "settings.page_range.end", "integer"},
      {"parse", "settings.return_ocr_data", "boolean"},
      {"parse", "settings.return_images", "ImageKind[]"},
      {"parse", "retrieval.chunking.chunk_mode", "string"},
      {"parse", "retrieval.chunking.chunk_size", "integer"},
      {"parse", "formatting.table_output_format", "string"},
      {"parse", "formatting.add_page_markers", "boolean"},
      {"parse", "formatting.merge_tables", "boolean"},
      {"parse", "enhance.agentic", "AgenticOption[]"},
      {"parse", "enhance.agentic[].scope", "string"},
      {"parse", "enhance.advanced_chart_agent", "boolean"},
      {"parse", "settings.ocr", "StandardOcr | HandwritingOcr"},
      {"parse", "async_options.webhook_url", "string"},
      {"extract", "instructions.schema", "object"},
      {"extract", "instructions.system_prompt", "string"},
      {"extract", "settings.deep_extract", "boolean"},
      {"extract", "settings.citations.enabled", "boolean"},
      {"extract", "settings.page_range", "PageRange | integer[] | PageRange[]"},
      {"split", "split_description", "SplitCategory[]"},
      {"split", "split_description[].name", "string"},
      {"split", "split_description[].description", "string"},
      {"split", "split_description[].partition_key", "string"},
      {"split", "split_rules", "string"},
      {"split", "settings.deep_split", "boolean"},
      {"split", "parsing.settings.page_range", "PageRange | integer[] | PageRange[]"},
      {"classify", "classification_schema[].category", "string"},
      {"classify", "classification_schema[].criteria", "string[]"},
      {"classify", "model", "string"},
      {"classify", "document_metadata", "string"},
      {"classify", "page_range", "PageRange | integer[] | PageRange[]"},
      {"edit", "document_url", "string"},
      {"edit", "edit_instructions", "string"},
      {"edit", "form_schema", "EditWidget[]"},
      {"edit", "form_schema[].type", "EditWidgetType"},
      {"edit", "form_schema[].bbox.page", "integer"},
      {"edit", "edit_options.flatten", "boolean"},
      {"edit", "edit_options.color", "string"},
      {"edit", "async_options.priority", "string"},
  };
  for (const auto& c : cases) {
    const field* f = find(specFields(c.endpoint), c.path);
    ASSERT_NE(f, nullptr) << c.endpoint << " " << c.path;
    EXPECT_EQ(f->Type, c.type) << c.endpoint << " " << c.path;
  }
  auto enumOf = [](const char* e, const char* p) { return find(specFields(e), p)->Enum; };
  using v = std::vector<std::string>;
  EXPECT_EQ(enumOf("parse", "settings.model"), (v{"r-1", "legacy"}));
  EXPECT_EQ(enumOf("parse", "retrieval.chunking.chunk_mode"), (v{"variable", "section", "page", "page_sections", "block", "disabled"}));
  EXPECT_EQ(enumOf("parse", "formatting.table_output_format"), (v{"dynamic", "md", "html", "json", "jsonbbox", "csv"}));
  EXPECT_EQ(enumOf("parse", "enhance.agentic[].scope"), (v{"table", "text", "figure"}));
  // Numeric enum values pass through plainText, so 1 to 6 and 0.5 appear as text.
  EXPECT_EQ(enumOf("parse", "formatting.max_heading_level"), (v{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(enumOf("parse", "settings.image_scale"), (v{"0.5", "1", "2"}));
  EXPECT_EQ(enumOf("edit", "form_schema[].type"), (v{"text", "checkbox", "radio", "dropdown", "barcode"}));
  auto model = enumOf("classify", "model");
  // Only checks that accurate is among classify's models, not the whole list.
  EXPECT_NE(std::find(model.begin(), model.end(), "accurate"), model.end());

  // Async-only options are missing from classify, which has no async schema.
  EXPECT_EQ(find(specFields("classify"), "async_options"), nullptr);
  // The document reference has no children; the self-referencing filter is
  // descended once.
  EXPECT_EQ(find(specFields("parse"), "input")->depth, 0);
  // The filter refers to itself, so all_of is listed but its array items are not descended again.
  EXPECT_NE(find(specFields("parse"), "retrieval.filter.all_of"), nullptr);
  EXPECT_EQ(find(specFields("parse"), "retrieval.filter.all_of[].pages"), nullptr);
  // A non-empty default is not recorded; empty ones are.
  EXPECT_FALSE(find(specFields("parse"), "retrieval.filter_blocks")->Default.has_value());
  EXPECT_EQ(find(specFields("parse"), "settings.custom_metadata")->Default, json::object());
  EXPECT_FALSE(find(specFields("edit"), "edit_options.font")->Default.has_value());
}

// The same total count and the same endpoint and path at every index show that allFields is the
// plain concatenation.
TEST(Spec, AllFieldsConcatenatesInEndpointOrder) {
  auto all = allFields();
  std::size_t total = 0;
  for (const std::string& e : specEndpoints()) total += specFields(e).size();
  ASSERT_EQ(all.size(), total);
  std::size_t i = 0;
  for (const std::string& e : specEndpoints()) {
    for (const field& f : specFields(e)) {
      EXPECT_EQ(all[i].Endpoint, e);
      EXPECT_EQ(all[i].Path, f.Path);
      ++i;
    }
  }
}

TEST(Field, JSONKeysInOrderAndOmitted) {
  // Aggregate order follows the declaration: Endpoint, Path, Type, Enum, Default, Desc, Required,
  // depth. The empty-string default is still written because the optional is set, while depth 2
  // never appears.
  field f{"parse", "a.b", "string", {"x", "y"}, json(""), "Desc.", true, 2};
  EXPECT_EQ(fieldJSON(f).dump(), R"({"endpoint":"parse","path":"a.b","type":"string","enum":["x","y"],"default":"","description":"Desc.","required":true})");
  field g{"edit", "c", "", {}, std::nullopt, "", false, 0};
  // Type is written even when empty; all the optional keys are left out.
  EXPECT_EQ(fieldJSON(g).dump(), R"({"endpoint":"edit","path":"c","type":""})");
  // An empty list gives null.
  EXPECT_TRUE(fieldsJSON({}).is_null());
  EXPECT_EQ(fieldsJSON({f, g}).size(), 2u);
}

}  // namespace
