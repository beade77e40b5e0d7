#include "batch/recordline.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelvora/json.h"

using namespace zelvora;

namespace {

// The quick reader reads a line the way the full one does (JSON's rule for
// a key given twice included: the last value holds), or leaves it to the
// full one; it never reads a line the full one refuses.
TEST(recordLineTest, theQuickReaderAgreesWithTheFullOne) {
  struct row {
    std::string text;
    bool json;          // the full reader reads it
    std::string input;  // as the full reader reads it
  };
  const std::vector<row> rows = {
      // A key twice.
      {R"({"input":"a.pdf","input":"b.pdf","content":"c"})", true, "b.pdf"},
      {R"({"input":"a.pdf","content":"c","content":null,"job_id":"j","job_id":null})", true, "a.pdf"},
      {R"({"input":"a.pdf","size":5,"size":null,"pages":2,"pages":null,"credits":1,"credits":null})", true, "a.pdf"},
      {R"({"input":"a.pdf","content":"c","state":"started","state":null})", true, "a.pdf"},
      {R"({"input":"a.pdf","input":null})", true, ""},
      // Numbers only as JSON writes them.
      {R"({"input":"a.pdf","size":01})", false, ""},
      {R"({"input":"a.pdf","pages":-01})", false, ""},
      {R"({"input":"a.pdf","credits":1.})", false, ""},
      {R"({"input":"a.pdf","credits":.5})", false, ""},
      {R"({"input":"a.pdf","credits":00.5})", false, ""},
      {R"({"input":"a.pdf","credits":1e400})", false, ""},
      {R"({"input":"a.pdf","size":-0,"credits":-0})", true, "a.pdf"},
      // Numbers beyond what their member holds: a seq no writer can follow
      // (or below the first), sizes and times beyond 64 bits.
      {R"({"input":"a.pdf","seq":9223372036854775807})", false, ""},
      {R"({"input":"a.pdf","seq":9007199254740992})", false, ""},
      {R"({"input":"a.pdf","seq":9007199254740991})", true, "a.pdf"},
      {R"({"input":"a.pdf","seq":-1})", false, ""},
      {R"({"input":"a.pdf","size":18446744073709551615})", false, ""},
      {R"({"input":"a.pdf","mtime_ns":1e300})", false, ""},
      {R"({"input":"a.pdf","pages":2.0})", true, "a.pdf"},
      {R"({"input":"a.pdf","pages":1e2,"credits":1E+2})", true, "a.pdf"},
      // Escapes, and a line as this program writes it.
      {R"({"input":"a\u00e9\ud83d\ude00\/\"\\.pdf","output":"x"})", true, "a\u00e9\U0001F600/\"\\.pdf"},
      {R"({"output":"a.parse.md","seq":3,"input":"a.pdf","content":"c","size":1,"mtime_ns":2,"body":"b","form":"md","job_id":"j","pages":2,"credits":0.25})",
       true, "a.pdf"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto quick = readFlatRecord(r.text);
    auto full = readAnyRecord(r.text);
    ASSERT_EQ(full.has_value(), r.json);
    if (full) {
      EXPECT_EQ(full->input, r.input);
    }
    if (!quick) continue;
    ASSERT_TRUE(full) << "the quick reader read what the full one refuses";
    EXPECT_TRUE(*quick == *full) << recordText(*quick) << "\n" << recordText(*full);
  }
}

// Labels, names and job ids are bytes: whatever they hold, a record comes
// back from both readers as it was written, in JSON that any reader takes.
TEST(recordLineTest, anyBytesComeBackAsWritten) {
  const std::vector<std::string> texts = {
      "plain",
      "\xff",
      "a\xed\xa0\x80z",          // a surrogate's bytes
      "\xc3",                    // a cut sequence
      "\xf4\x90\x80\x80",         // beyond U+10FFFF
      "\xef\xbf\xbd",             // U+FFFD itself
      "\\udcff \\ud800",        // the text of escapes
      std::string("nul\0\x01\x7f", 6),
      "\xc3\xa9\xf0\x9f\x98\x80\x80",  // é, 😀, a stray continuation byte
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(testing::PrintToString(t));
    DoneEntry e;
    e.input = "in/" + t;
    e.output = t + ".md";
    e.content = {"c", 1, 2};
    e.jobID = t;
    e.seq = 4;
    const std::string text = recordText(e);
    EXPECT_TRUE(decodeJSON(text)) << text;
    auto full = readAnyRecord(text);
    ASSERT_TRUE(full) << text;
    EXPECT_TRUE(*full == e) << text;
    // The quick reader reads every line of ASCII, byte escapes included.
    auto quick = readFlatRecord(text);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      ASSERT_TRUE(quick) << text;
    }
    if (quick) {
      EXPECT_TRUE(*quick == e) << text;
    }
  }
}

}  // namespace

namespace {

// The state an entry is in comes back from both readers as it was written;
// a line written before refusals were recorded (no "state") is a finished
// input.
TEST(recordLineTest, theEntryStateComesBackAsWritten) {
  for (const char* state : {"", "started", "refused"}) {
    SCOPED_TRACE(state);
    DoneEntry e;
    e.input = "a.pdf";
    e.output = "a.parse.md";
    e.content = {"c", 1, 2};
    e.body = "b";
    e.form = "md";
    e.seq = 3;
    e.started = std::string_view(state) == "started";
    e.refused = std::string_view(state) == "refused";
    const std::string text = recordText(e);
    auto quick = readFlatRecord(text);
    auto full = readAnyRecord(text);
    ASSERT_TRUE(quick && full) << text;
    EXPECT_TRUE(*quick == e) << text;
    EXPECT_TRUE(*full == e) << text;
    EXPECT_EQ(quick->finished(), !e.started && !e.refused);
    EXPECT_TRUE(quick->known());
  }
  auto earlier = readRecord(R"({"output":"a.parse.md","seq":1,"input":"a.pdf","output":"a.parse.md","content":"c",)"
                            R"("size":1,"mtime_ns":2,"body":"b","form":"md","job_id":"j","pages":1,"credits":1})");
  ASSERT_TRUE(earlier);
  EXPECT_TRUE(earlier->finished());
  EXPECT_FALSE(earlier->refused);
}

}  // namespace
