#include "output/render.h"

#include <gtest/gtest.h>

#include <sstream>

#include "output/jsonprint.h"
#include "zelvora/json.h"
#include "zelvora/jsonview.h"
#include "zelvora/text.h"
#include "zelvora/types.h"

namespace {

// A parse answer of a few megabytes whose chunks hold what printers get
// wrong: escapes, HTML characters, non-ASCII text, blank content, numbers
// in every form (1.0, -0, exponents, integers beyond 64 bits), members the
// chunk model does not know and a repeated top-level member.
std::string largeParseAnswer(int chunks) {
  const char* contents[] = {
      R"("  # Heading \"quoted\" <b>&amp;</b>\n\nbody \\ text\t\u0001  ")",
      R"("Gr\u00fc\u00dfe, caf\u00e9 \ud83d\ude00 \u65e5\u672c")",
      R"("   ")",
      R"("line one\r\nline two \/ slash")",
  };
  const char* numbers[] = {"1.0", "-0", "0.5", "1e21", "1.5e-7", "123456789012345678901", "9007199254740993",
                           "-12", "1E+2", "0.000123"};
  std::string s = R"({"usage":{"num_pages":1},"job_id":"big","response_type":"parse","result":{"type":"full","chunks":[)";
  for (int i = 0; i < chunks; ++i) {
    if (i > 0) s += ',';
    const char* n = numbers[i % 10];
    s += R"({"content":)" + std::string(contents[i % 4]) + R"(,"id":"c)" + std::to_string(i) +
         R"(","blocks":[{"type":"Text","content":"b<>&","bbox":{"left":)" + n +
         R"(,"top":0.25,"width":1.0,"height":)" + numbers[(i + 3) % 10] + R"(,"page":)" + std::to_string(i % 7 + 1) +
         R"(},"confidence":"high","granular_confidence":{"parse_confidence":)" + n +
         R"(},"more":[true,false,null,{"z":1,"a":[]}]}],"zz_unknown":{"b":)" + n + R"(,"a":"x"}})";
  }
  s += R"(]},"usage":{"num_pages":2,"credits":1.5},"duration":0.1})";
  return s;
}

// What the printers wrote for an answer before large ones were printed from
// their text: the answer decoded into a tree, the chunks through their model.
std::string viaTree(const std::string& answer, std::string_view format) {
  std::ostringstream w;
  if (format == "json") {
    EXPECT_TRUE(writeJSON(w, zelvora::decodeJSON(answer).value()));
  } else if (format == "payload") {
    auto resp = zelvora::ParseResponse::fromJSON(answer).value();
    auto chunks = zelvora::toJSON(resp.Result.FullResult->Chunks);
    EXPECT_TRUE(writeJSON(w, nlohmann::ordered_json::parse(chunks, nullptr, false)));
  } else {
    std::string text;
    auto resp = zelvora::ParseResponse::fromJSON(answer).value();
    for (const auto& ch : resp.Result.FullResult->Chunks) {
      std::string_view t = zelvora::TrimSpace(ch.Content);
      if (t.empty()) continue;
      if (!text.empty()) text += "\n\n";
      text += t;
    }
    w << text << '\n';
  }
  return w.str();
}

TEST(RenderParse, LargeResultPrintsAsTheTreeDid) {
  const std::string answer = largeParseAnswer(10000);
  ASSERT_GT(answer.size(), 3u << 20);
  // As the runner hands it over: the answer written out once, normalized.
  result r;
  r.Input = r.JobID = "big";
  r.RawJSON = zelvora::normalizeJSON(answer).value();
  r.Normalized = true;
  cmdCtx c;
  for (std::string_view format : {"json", "payload", "md", "pretty", "auto"}) {
    SCOPED_TRACE(format);
    std::ostringstream w;
    auto st = renderParse(c, r, w, format);
    ASSERT_TRUE(st) << st.error().message();
    std::string want = viaTree(answer, format == "json" || format == "payload" ? format : "md");
    ASSERT_EQ(w.str().size(), want.size());
    EXPECT_TRUE(w.str() == want);  // not EXPECT_EQ: megabytes in a failure message help nobody
  }
  std::ostringstream id;
  ASSERT_TRUE(renderParse(c, r, id, "id"));
  EXPECT_EQ(id.str(), "jobid://big\n");

  // In colour (a terminal): the same tokens painted as colorJSON paints them.
  style on{true};
  std::ostringstream painted;
  ASSERT_TRUE(streamJSON(painted, r.Raw(), on));
  const std::string want = colorJSON(on, prettyJSON(zelvora::decodeJSON(answer).value()));
  ASSERT_EQ(painted.str().size(), want.size());
  EXPECT_TRUE(painted.str() == want);
}

}  // namespace
