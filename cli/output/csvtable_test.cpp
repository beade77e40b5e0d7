#include "output/csvtable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nlohmann::json;

zelvora::DocumentResult answer(const std::string& raw, std::string job = "j1") {
  zelvora::DocumentResult r;
  r.JobID = std::move(job);
  r.RawJSON = raw;
  return r;
}

std::vector<std::string> names(const std::vector<csvColumn>& cols) {
  std::vector<std::string> out;
  for (const auto& c : cols) out.push_back(c.name);
  return out;
}

TEST(csvTable, columnsOfASchemaAndOfAValue) {
  auto cols = schemaColumns(json::parse(R"({"type": "object", "properties": {
      "b": {"type": "string"},
      "addr": {"type": "object", "properties": {"zip": {}, "geo": {"properties": {"lat": {}}}}},
      "free": {"type": "object"},
      "a.b": {"type": "array", "items": {"type": "object", "properties": {"x": {}}}}}})"));
  ASSERT_TRUE(cols);
  // An object without properties and a list of objects are one column each.
  EXPECT_EQ(names(*cols), (std::vector<std::string>{"a.b", "addr.geo.lat", "addr.zip", "b", "free"}));
  EXPECT_EQ((*cols)[0].path, (std::vector<std::string>{"a.b"}));
  EXPECT_FALSE(schemaColumns(json::parse(R"({"$ref": "#/$defs/x"})")));
  EXPECT_FALSE(schemaColumns(json("not a schema")));

  EXPECT_EQ(names(valueColumns(json::parse(R"({"n": 1, "o": {"p": null, "q": {}}, "l": [{"x": 1}]})"))),
            (std::vector<std::string>{"l", "n", "o.p", "o.q"}));
}

TEST(csvTable, cellsAndQuoting) {
  json v = json::parse(R"({"s": "text", "n": 1.5, "i": 3, "t": true, "z": null, "l": ["a", 1], "o": {"k": "v"}})");
  struct tc {
    std::vector<std::string> path;
    std::string want;
  } cases[] = {
      {{"s"}, "text"}, {{"n"}, "1.5"}, {{"i"}, "3"},          {{"t"}, "true"},   {{"z"}, ""},
      {{"l"}, R"(["a",1])"}, {{"o"}, R"({"k":"v"})"}, {{"o", "k"}, "v"}, {{"s", "k"}, ""}, {{"missing"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csvCell(v, c.path), c.want) << c.path[0];

  EXPECT_EQ(csvField("plain text"), "plain text");
  EXPECT_EQ(csvField("a,b"), "\"a,b\"");
  EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csvField("one\ntwo"), "\"one\ntwo\"");
  EXPECT_EQ(csvField("cr\r"), "\"cr\r\"");
  EXPECT_EQ(csvField(""), "");
}

// Without a schema the first result names the columns: failures before it
// wait for it; a table without any result still has its header.
TEST(csvTable, withoutASchemaTheFirstResultNamesTheColumns) {
  std::ostringstream w;
  csvTable t(w, std::nullopt);
  ASSERT_TRUE(t.failed("x.pdf", "x.pdf: boom, \"bad\""));
  EXPECT_EQ(w.str(), "");
  ASSERT_TRUE(t.ok("a.pdf", answer(R"({"result": [{"name": "A", "m": {"k": 2}}], "usage": {"num_pages": 2, "credits": 4}})")));
  ASSERT_TRUE(t.ok("b.pdf", answer(R"({"result": {"name": "B", "extra": 1}})", "j2")));
  ASSERT_TRUE(t.finish());
  EXPECT_EQ(w.str(),
            "input,m.k,name,job_id,pages,credits,error\r\n"
            "x.pdf,,,,,,\"x.pdf: boom, \"\"bad\"\"\"\r\n"
            "a.pdf,2,A,j1,2,4,\r\n"
            "b.pdf,,B,j2,,,\r\n");

  std::ostringstream none;
  csvTable empty(none, std::nullopt);
  ASSERT_TRUE(empty.failed("x.pdf", "gone"));
  ASSERT_TRUE(empty.finish());
  EXPECT_EQ(none.str(), "input,job_id,pages,credits,error\r\nx.pdf,,,,gone\r\n");
}

}  // namespace
