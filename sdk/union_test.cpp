/*
 * Tests the JSON probes and the union types built on them. jsonKind, jsonDiscriminator,
 * jsonHasKeys and the raw readers inspect a document without fully decoding it. The unions use
 * them to choose a member in one of two ways: by a discriminator key such as "type" or
 * "response_type", or by trying strict readings in order and ending with a lenient one. Whatever
 * no rule claims is kept as its exact text in Unknown and written back unchanged. Writing emits
 * the first set member in a fixed order.
 */
#include "zelvora/union.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zelvora/json.h"
#include "zelvora/types.h"

using namespace zelvora;

// Only the first non-white-space byte decides the kind. "f" counts as Boolean without the rest of
// "false", and a byte that starts no other kind, such as "x", is reported as Number.
TEST(UnionProbes, Kind) {
  struct tc {
    std::string in;
    JSONKind want;
  };
  for (const tc& c : {
           tc{"", JSONKind::None},
           tc{" \t\r\n", JSONKind::None},
           tc{" \"x\"", JSONKind::String},
           tc{"\n[1]", JSONKind::List},
           tc{"true", JSONKind::Boolean},
           tc{"f", JSONKind::Boolean},
           tc{"null", JSONKind::Null},
           tc{"\r{", JSONKind::Object},
           tc{"-1", JSONKind::Number},
           tc{"\v{", JSONKind::Number},  // only four white-space bytes are skipped
           tc{"x", JSONKind::Number},
       }) {
    EXPECT_EQ(jsonKind(c.in), c.want) << "input: " << c.in;
  }
}

TEST(UnionProbes, DiscriminatorAndKeys) {
  // White space before and after the object does not stop the probe.
  EXPECT_EQ(jsonDiscriminator(R"( {"type": "url", "x": 1} )", "type"), "url");
  // With a repeated key the last value wins, so "b" is returned here.
  EXPECT_EQ(jsonDiscriminator(R"({"type":"a","type":"b"})", "type"), "b");
  EXPECT_EQ(jsonDiscriminator(R"({"t\u0079pe":"esc"})", "type"), "esc");
  // A value that is not a string yields the empty string, null included. So do a missing key, a
  // non-object and malformed text.
  EXPECT_EQ(jsonDiscriminator(R"({"type":1})", "type"), "");
  EXPECT_EQ(jsonDiscriminator(R"({"type":null})", "type"), "");
  EXPECT_EQ(jsonDiscriminator(R"({"other":"x"})", "type"), "");
  EXPECT_EQ(jsonDiscriminator(R"(["type"])", "type"), "");
  EXPECT_EQ(jsonDiscriminator(R"({"type":"x")", "type"), "");  // malformed

  // Only top-level keys count, so "c" inside "b" fails the second check. A key whose value is null
  // is still present.
  EXPECT_TRUE(jsonHasKeys(R"({"a":null,"b":{"c":1}})", {"a", "b"}));
  EXPECT_FALSE(jsonHasKeys(R"({"a":null,"b":{"c":1}})", {"a", "c"}));
  EXPECT_FALSE(jsonHasKeys(R"([1])", {"a"}));
  // A malformed object answers false rather than an error.
  EXPECT_FALSE(jsonHasKeys(R"({"a":})", {"a"}));

  // Values come back as raw slices of the input, trimmed of surrounding white space. A string
  // keeps its quotes and its undecoded escapes, as the "x\n" member shows.
  auto members = readRawObject(R"({"a" : [1, 2] ,"b":"x\n"})");
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].key, "a");
  EXPECT_EQ((*members)[0].value, "[1, 2]");
  EXPECT_EQ((*members)[1].value, R"("x\n")");
  // Each raw reader refuses the other container kind.
  EXPECT_FALSE(readRawObject("[]").has_value());
  auto elems = readRawList(R"([ {"a":1} , 2 ])");
  ASSERT_TRUE(elems.has_value());
  EXPECT_EQ(*elems, (std::vector<std::string_view>{R"({"a":1})", "2"}));
}

// The raw readers refuse what the full reader refuses, numbers out of a
// double's range included, with the same error.
TEST(UnionProbes, RawReadersRefuseNumbersTheReaderRefuses) {
  // One followed by fifty zeros, times 10^960, is 10^1010, far past a double's largest value of
  // about 1.8e308.
  const std::string huge = "1" + std::string(50, '0') + "e960";
  for (const std::string& in : {"[\t" + huge + "]", "{\"a\":[" + huge + "]}"}) {
    auto full = decodeJSON(in);
    ASSERT_FALSE(full.has_value()) << in;
    std::optional<std::string> refused;
    // The input's first byte picks the raw reader that matches its outer container.
    if (in[0] == '[') {
      if (auto r = readRawList(in); !r) refused = r.error().message();
    } else if (auto r = readRawObject(in); !r) {
      refused = r.error().message();
    }
    EXPECT_EQ(refused, full.error().message()) << in;
  }
  // Values at the edge of the range still pass. A 30-digit integer, too large for 64 bits, is
  // accepted because it lies within a double's range.
  EXPECT_TRUE(readRawList("[1e308, -1e308, 123456789012345678901234567890]").has_value());
}

TEST(UnionProbes, StrictUnmarshal) {
  // Text after the first complete value is ignored, so the trailing "[" does not fail the read.
  auto ok = strictUnmarshal<ParseUsageBreakdown>(R"({"parse_model":"R-1","tier":"Default"} trailing [)");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->ParseModel, "R-1");
  // An unknown key, a string where a number is declared, and a truncated object each fail.
  EXPECT_FALSE(strictUnmarshal<ParseUsageBreakdown>(R"({"parse_model":"R-1","extra":1})").has_value());
  EXPECT_FALSE(strictUnmarshal<ParseUsageBreakdown>(R"({"parse_pages":"3"})").has_value());
  EXPECT_FALSE(strictUnmarshal<ParseUsageBreakdown>(R"({"parse_model":)").has_value());
  // Strictness reaches nested records.
  EXPECT_FALSE(strictUnmarshal<SplitResult>(R"({"splits":[{"name":"a","pages":[1],"x":0}]})").has_value());
}

TEST(Unions, JobResultByResponseType) {
  // A kind nobody knows is kept whole and written back byte for byte, also
  // from inside the job record.
  const std::string unknown = "{\"response_type\": \"summarize\",\n  \"x\": [1, 2.50, 1e3, \"<&>\"] }";
  // The number spellings 2.50 and 1e3, the inner white space and the unescaped <&> all survive,
  // because the text is stored rather than decoded.
  auto u = JobResult::fromJSON(unknown);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->Unknown, unknown);
  EXPECT_EQ(u->toJSON(), unknown);
  // The enclosing record is rewritten compactly, dropping the spaces around "result", while the
  // union inside keeps its stored bytes.
  auto job = EnhancedAsyncJobResponse::fromJSON("{\"status\":\"Completed\",\"result\": " + unknown + " }");
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->toJSON(), "{\"status\":\"Completed\",\"result\":" + unknown + "}");

  // Names the first set member in a fixed order, then Unknown, then "empty" when nothing is set.
  auto which = [](const JobResult& r) -> std::string {
    if (r.ParseResponse) return "parse";
    if (r.ExtractResponse) return "extract";
    if (r.SplitResponse) return "split";
    if (r.EditResponse) return "edit";
    if (r.PipelineResponse) return "pipeline";
    if (r.V3ExtractResponse) return "v3_extract";
    if (r.ClassifyResponse) return "classify";
    if (r.ChartResponse) return "chart";
    if (!r.Unknown.empty()) return "unknown";
    return "empty";
  };
  // Each known response_type selects the member named after it, and the other keys such as job_id
  // fill that member.
  for (std::string t : {"parse", "extract", "split", "edit", "pipeline", "v3_extract", "classify", "chart"}) {
    auto r = JobResult::fromJSON(R"({"response_type":")" + t + R"(","job_id":"j"})");
    ASSERT_TRUE(r.has_value()) << t << ": " << r.error().message();
    EXPECT_EQ(which(*r), t);
  }
  // A missing or non-string discriminator, a list, a bare string and a number are all kept raw and
  // written back exactly as given.
  for (std::string in : {R"({"job_id":"j"})", R"({"response_type":7})", R"([{"response_type":"parse"}])", "\"parse\"", "12"}) {
    auto r = JobResult::fromJSON(in);
    ASSERT_TRUE(r.has_value()) << in;
    EXPECT_EQ(which(*r), "unknown") << in;
    EXPECT_EQ(r->toJSON(), in);
  }
  // JSON null sets no member. An empty union writes null without the input's surrounding spaces.
  auto null = JobResult::fromJSON(" null ");
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(which(*null), "empty");
  EXPECT_EQ(null->toJSON(), "null");

  // A chosen member that cannot be read fails the union and the record
  // around it, with the member's own error.
  auto bad = EnhancedAsyncJobResponse::fromJSON(R"({"result":{"response_type":"parse","job_id":5}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "cannot read JSON number into field ParseResponse.job_id of type string");
}

TEST(Unions, ParseResultByType) {
  // The "type" value picks the member: "full" fills FullResult and "url" fills UrlResult.
  auto full = ParseResult::fromJSON(R"({"type":"full","chunks":[{"content":"c"}]})");
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(full->FullResult.has_value());
  EXPECT_EQ(full->FullResult->Chunks.at(0).Content, "c");
  auto url = ParseResult::fromJSON(R"({"type":"url","url":"https://r","result_id":"r1"})");
  ASSERT_TRUE(url.has_value() && url->UrlResult.has_value());
  EXPECT_EQ(url->UrlResult->URL, "https://r");
  // Without "type" the object is kept raw, even when it looks like a full result.
  auto untyped = ParseResult::fromJSON(R"({"chunks":[]})");
  ASSERT_TRUE(untyped.has_value());
  EXPECT_FALSE(untyped->FullResult.has_value());
  EXPECT_EQ(untyped->Unknown, R"({"chunks":[]})");
}

TEST(Unions, ClassifyResultByTypeWithDefault) {
  // Without a "type" key the object is read as a category result, and writing emits only its set
  // key.
  auto cat = ClassifyResponseResult::fromJSON(R"({"category": "invoice"})");
  ASSERT_TRUE(cat.has_value() && cat->ClassifyResponseCategory.has_value());
  EXPECT_EQ(cat->ClassifyResponseCategory->Category, "invoice");
  EXPECT_EQ(cat->toJSON(), R"({"category":"invoice"})");
  auto url = ClassifyResponseResult::fromJSON(R"({"type": "url", "url": "u"})");
  ASSERT_TRUE(url.has_value() && url->UrlResult.has_value());
  // A missing result_id is written as an empty string and the type as "url", so the written text
  // can hold more than was read.
  EXPECT_EQ(url->toJSON(), R"({"type":"url","url":"u","result_id":""})");
  // An unknown "type" that is present does not fall back to the category default; the object is
  // kept raw instead.
  auto other = ClassifyResponseResult::fromJSON(R"({"type": "inline", "category": "x"})");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->Unknown, R"({"type": "inline", "category": "x"})");
  auto list = ClassifyResponseResult::fromJSON(R"(["a"])");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->Unknown, R"(["a"])");
}

TEST(Unions, SplitResultTrials) {
  // A null section mapping still counts as present.
  auto plain = SplitResponseResult::fromJSON(R"({"section_mapping":null,"splits":[{"name":"a","pages":[1,2]}]})");
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  ASSERT_TRUE(plain->SplitResult.has_value());
  EXPECT_EQ(plain->SplitResult->Splits.at(0).Pages, (List<std::int64_t>{1, 2}));
  // The null section_mapping is read but not written back, so the key disappears from the output.
  EXPECT_EQ(plain->toJSON(), R"({"splits":[{"name":"a","pages":[1,2]}]})");

  // Page entries that are objects fit only the deep reading, which keeps evidence for each page.
  auto deep = SplitResponseResult::fromJSON(
      R"({"splits":[{"name":"a","pages":[{"page_number":1,"evidence":"e","confidence":"high"}]}]})");
  ASSERT_TRUE(deep.has_value()) << deep.error().message();
  ASSERT_TRUE(deep->DeepSplitResult.has_value());
  EXPECT_EQ(deep->DeepSplitResult->Splits.at(0).Pages.at(0).Evidence, "e");

  // Page numbers without a section mapping fit neither trial, and the
  // lenient deep reading then fails, failing the reply around it.
  auto reply = SplitResponse::fromJSON(R"({"result":{"splits":[{"name":"a","pages":[1,2]}]}})");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(),
            "cannot read JSON number into field DeepSplit.splits.pages of type DeepSplitPageEvidence");

  // An unknown key fails the strict trials; the lenient deep reading keeps the rest.
  auto lenient = SplitResponseResult::fromJSON(R"({"splits":[{"name":"n","pages":[]}],"note":"x"})");
  ASSERT_TRUE(lenient.has_value());
  ASSERT_TRUE(lenient->DeepSplitResult.has_value());
  // The unknown "note" key is dropped on writing.
  EXPECT_EQ(lenient->toJSON(), R"({"splits":[{"name":"n","pages":[]}]})");

  // A "type" key takes precedence over the trials. "url" is read as a URL result despite the
  // splits key, and an unknown type is kept raw.
  auto url = SplitResponseResult::fromJSON(R"({"type":"url","url":"u","splits":[]})");
  ASSERT_TRUE(url.has_value() && url->UrlResult.has_value());
  auto other = SplitResponseResult::fromJSON(R"({"type":"mystery","splits":[]})");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->Unknown, R"({"type":"mystery","splits":[]})");
}

TEST(Unions, UsageBreakdownTrials) {
  // Writing keeps the key order parse_model, tier, parse_pages.
  auto parse = ParseUsageUsageBreakdown::fromJSON(R"({"parse_model": "R-1", "tier": "Default", "parse_pages": 3})");
  ASSERT_TRUE(parse.has_value() && parse->ParseUsageBreakdown.has_value());
  EXPECT_EQ(parse->ParseUsageBreakdown->ParsePages, 3);
  EXPECT_EQ(parse->toJSON(), R"({"parse_model":"R-1","tier":"Default","parse_pages":3})");

  // An extra key fails every strict trial: an empty edit breakdown remains.
  auto extra = ParseUsageUsageBreakdown::fromJSON(R"({"parse_model":"R-1","tier":"Default","parse_pages":3,"x":1})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_FALSE(extra->ParseUsageBreakdown.has_value());
  ASSERT_TRUE(extra->EditUsageBreakdown.has_value());
  EXPECT_EQ(*extra->EditUsageBreakdown, EditUsageBreakdown{});
  // The lenient edit reading ignores every key here, so the default breakdown writes only its
  // edit_model, as an empty string.
  EXPECT_EQ(extra->toJSON(), R"({"edit_model":""})");

  // Split and edit breakdowns are recognised by their own keys through the same trials.
  auto split = ParseUsageUsageBreakdown::fromJSON(R"({"split_model":"Deep Split","split_pages":2})");
  ASSERT_TRUE(split.has_value() && split->SplitUsageBreakdown.has_value());
  auto edit = ParseUsageUsageBreakdown::fromJSON(R"({"edit_model":"Prefill","prefill_pages":1})");
  ASSERT_TRUE(edit.has_value() && edit->EditUsageBreakdown.has_value());
  EXPECT_EQ(edit->EditUsageBreakdown->PrefillPages, 1);
  // Missing required keys: parse_model without tier is not a parse breakdown.
  auto partial = ParseUsageUsageBreakdown::fromJSON(R"({"parse_model":"R-1"})");
  ASSERT_TRUE(partial.has_value());
  // Lacking tier, the parse trial fails, and the lenient edit reading takes the object.
  EXPECT_TRUE(partial->EditUsageBreakdown.has_value());
  // The lenient last reading can still fail on a wrong type.
  auto bad = ParseUsageUsageBreakdown::fromJSON(R"({"edit_pages":"2"})");
  ASSERT_FALSE(bad.has_value());
  // A non-object is never tried and lands in Unknown.
  auto text = ParseUsageUsageBreakdown::fromJSON(R"("R-1")");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->Unknown, R"("R-1")");
}

TEST(Unions, ListMembers) {
  // In a list each element is read as a ParseResponse, even one without response_type.
  auto two = PipelineResultParse::fromJSON(
      R"([{"response_type":"parse","job_id":"a"},{"job_id":"b"}])");
  ASSERT_TRUE(two.has_value()) << two.error().message();
  ASSERT_EQ(two->ParseResponseArray.size(), 2u);
  EXPECT_EQ(two->ParseResponseArray[1].JobID, "b");
  // Writing fills each element's unset fields with defaults: the response_type, zero duration,
  // zero pages and a null result.
  EXPECT_EQ(two->toJSON(), R"([{"response_type":"parse","job_id":"a","duration":0,"usage":{"num_pages":0},)"
                           R"("result":null},{"response_type":"parse","job_id":"b","duration":0,)"
                           R"("usage":{"num_pages":0},"result":null}])");
  // A single object selects the single ParseResponse member.
  auto one = PipelineResultParse::fromJSON(R"({"job_id":"c"})");
  ASSERT_TRUE(one.has_value() && one->ParseResponse.has_value());

  // A string lands in Unknown; [] is an empty but set list, written as [].
  auto str = ExtractResponseResult::fromJSON(R"("text")");
  ASSERT_TRUE(str.has_value());
  EXPECT_EQ(str->Unknown, R"("text")");
  auto empty = ExtractResponseResult::fromJSON("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->AnyArray.empty());
  EXPECT_FALSE(empty->AnyArray.isNull());
  EXPECT_EQ(empty->toJSON(), "[]");
  // An object without "type" is read as a URL result here, and the type is filled in when it is
  // written.
  auto obj = ExtractResponseResult::fromJSON(R"({"url":"u"})");
  ASSERT_TRUE(obj.has_value() && obj->UrlResult.has_value());
  EXPECT_EQ(obj->toJSON(), R"({"type":"url","url":"u","result_id":""})");

  // Each list element carries a split name, a page range and a nested JobResult chosen by its own
  // response_type.
  auto extract = PipelineResultExtract::fromJSON(
      R"([{"split_name":"s","page_range":[1,3],"result":{"response_type":"v3_extract","result":{"a":1}}}])");
  ASSERT_TRUE(extract.has_value()) << extract.error().message();
  ASSERT_EQ(extract->ExtractSplitResponseArray.size(), 1u);
  EXPECT_TRUE(extract->ExtractSplitResponseArray[0].Result.V3ExtractResponse.has_value());
  auto v3 = PipelineResultExtract::fromJSON(R"({"response_type":"v3_extract"})");
  ASSERT_TRUE(v3.has_value() && v3->V3ExtractResponse.has_value());
  // Here "split" is not accepted and the object is kept raw, although the same value selects a
  // member in JobResult.
  auto odd = PipelineResultExtract::fromJSON(R"({"response_type":"split"})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->Unknown, R"({"response_type":"split"})");
}

TEST(Unions, WritingPrefersTheFirstSetMember) {
  // A default union has nothing set and writes null.
  ParseResult r;
  EXPECT_EQ(r.toJSON(), "null");
  r.Unknown = R"({"raw": true})";
  EXPECT_EQ(r.toJSON(), R"({"raw": true})");
  // The empty Type is written as "url": the written kind comes from which member is set, not from
  // this field.
  r.UrlResult = UrlResult{.Type = "", .URL = "u", .ResultID = "i"};
  EXPECT_EQ(r.toJSON(), R"({"type":"url","url":"u","result_id":"i"})");
  // FullResult now outranks UrlResult, and its unset chunks are written as null.
  r.FullResult = FullResult{};
  EXPECT_EQ(r.toJSON(), R"({"type":"full","chunks":null})");
}

TEST(Unions, FullParseReplyRoundTrip) {
  // The input is already in the writer's own key order and number forms. A byte-for-byte round
  // trip therefore checks both reading and writing of every nested record.
  const std::string in = R"({"response_type":"parse","job_id":"j","duration":2.5,"usage":{"num_pages":1,)"
                         R"("credits":1,"usage_breakdown":{"parse_model":"R-1","tier":"Batch"}},)"
                         R"("result":{"type":"full","chunks":[{"content":"# T","embed":"T","blocks":[{"type":"Title",)"
                         R"("bbox":{"left":0.1,"top":0.2,"width":0.3,"height":0.4,"page":1},"content":"T",)"
                         R"("granular_confidence":{"parse_confidence":0.99}}]}],"ocr":{"words":[{"text":"T",)"
                         R"("bbox":{"left":0,"top":0,"width":1,"height":1,"page":1},"confidence":0.9,"rotation":0}],)"
                         R"("lines":[]}},"document_properties":{"title":"Doc","created_at":"D:2024"}})";
  auto r = ParseResponse::fromJSON(in);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->toJSON(), in);
  // The usage breakdown inside the reply is chosen by the strict parse trial, tier included.
  ASSERT_TRUE(r->Usage.UsageBreakdown && r->Usage.UsageBreakdown->ParseUsageBreakdown);
  EXPECT_EQ(r->Usage.UsageBreakdown->ParseUsageBreakdown->Tier, "Batch");
}
