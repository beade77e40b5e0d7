#include "validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvora::emulator {
namespace {

using nlohmann::json;

// A description that uses every keyword the check reads.
const json& fixture() {
  static const json doc = json::parse(R"({
    "paths": {
      "/op": {"post": {"requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Base"}}}}}},
      "/op_async": {"post": {"requestBody": {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/Async"}}}}}}
    },
    "components": {"schemas": {
      "Base": {
        "type": "object",
        "required": ["input"],
        "properties": {
          "input": {"type": "string"},
          "mode": {"type": "string", "enum": ["fast", "slow"], "default": "fast"},
          "count": {"type": "integer"},
          "ratio": {"type": "number"},
          "flag": {"type": "boolean"},
          "opts": {"anyOf": [{"$ref": "#/components/schemas/Opts"}, {"type": "null"}]},
          "pages": {"anyOf": [
            {"$ref": "#/components/schemas/Range"},
            {"type": "array", "items": {"type": "integer"}},
            {"type": "array", "items": {"$ref": "#/components/schemas/Range"}},
            {"type": "null"}
          ]},
          "engine": {"anyOf": [{"$ref": "#/components/schemas/A"}, {"$ref": "#/components/schemas/B"}]},
          "labels": {"type": "object", "additionalProperties": {"type": "string"}},
          "free": {"type": "object"},
          "tags": {"type": "array", "items": {"type": "string"}},
          "dpi": {"type": "integer", "enum": [150, 300]},
          "gone": {"$ref": "#/components/schemas/Missing"}
        }
      },
      "Async": {
        "allOf": [{"$ref": "#/components/schemas/Base"}],
        "type": "object",
        "properties": {"async_options": {"type": "object", "properties": {"priority": {"type": "string"}}}}
      },
      "Opts": {"type": "object", "required": ["x"], "properties": {"x": {"type": "boolean"}}},
      "Range": {"type": "object", "properties": {"start": {"type": "integer"}, "end": {"type": "integer"}}},
      "A": {"type": "object", "properties": {"engine": {"const": "a"}, "dpi": {"type": "integer"}}},
      "B": {"type": "object", "properties": {"engine": {"const": "b"}, "min": {"type": "number"}}}
    }}
  })");
  return doc;
}

// Each problem as its location and type.
std::vector<std::string> summary(const json& problems) {
  std::vector<std::string> out;
  for (const json& p : problems) out.push_back(p["loc"].dump() + " " + p["type"].get<std::string>());
  return out;
}

TEST(BodyProblems, SchemaKeywords) {
  using v = std::vector<std::string>;
  struct tc {
    const char* path;
    json body;
    v want;
  } cases[] = {
      {"/op", {{"input", "x"}}, {}},
      {"/op",
       {{"input", "x"}, {"mode", "slow"}, {"count", 3.0}, {"ratio", 1}, {"flag", true}, {"opts", nullptr},
        {"pages", {1, 2}}, {"engine", {{"engine", "b"}, {"min", 0.5}}}, {"labels", {{"a", "b"}}},
        {"free", {{"anything", {1}}}}, {"tags", {"a"}}, {"dpi", 300}, {"gone", {{"whatever", 1}}}},
       {}},
      // allOf: the async body is the sync one plus its own members.
      {"/op_async", {{"input", "x"}, {"async_options", {{"priority", "low"}}}}, {}},
      {"/op", {{"input", "x"}, {"async_options", {{"priority", "low"}}}}, {R"(["body","async_options"] extra_forbidden)"}},
      {"/op_async", {{"async_options", {{"priority", 1}}}},
       {R"(["body","async_options","priority"] string_type)", R"(["body","input"] missing)"}},
      // Types, with null refused where the schema does not allow it.
      {"/op", {{"input", 1}}, {R"(["body","input"] string_type)"}},
      {"/op", {{"input", "x"}, {"mode", nullptr}}, {R"(["body","mode"] string_type)"}},
      {"/op", {{"input", "x"}, {"count", 3.5}, {"ratio", "1"}, {"flag", "yes"}},
       {R"(["body","count"] int_type)", R"(["body","flag"] bool_type)", R"(["body","ratio"] float_type)"}},
      {"/op", {{"input", "x"}, {"mode", "FAST"}, {"dpi", 200}}, {R"(["body","dpi"] enum)", R"(["body","mode"] enum)"}},
      // Unions: a nullable object is checked as that object; otherwise the
      // alternative of the value's type that comes closest speaks.
      {"/op", {{"input", "x"}, {"opts", json::object()}}, {R"(["body","opts","x"] missing)"}},
      {"/op", {{"input", "x"}, {"opts", "yes"}}, {R"(["body","opts"] dict_type)"}},
      {"/op", {{"input", "x"}, {"pages", {{"start", 1}, {"stat", 2}}}}, {R"(["body","pages","stat"] extra_forbidden)"}},
      {"/op", {{"input", "x"}, {"pages", {{{"start", "x"}}}}}, {R"(["body","pages",0,"start"] int_type)"}},
      {"/op", {{"input", "x"}, {"pages", "1-3"}}, {R"(["body","pages"] dict_type)"}},
      {"/op", {{"input", "x"}, {"engine", {{"engine", "c"}}}}, {R"(["body","engine","engine"] literal_error)"}},
      // Maps and lists check every member.
      {"/op", {{"input", "x"}, {"labels", {{"a", 1}}}, {"tags", {"a", 1}}},
       {R"(["body","labels","a"] string_type)", R"(["body","tags",1] string_type)"}},
      // Members in key order, then the missing ones.
      {"/op", {{"zeta", 1}, {"count", "x"}},
       {R"(["body","count"] int_type)", R"(["body","zeta"] extra_forbidden)", R"(["body","input"] missing)"}},
      {"/op", json::array(), {R"(["body"] model_attributes_type)"}},
      // An operation without a JSON body takes anything.
      {"/nope", json::array(), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary(bodyProblems(fixture(), c.path, c.body)), c.want) << c.path << " " << c.body.dump();
  }
}

TEST(BodyProblems, ReplyEntries) {
  json got = bodyProblems(fixture(), "/op", {{"input", "x"}, {"zzz", 1}, {"mode", "FAST"}, {"dpi", 1}, {"engine", {{"engine", "c"}}}});
  EXPECT_EQ(got, json::parse(R"([
    {"loc": ["body", "dpi"], "msg": "Input should be 150 or 300", "type": "enum", "input": 1, "ctx": {"expected": "150 or 300"}},
    {"loc": ["body", "engine", "engine"], "msg": "Input should be 'a'", "type": "literal_error", "input": "c", "ctx": {"expected": "'a'"}},
    {"loc": ["body", "mode"], "msg": "Input should be 'fast' or 'slow'", "type": "enum", "input": "FAST", "ctx": {"expected": "'fast' or 'slow'"}},
    {"loc": ["body", "zzz"], "msg": "Extra inputs are not permitted", "type": "extra_forbidden", "input": 1}
  ])"));
  json missing = bodyProblems(fixture(), "/op", json::object());
  EXPECT_EQ(missing, json::parse(R"([{"loc": ["body", "input"], "msg": "Field required", "type": "missing", "input": {}}])"));
}

// The built-in description: each path has its own body.
TEST(BodyProblems, BuiltInDescription) {
  json withAsync = {{"input", "zelvora://f"}, {"async_options", {{"priority", "low"}}}};
  EXPECT_EQ(summary(bodyProblems("/parse_async", withAsync)), std::vector<std::string>{});
  EXPECT_EQ(summary(bodyProblems("/parse", withAsync)), std::vector<std::string>{R"(["body","async_options"] extra_forbidden)"});
  EXPECT_EQ(summary(bodyProblems("/edit", {{"document_url", "zelvora://f"}})),
            std::vector<std::string>{R"(["body","edit_instructions"] missing)"});
}

}  // namespace
}  // namespace zelvora::emulator
