/*
 * Tests for reading SDK records from JSON and writing them back: key order, which fields are left
 * out or written as null, fixed constants, exact numbers, escaping, error messages, lenient
 * handling of nulls and unknown keys, list forms, the nesting limit, and the parse-reply reader
 * that returns chunks as raw text. Most cases go through expectRewrite, which reads the input,
 * compares the written text with the expected text, then reads that written text again and checks
 * that it writes the same way. This shows the written form is stable, not just correct once.
 */
#include "zelvora/types.h"

#include <gtest/gtest.h>

#include <string>

#include "zelvora/json.h"

using namespace zelvora;

namespace {

// Reads in as T and writes it back; the written text must equal want.
template <class T>
void expectRewrite(std::string_view in, std::string_view want) {
  // fromJSON returns an expected-style result, and the ASSERT returns from this helper on failure,
  // so r is never dereferenced when it is empty.
  auto r = T::fromJSON(in);
  ASSERT_TRUE(r.has_value()) << in << "\n  error: " << r.error().message();
  EXPECT_EQ(r->toJSON(), want) << "input: " << in;
  // What was written reads back to the same record.
  auto again = T::fromJSON(r->toJSON());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->toJSON(), want);
}

}  // namespace

TEST(Records, WriteInDeclaredOrderWithTheirMarks) {
  struct tc {
    const char* name;
    std::string in, want;
  };
  // ParseChunk: blocks null when missing, [] when read empty; optional
  // fields left out when unset, always-written text fields written empty.
  for (const tc& c : {
           // A chunk with no "blocks" key writes blocks as null, while content and embed are
           // always written, even when empty.
           tc{"chunk missing blocks", R"({"content":"x"})", R"({"content":"x","embed":"","blocks":null})"},
           tc{"chunk empty blocks", R"({"blocks":[],"embed":"e","content":"c"})",
              R"({"content":"c","embed":"e","blocks":[]})"},
           tc{"chunk null blocks and null text", R"({"blocks":null,"content":null,"enriched":null})",
              R"({"content":"","embed":"","blocks":null})"},
           tc{"chunk optional fields set", R"({"enrichment_success":false,"enriched":"","content":"a","embed":"b"})",
              R"({"content":"a","embed":"b","enriched":"","enrichment_success":false,"blocks":null})"},
       }) {
    // Labels any failure inside this iteration with the case name.
    SCOPED_TRACE(c.name);
    expectRewrite<ParseChunk>(c.in, c.want);
  }

  // ParseBlock: omitempty lists and objects, object keys in byte order.
  expectRewrite<ParseBlock>(
      R"({"extra":{"b":1,"a":{"z":true,"y":null}},"chart_data":[],"merged_tables":[],"type":"Text",)"
      R"("bbox":{"page":2,"left":0.5,"top":1,"width":2.25,"height":1e-7},"content":"hi"})",
      R"({"type":"Text","bbox":{"left":0.5,"top":1,"width":2.25,"height":1e-7,"page":2},"content":"hi",)"
      R"("extra":{"a":{"y":null,"z":true},"b":1}})");
  // An empty extra object is left out and a non-empty chart_data is kept. The missing type, bbox
  // and content are written with zero values, and confidence goes last because output follows
  // declared order, not input order.
  expectRewrite<ParseBlock>(R"({"chart_data":["a"],"extra":{},"confidence":"high"})",
                            R"({"type":"","bbox":{"left":0,"top":0,"width":0,"height":0,"page":0},"content":"",)"
                            R"("chart_data":["a"],"confidence":"high"})");

  // Always-written constants, whatever was read.
  expectRewrite<ChartUsage>(R"({"num_charts":3,"credits":1.5})", R"({"num_charts":1,"credits":1.5})");
  // num_charts is written as 1 even for an empty object. credits stays unset and is left out.
  expectRewrite<ChartUsage>(R"({})", R"({"num_charts":1})");
  expectRewrite<UrlResult>(R"({"type":"link","url":"https://x/y?a=1&b=2"})",
                           R"({"type":"url","url":"https://x/y?a=1\u0026b=2","result_id":""})");
  // response_type becomes "parse", duration 1.0 is written as 1, the empty credit_breakdown and
  // the null studio_link are left out, and the keys of page_billing_breakdown are sorted while its
  // empty list is kept.
  expectRewrite<ParseResponse>(
      R"({"response_type":"weird","job_id":"j1","duration":1.0,"usage":{"num_pages":3,"credits":2,)"
      R"("credit_breakdown":{},"page_billing_breakdown":{"b":["x"],"a":[]}},)"
      R"("result":{"type":"url","url":"u","result_id":"r"},"studio_link":null})",
      R"({"response_type":"parse","job_id":"j1","duration":1,"usage":{"num_pages":3,"credits":2,)"
      R"("page_billing_breakdown":{"a":[],"b":["x"]}},"result":{"type":"url","url":"u","result_id":"r"}})");
  // A union field that is missing is written as null.
  expectRewrite<ParseResponse>(R"({"job_id":"j"})",
                               R"({"response_type":"parse","job_id":"j","duration":0,"usage":{"num_pages":0},)"
                               R"("result":null})");
  // An explicitly empty chunks list stays [] rather than null; the null custom is left out.
  expectRewrite<FullResult>(R"({"chunks":[],"custom":null})", R"({"type":"full","chunks":[]})");
  // Missing chunks are written as null, and so is the missing ocr.lines inside the ocr object that
  // was present.
  expectRewrite<FullResult>(R"({"custom":{"k":[1,"2"]},"ocr":{"words":[]}})",
                            R"({"type":"full","chunks":null,"ocr":{"words":[],"lines":null},"custom":{"k":[1,"2"]}})");
  // Keys inside the free-form result are sorted, the empty confidence is left out, and num_fields
  // is always written, here as 0.
  expectRewrite<V3ExtractResponse>(R"({"result":[1,{"b":2,"a":1}],"confidence":"","usage":{"num_pages":1}})",
                                   R"({"response_type":"v3_extract","usage":{"num_pages":1,"num_fields":0},)"
                                   R"("result":[1,{"a":1,"b":2}]})");
  // The nested chart result writes its always-written fields with zero values around the one field
  // that was read.
  expectRewrite<ChartResponse>(R"({"result":{"verified":true}})",
                               R"({"response_type":"chart","job_id":"","result":{"chart_data":null,"summary":"",)"
                               R"("reconstruction_url":"","verified":true}})");
}

TEST(Records, KeepNumbersAndTextExact) {
  // Integers beyond 2^53 stay exact, in integer fields and in any values.
  expectRewrite<BoundingBox>(R"({"page":9007199254740993,"original_page":-9223372036854775808})",
                             R"({"left":0,"top":0,"width":0,"height":0,"page":9007199254740993,)"
                             R"("original_page":-9223372036854775808})");
  // A null created_at reads as the zero time. In the free-form source, 12345678901234567890 (above
  // 2^63 but within uint64) stays exact, 1.50 becomes 1.5, 1E2 becomes 100, -0.0 keeps its sign as
  // -0, and keys come out sorted.
  expectRewrite<SingleJob>(
      R"({"job_id":"a","created_at":null,"source":{"n":12345678901234567890,"f":1.50,"e":1E2,"t":-0.0}})",
      R"({"job_id":"a","status":"","type":"","raw_config":"","created_at":"0001-01-01T00:00:00Z",)"
      R"("source":{"e":100,"f":1.5,"n":12345678901234567890,"t":-0}})");
  // Tiny numbers read as zero; shortest forms are written.
  expectRewrite<GranularConfidence>(R"({"extract_confidence":1e-400,"parse_confidence":0.1})",
                                    R"({"extract_confidence":0,"parse_confidence":0.1})");
  // Large magnitudes use exponent form with an explicit sign (1e21 becomes 1e+21), while
  // 123456789.125 is written in full because it is exact.
  expectRewrite<GranularConfidence>(R"({"extract_confidence":1e21,"parse_confidence":123456789.125})",
                                    R"({"extract_confidence":1e+21,"parse_confidence":123456789.125})");
}

TEST(Records, ReadingFailsOnWrongTypes) {
  struct tc {
    const char* name;
    std::string in;
    std::string want;
  };
  for (const tc& c : {
           // Messages name the innermost record type followed by the field path. Integer fields
           // reject fractions, exponents and anything above 9223372036854775807.
           tc{"fraction in integer", R"({"bbox":{"page":2.5}})",
              "cannot read JSON number 2.5 into field BoundingBox.bbox.page of type int64"},
           tc{"exponent in integer", R"({"bbox":{"page":1e3}})",
              "cannot read JSON number 1e3 into field BoundingBox.bbox.page of type int64"},
           tc{"integer overflow", R"({"bbox":{"page":9223372036854775808}})",
              "cannot read JSON number 9223372036854775808 into field BoundingBox.bbox.page of type int64"},
           tc{"text where number", R"({"bbox":{"left":"1"}})",
              "cannot read JSON string into field BoundingBox.bbox.left of type float64"},
           tc{"number where text", R"({"content":5})",
              "cannot read JSON number into field ParseBlock.content of type string"},
           tc{"object where list", R"({"chart_data":{}})",
              "cannot read JSON object into field ParseBlock.chart_data of type list of string"},
           tc{"list where record", R"({"bbox":[]})",
              "cannot read JSON array into field ParseBlock.bbox of type BoundingBox"},
           tc{"bool where text in list", R"({"chart_data":["a",true]})",
              "cannot read JSON bool into field ParseBlock.chart_data of type string"},
           tc{"number overflow in any value", R"({"extra":{"a":[1e999]}})",
              "cannot read JSON number 1e999 into field ParseBlock.extra of type float64"},
           tc{"top level list", R"([1])", "cannot read JSON array into a value of type ParseBlock"},
           tc{"malformed", R"({"content":"x",})",
              "invalid character '}' looking for beginning of object key string"},
           tc{"truncated", R"({"content":"x")", "unexpected end of JSON input"},
           tc{"trailing bytes", R"({} {})", "invalid character '{' after top-level value"},
           tc{"empty", "", "unexpected end of JSON input"},
       }) {
    SCOPED_TRACE(c.name);
    // Each case is read as a ParseBlock, so the top-level list case reports that type rather than
    // a field.
    auto r = ParseBlock::fromJSON(c.in);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.want);
  }
  // A failing field deep inside a response fails the whole response.
  auto r = ParseResponse::fromJSON(
      R"({"result":{"type":"full","chunks":[{"blocks":[{"bbox":{"page":2.5}}]}]}})");
  ASSERT_FALSE(r.has_value());
  // The path omits "result" because a union member is read with a fresh context (see union.cpp),
  // so the path starts again at the FullResult fields.
  EXPECT_EQ(r.error().message(),
            "cannot read JSON number 2.5 into field BoundingBox.chunks.blocks.bbox.page of type int64");
}

TEST(Records, ReadNullsAndUnknownKeysLeniently) {
  // Null values leave optional fields unset, and the unknown key with its nested value is skipped
  // without error.
  auto r = EnhancedAsyncJobResponse::fromJSON(
      R"({"status":"Completed","progress":null,"reason":"","unknown":{"deep":[1,2]},"num_pages":null,)"
      R"("source":null,"created_at":null,"result":null,"error":null})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Status, "Completed");
  EXPECT_FALSE(r->Progress.has_value());
  // An explicit empty string counts as set, unlike null.
  EXPECT_EQ(r->Reason, std::optional<std::string>(""));
  EXPECT_FALSE(r->NumPages.has_value());
  EXPECT_FALSE(r->CreatedAt.has_value());
  EXPECT_FALSE(r->Result.has_value());
  // Source is a free-form value, so null is stored as a JSON null rather than as an absent
  // optional.
  EXPECT_TRUE(r->Source.is_null());
  // Only the fields holding values are written; the free-form null Source is left out as well.
  EXPECT_EQ(r->toJSON(), R"({"status":"Completed","reason":""})");
}

TEST(Records, JobRecordRoundTrip) {
  const std::string in =
      R"({"status":"Failed","progress":0.5,"reason":"boom","error":{"message":"m","job_id":"j","code":7,)"
      R"("name":"RATE_LIMIT"},"type":"Parse","num_pages":2,"total_pages":4,"source":"s3://b/k",)"
      R"("duration":1.25,"created_at":"2024-03-07T14:05:00.123456","raw_config":"{}","bucket":{"x":1}})";
  auto r = EnhancedAsyncJobResponse::fromJSON(in);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->Error.has_value());
  EXPECT_EQ(r->Error->Code, 7);
  EXPECT_EQ(r->Error->Name, "RATE_LIMIT");
  // Error keys follow declared order (code and name first), and a created_at with no zone gains a
  // trailing Z while keeping its microseconds.
  EXPECT_EQ(r->toJSON(),
            R"({"status":"Failed","progress":0.5,"reason":"boom","error":{"code":7,"name":"RATE_LIMIT",)"
            R"("message":"m","job_id":"j"},"type":"Parse","num_pages":2,"total_pages":4,"source":"s3://b/k",)"
            R"("duration":1.25,"created_at":"2024-03-07T14:05:00.123456Z","raw_config":"{}","bucket":{"x":1}})");
}

TEST(Records, JobListRoundTrip) {
  // An empty created_at reads as the zero time and is written in full.
  expectRewrite<JobsResponse>(
      R"({"jobs":[{"job_id":"a","status":"InProgress","type":"Split","raw_config":"","created_at":"",)"
      R"("num_pages":1,"duration":12.34}]})",
      R"({"jobs":[{"job_id":"a","status":"InProgress","type":"Split","raw_config":"",)"
      R"("created_at":"0001-01-01T00:00:00Z","num_pages":1,"duration":12.34}]})");
  // A missing jobs list is written as null.
  expectRewrite<JobsResponse>(R"({"next_cursor":"c2"})", R"({"jobs":null,"next_cursor":"c2"})");
  // A null next_cursor is left out, while the explicitly empty jobs list stays [].
  expectRewrite<JobsResponse>(R"({"jobs":[],"next_cursor":null})", R"({"jobs":[]})");

  // A time that is not in the expected form fails the whole list, with the Time reader's message.
  auto bad = JobsResponse::fromJSON(R"({"jobs":[{"created_at":"05/01/2024"}]})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), R"(zelvora: Time: cannot parse "05/01/2024")");
}

TEST(Records, TextEscapesOnWriting) {
  // Escapes in the input decode to the raw UTF-8 bytes checked below, including the surrogate pair
  // for the emoji.
  auto r = ClassifyResponseCategory::fromJSON(R"({"category":"a\u003cb\u0026\"\\\n\t\u00e9\ud83d\ude00\u2028"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Category, "a<b&\"\\\n\t\xc3\xa9\xf0\x9f\x98\x80\xe2\x80\xa8");
  EXPECT_EQ(r->toJSON(), R"({"category":"a\u003cb\u0026\"\\\n\té😀\u2028"})");
  // Invalid UTF-8 and lone surrogates read as U+FFFD.
  auto bad = ClassifyResponseCategory::fromJSON("{\"category\":\"\xff\\ud800x\"}");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->Category, "\xef\xbf\xbd\xef\xbf\xbdx");
}

TEST(Records, GenericListForms) {
  // The free fromJSON works on List types as well as on records.
  auto chunks = fromJSON<List<ParseChunk>>(R"([{"content":"a"},{"content":"b","blocks":[]}])");
  ASSERT_TRUE(chunks.has_value()) << chunks.error().message();
  ASSERT_EQ(chunks->size(), 2u);
  EXPECT_EQ(toJSON(*chunks),
            R"([{"content":"a","embed":"","blocks":null},{"content":"b","embed":"","blocks":[]}])");
  // A default-constructed List is null and is written as "null".
  EXPECT_EQ(toJSON(List<ParseChunk>{}), "null");
  // A List built from a vector counts as set, so an empty one is written as [].
  EXPECT_EQ(toJSON(List<ParseChunk>(std::vector<ParseChunk>{})), "[]");

  // Records built in code follow the same rules.
  ParseChunk c;
  c.Content = "x";
  c.Blocks.push_back(ParseBlock{});
  // Extra is now non-empty, so it is written, while the rest of the default block keeps its
  // always-written zero values.
  c.Blocks[0].Extra["k"] = nlohmann::json::array({1, 2});
  EXPECT_EQ(c.toJSON(), R"({"content":"x","embed":"","blocks":[{"type":"","bbox":{"left":0,"top":0,"width":0,)"
                        R"("height":0,"page":0},"content":"","extra":{"k":[1,2]}}]})");
}

TEST(Records, DeeplyNestedFreeFormValues) {
  // As deep as the reader allows (the record itself is one level): read and
  // written without exhausting the stack.
  const int depth = MaxJSONDepth - 1;
  std::string nested = std::string(depth, '[') + std::string(depth, ']');
  auto r = SingleJob::fromJSON(R"({"source":)" + nested + "}");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_NE(r->toJSON().find(nested), std::string::npos);
  // One more level goes past the limit and fails the read with the depth message.
  auto tooDeep = SingleJob::fromJSON(R"({"source":)" + std::string(depth + 1, '[') + std::string(depth + 1, ']') + "}");
  ASSERT_FALSE(tooDeep.has_value());
  EXPECT_EQ(tooDeep.error().message(), "JSON value nested deeper than 1000 levels");
}

TEST(ParseResponseChunkTexts, ReadsAsFromJSONButHandsTheChunksBackAsTexts) {
  struct tc {
    const char* name;
    std::string in;
    std::vector<std::string> texts;  // the chunk texts handed back
  };
  // a and b are the exact chunk texts expected back, so texts must be slices of the input, byte
  // for byte.
  const std::string a = R"({"content":"a","blocks":[]})", b = R"({"content":"b"})";
  for (const tc& c : {
           // A full result hands back each chunk's raw text in order. The cases below show that
           // url results give none, a repeated key keeps only its last value, and any failure
           // leaves the list empty.
           tc{"full", R"({"result":{"type":"full","chunks":[)" + a + "," + b + "]}}", {a, b}},
           tc{"null chunks", R"({"result":{"type":"full","chunks":null}})", {}},
           tc{"url", R"({"result":{"type":"url","url":"u","chunks":[)" + a + "]}}", {}},
           tc{"repeated result, the last without chunks",
              R"({"result":{"type":"full","chunks":[)" + a + R"(]},"result":{"type":"full"}})", {}},
           tc{"repeated chunks", R"({"result":{"type":"full","chunks":[)" + a + "],\"chunks\":[" + b + "]}}", {b}},
           tc{"bad chunk", R"({"result":{"type":"full","chunks":[{"blocks":[{"bbox":{"page":2.5}}]}]}})", {}},
           tc{"bad usage after the chunks", R"({"result":{"type":"full","chunks":[)" + a + R"(]},"usage":[]})", {}},
       }) {
    SCOPED_TRACE(c.name);
    auto whole = ParseResponse::fromJSON(c.in);
    // Seeded with a stale entry to show that the reader clears the list rather than appending to
    // it.
    std::vector<std::string_view> texts{"stale"};
    auto lean = ParseResponse::fromJSONChunkTexts(c.in, texts);
    // The lean reader must succeed or fail exactly when the full reader does, and with the same
    // message.
    ASSERT_EQ(lean.has_value(), whole.has_value());
    if (!whole) {
      EXPECT_EQ(lean.error().message(), whole.error().message());
      EXPECT_TRUE(texts.empty());
      continue;
    }
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.end()), c.texts);
    // Apart from the chunks, the two readings agree.
    List<ParseChunk> chunks;
    // The lean reading leaves the Chunks list empty but with the same null-ness. Copying the full
    // chunks in lets the rest of the record be compared as written text.
    if (whole->Result.FullResult) {
      chunks = whole->Result.FullResult->Chunks;
      ASSERT_TRUE(lean->Result.FullResult);
      EXPECT_EQ(lean->Result.FullResult->Chunks.isNull(), chunks.isNull());
      EXPECT_TRUE(lean->Result.FullResult->Chunks.empty());
      lean->Result.FullResult->Chunks = chunks;
    }
    EXPECT_EQ(lean->toJSON(), whole->toJSON());
    ASSERT_EQ(texts.size(), chunks.size());
    // texts are views into c.in, which is alive for this iteration. Each one reads back to the
    // chunk the full reader produced.
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(ParseChunk::fromJSON(texts[i]).value(), chunks[i]);
  }
}
