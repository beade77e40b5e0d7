#include "processing.h"

#include <gtest/gtest.h>

#include "pdf.h"

namespace zelvora::emulator {
namespace {

using nlohmann::json;

Document pdfDoc(std::vector<std::string> pages) {
  auto doc = loadDocument("invoice.pdf", "pdf", writePdf(pages, "Invoice"));
  EXPECT_TRUE(doc.has_value());
  return *doc;
}

Document textDoc(std::string name, std::string text) {
  auto doc = loadDocument(name, "", text);
  EXPECT_TRUE(doc.has_value());
  return *doc;
}

TEST(Parse, PdfGivesOneChunkPerPageWithItsRealText) {
  Document doc = pdfDoc({"# Invoice\nVendor: Acme Corp\nTotal: 1234.50", "Terms\nPay within 30 days", "Notes page"});
  auto out = runParse(doc, json::object(), {"job1", "http://x/studio/job/job1"});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  const json& r = out->response;
  EXPECT_EQ(r["response_type"], "parse");
  EXPECT_EQ(r["job_id"], "job1");
  EXPECT_EQ(r["usage"]["num_pages"], 3);
  EXPECT_EQ(r["usage"]["credits"], 3.0);
  EXPECT_EQ(r["document_properties"]["title"], "Invoice");
  const json& chunks = r["result"]["chunks"];
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0]["content"], "# Invoice\n\nVendor: Acme Corp\n\nTotal: 1234.50");
  EXPECT_EQ(chunks[1]["content"], "Terms Pay within 30 days");
  EXPECT_EQ(chunks[0]["blocks"][1]["type"], "Key Value");
  EXPECT_EQ(chunks[2]["blocks"][0]["bbox"]["page"], 3);
}

TEST(Parse, OptionsChangeChunksPagesAndTables) {
  Document md = textDoc("r.md", "# A\ntext a\n## B\n| h | i |\n|---|---|\n| 1 | 2 |\n\fsecond page");
  struct Case {
    json body;
    std::vector<std::string> contents;
  } cases[] = {
      {json::parse(R"({"retrieval":{"chunking":{"chunk_mode":"disabled"}}})"),
       {"# A\n\ntext a\n\n## B\n\n| h | i |\n| --- | --- |\n| 1 | 2 |\n\nsecond page"}},
      {json::parse(R"({"retrieval":{"chunking":{"chunk_mode":"section"}},"formatting":{"table_output_format":"html"}})"),
       {"# A\n\ntext a", "## B\n\n<table><tr><th>h</th><th>i</th></tr><tr><td>1</td><td>2</td></tr></table>\n\nsecond page"}},
      {json::parse(R"({"settings":{"page_range":[2]},"formatting":{"add_page_markers":true}})"),
       {"<!-- page 2 -->\n\nsecond page"}},
  };
  for (const auto& c : cases) {
    auto out = runParse(md, c.body, {"", ""});
    ASSERT_TRUE(out.has_value());
    std::vector<std::string> got;
    for (const auto& ch : out->response["result"]["chunks"]) got.push_back(ch["content"]);
    EXPECT_EQ(got, c.contents) << c.body.dump();
  }
  auto none = runParse(md, json::parse(R"({"settings":{"page_range":{"start":5}}})"), {"", ""});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(errorName(none.error().as<ServiceError>()->code), "INVALID_REQUEST");
}

TEST(Extract, SchemaIsFilledFromNameValueLinesTypedBySchema) {
  json schema = json::parse(R"({
    "type": "object",
    "properties": {
      "vendor": {"type": "string"},
      "invoice_number": {"type": "string"},
      "total": {"type": "number"},
      "items_count": {"type": ["integer", "null"]},
      "paid": {"type": "boolean"},
      "currency": {"type": "string", "enum": ["USD", "EUR"]},
      "tags": {"type": "array", "items": {"type": "string"}},
      "address": {"type": "object", "properties": {"city": {"type": "string"}}},
      "lines": {"type": "array", "items": {"type": "object", "properties": {
          "item": {"type": "string"}, "amount": {"type": "number"}}}},
      "missing": {"type": "string"}
    }})");
  std::string text =
      "Vendor Name: Acme Corp\nInvoice Number: INV-001\nTotal: $1,234.50\nItems Count: 3\nPaid: yes\n"
      "Currency: eur\nTags: urgent, q3\nCity: Springfield\nItem: bolts\nAmount: 10\nItem: nuts\nAmount: 2.5\n";
  json v = fillSchema(schema, text);
  EXPECT_EQ(v["vendor"], "Acme Corp");
  EXPECT_EQ(v["invoice_number"], "INV-001");
  EXPECT_EQ(v["total"], 1234.5);
  EXPECT_EQ(v["items_count"], 3);
  EXPECT_EQ(v["paid"], true);
  EXPECT_EQ(v["currency"], "EUR");
  EXPECT_EQ(v["tags"], json::parse(R"(["urgent","q3"])"));
  EXPECT_EQ(v["address"]["city"], "Springfield");
  EXPECT_EQ(v["lines"], json::parse(R"([{"item":"bolts","amount":10},{"item":"nuts","amount":2.5}])"));
  EXPECT_TRUE(v["missing"].is_null());
}

TEST(Extract, ResponseCarriesCitationsUsageAndRefusesBadSchemas) {
  Document doc = pdfDoc({"Vendor: Acme Corp", "Total: 99"});
  json body = json::parse(R"({"instructions":{"schema":{"type":"object","properties":{
      "vendor":{"type":"string"},"total":{"type":"number"}}}},
      "settings":{"citations":{"enabled":true,"include_text":true}}})");
  auto out = runExtract(doc, body, {"j", ""});
  ASSERT_TRUE(out.has_value());
  const json& r = out->response;
  EXPECT_EQ(r["result"], json::parse(R"([{"total":99,"vendor":"Acme Corp"}])"));
  EXPECT_EQ(r["confidence"], "high");
  EXPECT_EQ(r["citations"][0]["total"][0]["page"], 2);
  EXPECT_EQ(r["citations"][0]["vendor"][0]["text"], "Vendor: Acme Corp");
  EXPECT_EQ(r["usage"]["num_fields"], 2);
  auto bad = runExtract(doc, json::parse(R"({"instructions":{"schema":{"type":"string"}}})"), {"", ""});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(errorName(bad.error().as<ServiceError>()->code), "INVALID_SCHEMA");
}

TEST(Split, PagesGoToTheCategoryTheirWordsMatch) {
  Document doc = pdfDoc({"Invoice\nInvoice Number: A1\nAmount due", "Invoice continued\nInvoice Number: A2",
                         "W-2 Wage and Tax Statement\nEmployer wages", "Random unrelated words"});
  json body = json::parse(R"({"split_description":[
      {"name":"invoice","description":"a bill with amount due","partition_key":"invoice number"},
      {"name":"w2","description":"wage and tax statement","identifiers":["W-2"]}]})");
  auto out = runSplit(doc, body, {"j", ""});
  ASSERT_TRUE(out.has_value());
  const json& res = out->response["result"];
  ASSERT_EQ(res["splits"].size(), 3u);
  EXPECT_EQ(res["splits"][0]["name"], "invoice");
  EXPECT_EQ(res["splits"][0]["pages"], json::parse("[1,2]"));
  EXPECT_EQ(res["splits"][0]["partitions"][0], json::parse(R"({"name":"A1","pages":[1],"conf":"high"})"));
  EXPECT_EQ(res["splits"][1]["name"], "w2");
  EXPECT_EQ(res["splits"][2]["name"], "other");
  EXPECT_EQ(res["section_mapping"]["invoice"], json::parse("[1,2]"));

  body["settings"] = {{"deep_split", true}, {"unmatched", "drop"}};
  auto deep = runSplit(doc, body, {"j", ""});
  ASSERT_TRUE(deep.has_value());
  const json& d = deep->response["result"];
  EXPECT_FALSE(d.contains("section_mapping"));
  ASSERT_EQ(d["splits"].size(), 2u);
  EXPECT_EQ(d["splits"][1]["pages"][0]["page_number"], 3);
  EXPECT_EQ(d["splits"][1]["pages"][0]["confidence"], "high");
}

TEST(Classify, PicksTheCategoryWhoseCriteriaMatchMost) {
  Document doc = textDoc("a.txt", "INVOICE\n\nItemized charges for services.\nTotal due: 40 USD");
  json body = json::parse(R"({"classification_schema":[
      {"category":"receipt","criteria":["payment received","thank you"]},
      {"category":"invoice","criteria":["itemized charges","total due"]}]})");
  auto out = runClassify(doc, body, {"j", ""});
  ASSERT_TRUE(out.has_value());
  const json& r = out->response;
  EXPECT_EQ(r["result"]["category"], "invoice");
  EXPECT_EQ(r["response_confidence"]["confidence"], "high");
  EXPECT_EQ(r["response_confidence"]["categories"][1]["criteria_confidence"][0]["confidence"], "high");
  EXPECT_EQ(r["usage"]["num_categories"], 2);
}

TEST(Edit, InstructionsAndFormValuesChangeTheCopy) {
  Document doc = pdfDoc({"# Invoice\nVendor: Acme Corp\nTotal: 1234.50\nStatus: draft"});
  json body = {{"edit_instructions", "Set Total to 99.00; replace \"draft\" with \"final\"\nadd Approved by: Kim"}};
  auto out = runEdit(doc, body, {"j", ""});
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_EQ(out->editedName, "invoice-edited.pdf");
  auto copy = readPdf(out->editedBytes);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->pages[0].text, "Invoice\nVendor: Acme Corp\nTotal: 99.00\nStatus: final\nApproved by: Kim");
  EXPECT_GT(copy->pages[0].lines[0].height, copy->pages[0].lines[1].height);  // heading kept
  ASSERT_TRUE(out->response.contains("form_schema"));
  EXPECT_EQ(out->response["form_schema"][1]["value"], "99.00");

  Document md = textDoc("form.md", "Name: \nName: _\nCity: Paris");
  json fill = json::parse(R"({"edit_instructions":"fill the form","form_schema":[
      {"bbox":{"left":0,"top":0,"width":1,"height":1,"page":1},"description":"City","type":"text","value":"Lyon"}]})");
  auto filled = runEdit(md, fill, {"j", ""});
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->editedBytes, "Name: \nName: _\nCity: Lyon\n");
  EXPECT_EQ(filled->response["usage"]["usage_breakdown"]["edit_model"], "Prefill");
  EXPECT_EQ(filled->response["form_schema"][0]["fill"], true);
}

}  // namespace
}  // namespace zelvora::emulator
