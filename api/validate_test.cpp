#include "validate.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

const std::string hint(const std::string& e) {
  return "\n  zelvora schema " + e + " <word> lists the fields; --force sends the request anyway";
}

// The error text of validateBody, or "" when the body passes.
std::string problems(const std::string& endpoint, const json& body) {
  auto st = validateBody(endpoint, body);
  return st ? "" : st.error().message();
}

TEST(ValidateBody, Passes) {
  struct tc {
    const char* endpoint;
    json body;
  } cases[] = {
      {"parse", json::object()},
      {"parse", {{"settings", {{"model", "legacy"}, {"page_range", {{"start", 1}, {"end", 5}}}}}}},
      {"parse", {{"settings", {{"page_range", {1, 3, 5}}}}}},
      {"parse", {{"settings", {{"page_range", {{{"start", 1}, {"end", 5}}, {{"start", 8}, {"end", 8}}}}}}}},
      // A union-typed field accepts any kind.
      {"parse", {{"settings", {{"page_range", "1-3"}}}}},
      {"parse", {{"settings", {{"ocr", {{"engine", "handwriting"}, {"min_confidence", 0.5}}}}}}},
      // Null values pass everywhere.
      {"parse", {{"settings", nullptr}, {"retrieval", {{"chunking", {{"chunk_size", nullptr}}}}}}},
      // 3.0 is an integer.
      {"parse", {{"retrieval", {{"chunking", {{"chunk_size", 3.0}}}}}}},
      // Members of a string list are not examined.
      {"parse", {{"tags", {"a", 1, json::object()}}, {"settings", {{"return_images", {"page", "bogus"}}}}}},
      // Array types such as string[] are not kind-checked at all.
      {"parse", {{"tags", "a,b"}}},
      // The user's JSON Schema is a free-form object.
      {"extract", {{"instructions", {{"schema", {{"type", "object"}, {"properties", {{"vendor", {{"type", "string"}}}}}, {"anything", true}}}}}}},
      {"split", {{"parsing", {{"settings", {{"page_range", {{"start", 2}}}}}}}, {"settings", {{"partitioning", {{"max_partitions", 3}}}}}}},
      {"classify", {{"model", "accurate"}, {"page_range", {1, 2}}}},
      // Unknown endpoints and endpoints without fields accept everything.
      {"pipeline", {{"whatever", 1}}},
      {"", {{"whatever", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(problems(c.endpoint, c.body), "") << c.endpoint << " " << c.body.dump();
}

// What the document commands' sugar flags write must pass the built-in
// description unchanged.
TEST(ValidateBody, BodiesTheFlagsBuildPass) {
  json parse = {
      {"settings", {{"model", "r-1"}, {"return_ocr_data", true}, {"return_images", {"page", "table"}}, {"page_range", {{"start", 1}, {"end", 3}}}}},
      {"retrieval", {{"chunking", {{"chunk_mode", "page_sections"}, {"chunk_size", 1000}}}}},
      {"formatting", {{"table_output_format", "jsonbbox"}, {"add_page_markers", false}}},
      {"enhance", {{"advanced_chart_agent", true}, {"agentic", {{{"scope", "table"}}, {{"scope", "text"}}, {{"scope", "figure"}}}}}},
  };
  json extract = {
      {"instructions", {{"schema", {{"type", "object"}, {"properties", {{"total", {{"type", "number"}}}}}, {"required", {"total"}}}}, {"system_prompt", "Dates as ISO."}}},
      {"settings", {{"deep_extract", true}, {"citations", {{"enabled", true}}}, {"page_range", {1, 2}}}},
  };
  json split = {
      {"split_description", {{{"name", "w2"}, {"description", "W-2 tax form"}}, {{"name", "invoice"}, {"description", "one invoice"}, {"partition_key", "invoice number"}}}},
      {"split_rules", "Cover sheets belong to the next section."},
      {"settings", {{"deep_split", true}}},
      {"parsing", {{"settings", {{"page_range", {{{"start", 1}, {"end", 2}}, {{"start", 4}, {"end", 4}}}}}}}},
  };
  json classify = {
      {"classification_schema", {{{"category", "invoice"}, {"criteria", {"itemized charges", "total due"}}}}},
      {"model", "accurate"},
      {"document_metadata", "from the billing inbox"},
      {"page_range", {{"end", 2}}},
  };
  json edit = {
      {"edit_instructions", "Fill in the name."},
      {"form_schema", {{{"bbox", {{"left", 0.1}, {"top", 0.2}, {"width", 0.3}, {"height", 0.05}, {"page", 1}}}, {"description", "Name"}, {"type", "text"}, {"value", "Ada"}}}},
      {"edit_options", {{"flatten", true}, {"color", "#1f3a93"}}},
  };
  EXPECT_EQ(problems("parse", parse), "");
  EXPECT_EQ(problems("extract", extract), "");
  EXPECT_EQ(problems("split", split), "");
  EXPECT_EQ(problems("classify", classify), "");
  EXPECT_EQ(problems("edit", edit), "");
}

TEST(ValidateBody, Refusals) {
  struct tc {
    const char* endpoint;
    json body;
    std::string want;  // without the hint line
  } cases[] = {
      // A top-level key that only exists deeper: known paths ending in it.
      {"parse", {{"chunk_mode", "page"}}, R"(unknown field "chunk_mode" for parse; did you mean retrieval.chunking.chunk_mode?)"},
      {"split", {{"page_range", {1}}}, R"(unknown field "page_range" for split; did you mean parsing.settings.page_range?)"},
      // At most three suggestions, sorted.
      {"parse", {{"start", 1}}, R"(unknown field "start" for parse; did you mean settings.page_range.start, settings.page_range[].start?)"},
      {"classify", {{"end", 2}},
       R"(unknown field "end" for classify; did you mean page_range.end, page_range[].end, parsing.settings.page_range.end?)"},
      // No known path with that leaf: no suggestion.
      {"parse", {{"settings", {{"modle", "r-1"}}}}, R"(unknown field "settings.modle" for parse)"},
      // Enumerations are exact, letter case included; the entry meant is
      // named on a line of its own when one is clearly closest.
      {"parse", {{"settings", {{"model", "R-1"}}}}, "settings.model: \"R-1\" is not one of r-1 | legacy\n  did you mean 'r-1'?"},
      {"parse", {{"enhance", {{"agentic", {{{"scope", "Table"}}}}}}},
       "enhance.agentic[].scope: \"Table\" is not one of table | text | figure\n  did you mean 'table'?"},
      {"parse", {{"retrieval", {{"chunking", {{"chunk_mode", "pages"}}}}}},
       "retrieval.chunking.chunk_mode: \"pages\" is not one of variable | section | page | page_sections | block | "
       "disabled\n  did you mean 'page'?"},
      // A number for a text field with an enumeration fails the type test.
      {"parse", {{"settings", {{"model", 1}}}}, "settings.model: expected string, got number 1"},
      {"parse", {{"retrieval", {{"chunking", {{"chunk_size", 3.5}}}}}}, "retrieval.chunking.chunk_size: expected integer, got number 3.5"},
      {"parse", {{"retrieval", {{"chunking", {{"chunk_size", "10"}}}}}}, R"(retrieval.chunking.chunk_size: expected integer, got string "10")"},
      {"parse", {{"retrieval", {{"chunking", {{"chunk_size", 1e19}}}}}}, "retrieval.chunking.chunk_size: expected integer, got number 10000000000000000000"},
      {"parse", {{"settings", {{"image_scale", "3"}}}}, R"(settings.image_scale: "3" is not one of 0.5 | 1 | 2)"},
      {"parse", {{"formatting", {{"merge_tables", "yes"}}}}, R"(formatting.merge_tables: expected boolean, got string "yes")"},
      {"parse", {{"settings", {{"custom_metadata", {1, 2}}}}}, "settings.custom_metadata: expected object, got array [1,2]"},
      {"extract", {{"instructions", {{"schema", "vendor,total"}}}}, R"(instructions.schema: expected object, got string "vendor,total")"},
      // An object for a text field is refused and not walked into.
      {"split", {{"split_rules", {{"bogus", 1}}}}, R"(split_rules: expected string, got object {"bogus":1})"},
      // Known sub-fields of a union value are still tested.
      {"parse", {{"settings", {{"page_range", {{"start", 1}, {"stat", 2}}}}}}, R"(unknown field "settings.page_range.stat" for parse)"},
      {"parse", {{"settings", {{"page_range", {{{"start", "x"}}}}}}}, R"(settings.page_range[].start: expected integer, got string "x")"},
      {"edit", {{"form_schema", {{{"type", "signature"}, {"bbox", {{"page", 1.5}}}}}}},
       "form_schema[].bbox.page: expected integer, got number 1.5\n"
       R"(form_schema[].type: "signature" is not one of text | checkbox | radio | dropdown | barcode)"},
      // Async-only options are unknown to classify.
      {"classify", {{"async_options", {{"priority", "low"}}}}, R"(unknown field "async_options" for classify)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problems(c.endpoint, c.body), c.want + hint(c.endpoint)) << c.body.dump();
  }
}

TEST(ValidateBody, AllProblemsInKeyOrderThenHint) {
  json body = {
      {"zeta", 1},
      {"settings", {{"model", "fast"}, {"bogus", true}}},
      {"formatting", {{"table_output_format", "markdown"}}},
      {"input", "zelvora://abc"},
  };
  EXPECT_EQ(problems("parse", body),
            "formatting.table_output_format: \"markdown\" is not one of dynamic | md | html | json | jsonbbox | csv\n"
            "unknown field \"settings.bogus\" for parse\n"
            "settings.model: \"fast\" is not one of r-1 | legacy\n"
            "unknown field \"zeta\" for parse" +
                hint("parse"));

  auto ps = checkBody("parse", body);
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0].path, "formatting.table_output_format");
  EXPECT_EQ(ps[0].kind, "enum");
  EXPECT_EQ(ps[1].path, "settings.bogus");
  EXPECT_EQ(ps[1].kind, "unknown_field");
  EXPECT_EQ(ps[3].path, "zeta");
  EXPECT_EQ(checkBody("parse", {{"settings", {{"force_ocr", 1}}}}).at(0).kind, "type");
}

TEST(ValidateBody, KindsAndValues) {
  EXPECT_EQ(jsonKind(true), "boolean");
  EXPECT_EQ(jsonKind(1), "number");
  EXPECT_EQ(jsonKind(1.5), "number");
  EXPECT_EQ(jsonKind(json::object()), "object");
  EXPECT_EQ(jsonKind(json::array()), "array");
  EXPECT_EQ(jsonKind("x"), "string");

  field schemaTyped{"parse", "p", "PageRange", {}, std::nullopt, "", false, 0};
  field listTyped{"parse", "p", "string[]", {}, std::nullopt, "", false, 0};
  field untyped{"parse", "p", "", {}, std::nullopt, "", false, 0};
  field integer{"parse", "p", "integer", {}, std::nullopt, "", false, 0};
  for (const json& v : {json(1), json("x"), json::array(), json::object(), json(true)}) {
    EXPECT_EQ(checkValue(v, schemaTyped), "");
    EXPECT_EQ(checkValue(v, listTyped), "");
    EXPECT_EQ(checkValue(v, untyped), "");
  }
  EXPECT_EQ(checkValue(json(9223372036854775807LL), integer), "");
  EXPECT_EQ(checkValue(json(-9223372036854775807LL - 1), integer), "");
  EXPECT_EQ(checkValue(json(9223372036854775808ULL), integer), "p: expected integer, got number 9223372036854775808");
  EXPECT_EQ(checkValue(json(-9223372036854775808.0), integer), "");
  EXPECT_NE(checkValue(json(9223372036854775808.0), integer), "");
  EXPECT_EQ(checkValue(json(true), integer), "p: expected integer, got boolean true");
}

}  // namespace
