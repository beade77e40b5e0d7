// extract -o csv: one table for a batch, read back by Python's csv module,
// so quoting, nested fields, lists and failures are judged by a reader
// that is not ours.
#include <filesystem>

#include "emulator_suite.h"

namespace {

using namespace e2e;

class extractTable : public sharedEmulator<> {
 protected:
  // The rows of a CSV file as Python's csv module reads them.
  json readBack(const std::string& path) {
    runOptions o;
    o.program = "/usr/bin/python3";
    o.args = {"-c",
              "import csv, json, sys\n"
              "with open(sys.argv[1], newline='') as f:\n"
              "    print(json.dumps(list(csv.reader(f))))\n",
              path};
    auto r = run(o);
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    return json::parse(r.out, nullptr, false);
  }
};

const char* schema = R"({"type": "object", "properties": {
  "vendor": {"type": "string"},
  "total": {"type": "number"},
  "address": {"type": "object", "properties": {"city": {"type": "string"}, "street": {"type": "string"}}},
  "tags": {"type": "array", "items": {"type": "string"}}
}})";

TEST_F(extractTable, fiveExtractionsReadBackByPythonsCsvModule) {
  dir.write("schema.json", schema);
  dir.write("a.txt", "Vendor: scripted\n");
  dir.write("b.txt", "Vendor: Acme, Inc.\nTotal: 1,234.50\nCity: Paris\nStreet: 1 \"Rue\" Haute\nTags: red, green\n");
  dir.write("c.txt", "Vendor: Solo\nTotal: 7\n");
  dir.write("d.txt", "Vendor: \"Quoted\" Ltd\nTotal: 3\nCity: Oslo\n");
  dir.write("bad.txt", "Vendor: refused\n");
  dir.write("list.txt", "a.txt\nbad.txt\nb.txt\nc.txt\nd.txt\n");
  // The first extraction's answer holds what only a script gives: line
  // ends, quotes and commas in one value, a null, a list with a comma;
  // the second is refused.
  json answer = {{"response_type", "extract"},
                 {"job_id", "job-a"},
                 {"usage", {{"num_pages", 3}, {"credits", 6.5}}},
                 {"result",
                  json::array({{{"vendor", "Line one\nline \"two\", end\r\nthree"},
                                {"total", 12.5},
                                {"address", {{"city", "Zürich"}, {"street", nullptr}}},
                                {"tags", {"x, y", "z"}}}})}};
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"}, {"path", "/extract"}, {"status", 200}, {"json", answer}}));
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"},
                                {"path", "/extract"},
                                {"status", 422},
                                {"json", {{"detail", "cannot read page 2, \"scan\""}}}}));

  // One worker keeps the scripted answer on the first input.
  auto r = run(here({"extract", "--inputs-from", "list.txt", "-s", "schema.json", "-o", "csv", "-j", "1", "--save",
                     "out/fields.csv"}));
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("1 of 5 inputs failed"));
  EXPECT_THAT(r.err, HasSubstr("wrote out/fields.csv"));
  EXPECT_EQ(r.out, "");

  auto rows = readBack((dir.path() / "out" / "fields.csv").string());
  ASSERT_TRUE(rows.is_array()) << rows;
  ASSERT_EQ(rows.size(), 6u) << rows;
  auto jobOf = [&](std::size_t i) { return rows[i][6].get<std::string>(); };
  EXPECT_EQ(rows[0], json({"input", "address.city", "address.street", "tags", "total", "vendor", "job_id", "pages",
                           "credits", "error"}));
  // Columns: input, address.city, address.street, tags, total, vendor,
  // job_id, pages, credits, error.
  EXPECT_EQ(rows[1], json({"a.txt", "Zürich", "", R"(["x, y","z"])", "12.5", "Line one\nline \"two\", end\r\nthree",
                           "job-a", "3", "6.5", ""}));
  ASSERT_EQ(rows[2].size(), 10u);
  EXPECT_EQ(rows[2][0], "bad.txt");
  for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(rows[2][i], "") << i;
  EXPECT_THAT(rows[2][9].get<std::string>(), HasSubstr("cannot read page 2, \"scan\""));
  EXPECT_EQ(rows[3], json({"b.txt", "Paris", "1 \"Rue\" Haute", R"(["red","green"])", "1234.5", "Acme, Inc.",
                           jobOf(3), "1", "2", ""}));
  EXPECT_EQ(rows[4], json({"c.txt", "", "", "[]", "7", "Solo", jobOf(4), "1", "2", ""}));
  EXPECT_EQ(rows[5], json({"d.txt", "Oslo", "", "[]", "3", "\"Quoted\" Ltd", jobOf(5), "1", "2", ""}));
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_FALSE(jobOf(i).empty()) << i;

  // Records end in CRLF; the line ends inside a value stay as they were.
  std::string text = slurp((dir.path() / "out" / "fields.csv").string());
  EXPECT_TRUE(text.starts_with("input,address.city,address.street,tags,total,vendor,job_id,pages,credits,error\r\n"));
  EXPECT_THAT(text, HasSubstr("\"Line one\nline \"\"two\"\", end\r\nthree\""));
}

TEST_F(extractTable, oneInputToStandardOutputAndWhereCsvIsRefused) {
  dir.write("a.txt", "Vendor: Acme\nTotal: 5\n");
  auto one = run(here({"extract", "a.txt", "-f", "vendor,total:number", "-o", "csv"}));
  ASSERT_TRUE(one.exitedWith(0)) << one.err;
  EXPECT_THAT(one.out, StartsWith("input,total,vendor,job_id,pages,credits,error\r\na.txt,5,Acme,"));
  EXPECT_THAT(one.out, testing::EndsWith(",1,2,\r\n"));

  ASSERT_TRUE(emu->reset());
  struct tc {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"parse", "a.txt", "-o", "csv"}, "✖ --output: csv is a table of extracted fields, for extract only\n"},
      {{"extract", "a.txt", "-f", "vendor", "-o", "csv", "--out-dir", "out"},
       "✖ -o csv writes one table: use --save or standard output, not --out-dir\n"},
  };
  for (const auto& c : cases) {
    auto r = run(here(c.args));
    EXPECT_TRUE(r.exitedWith(1)) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  // A --save that cannot be written fails before the first upload.
  std::filesystem::create_directory(dir.path() / "taken");
  auto taken = run(here({"extract", "a.txt", "-f", "vendor", "-o", "csv", "--save", "taken"}));
  EXPECT_TRUE(taken.exitedWith(1));
  EXPECT_THAT(taken.err, HasSubstr("taken: is a directory"));
  EXPECT_TRUE(emu->requests().empty());
}

}  // namespace
