#include "commands/reportsummary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string okLine(const std::string& input, int pages, double credits, int ms) {
  return R"({"input":")" + input + R"(","index":0,"status":"ok","output":"out/x.md","job_id":"j","pages":)" +
         std::to_string(pages) + R"(,"credits":)" + std::to_string(credits) + R"(,"duration_ms":)" +
         std::to_string(ms) + "}";
}

std::string failedLine(const std::string& input, const std::string& error, const std::string& kind = "",
                       int ms = 0) {
  std::string s = R"({"input":")" + input + R"(","index":1,"status":"failed","job_id":null,"pages":0,"credits":0,)" +
                  R"("duration_ms":)" + std::to_string(ms) + R"(,"error":")" + error + "\"";
  if (!kind.empty()) s += R"(,"kind":")" + kind + "\"";
  return s + "}";
}

std::string skippedLine(const std::string& input) {
  return R"({"input":")" + input + R"(","index":2,"status":"skipped","output":"out/x.md","job_id":"j0","pages":0,)"
                                   R"("credits":0,"duration_ms":0})";
}

TEST(reportLineTest, kindsAreReadOrInferred) {
  struct tc {
    std::string line;
    failureKind kind;
  };
  const tc cases[] = {
      {failedLine("a", "parse: 422 bad", "refused"), failureKind::refused},
      {failedLine("a", "parse: 503", "transient"), failureKind::transient},
      {failedLine("a", "401", "key"), failureKind::key},
      {failedLine("a", "interrupted", "interrupted"), failureKind::interrupted},
      {failedLine("a", "not attempted", "not_attempted"), failureKind::notAttempted},
      // Without a kind: the errors of inputs cut short, and nothing else.
      {failedLine("a", "interrupted"), failureKind::interrupted},
      {failedLine("a", "not attempted"), failureKind::notAttempted},
      {failedLine("a", "parse: 422 bad"), failureKind::unknown},
      {failedLine("a", "interrupted", "a kind from later"), failureKind::unknown},
  };
  for (const auto& c : cases) {
    auto l = readReportLine(c.line);
    ASSERT_TRUE(l) << c.line << ": " << l.error().message();
    EXPECT_EQ(l->kind, c.kind) << c.line;
    EXPECT_EQ(l->status, "failed");
  }
  auto ok = readReportLine(okLine("in/a.pdf", 12, 3.5, 1234));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->input, "in/a.pdf");
  EXPECT_EQ(ok->pages, 12);
  EXPECT_DOUBLE_EQ(ok->credits, 3.5);
  EXPECT_EQ(ok->durationMs, 1234);
}

TEST(reportLineTest, whatIsNotAReportLineSaysWhy) {
  struct tc {
    std::string line, why;
  };
  const tc cases[] = {
      {"garbage", "not JSON: "},
      {R"({"input":"a","status":"ok")", "not JSON: "},
      {R"(["a","ok"])", "not a JSON object"},
      {R"({"status":"ok"})", "no \"input\" text"},
      {R"({"input":7,"status":"ok"})", "no \"input\" text"},
      {R"({"input":"a","status":"done"})", "\"status\" is not \"ok\", \"failed\" or \"skipped\""},
      {R"({"input":"a","status":"ok","pages":"12"})", "\"pages\" is not a number"},
      {R"({"input":"a","status":"ok","credits":true})", "\"credits\" is not a number"},
      {R"({"input":"a","status":"failed","error":{"m":1}})", "\"error\" is not text"},
  };
  for (const auto& c : cases) {
    auto l = readReportLine(c.line);
    ASSERT_FALSE(l) << c.line;
    EXPECT_THAT(l.error().message(), HasSubstr(c.why)) << c.line;
  }
  // Members left out or null count as zero.
  auto bare = readReportLine(R"({"input":"a","status":"ok","pages":null})");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->pages, 0);
}

TEST(reportLineTest, failureMessagesPutTheInputsOwnNameAside) {
  struct tc {
    const char *error, *input, *message;
  };
  const tc cases[] = {
      {"in/a.pdf: no such file", "in/a.pdf", "<input>: no such file"},
      {"open \"a.pdf\": denied; a.pdf is gone.", "a.pdf", "open \"<input>\": denied; <input> is gone."},
      {"parse: 503 busy", "a", "parse: 503 busy"},
      {"in/a.pdf.bak: no such file", "in/a.pdf", "in/a.pdf.bak: no such file"},
      {"cannot read in/a.pdf.", "in/a.pdf", "cannot read <input>."},
      {"x/in/a.pdf: no such file", "in/a.pdf", "x/in/a.pdf: no such file"},
      {"parse: 422 bad", "", "parse: 422 bad"},
      {"in/a.pdf: zelvora: POST /parse: 422: bad range (request id req_9f3a)", "in/a.pdf",
       "<input>: zelvora: POST /parse: 422: bad range"},
      {"x (request id r1) y (request id r2)", "", "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureMessage(c.error, c.input), c.message) << c.error;
}

TEST(reportSummaryTest, sumsEveryReport) {
  reportSummary r;
  std::istringstream one(okLine("in/a.pdf", 10, 5, 1200) + "\n" + failedLine("in/b.pdf", "in/b.pdf: no such file") +
                         "\n\n" + failedLine("in/c.pdf", "parse: 422 bad range", "refused", 300) + "\n");
  std::istringstream two(failedLine("in/d.pdf", "in/d.pdf: no such file", "", 40) + "\n" +
                         failedLine("in/e.pdf", "parse: 422 bad range", "refused") + "\n" + skippedLine("in/f.pdf") +
                         "\n" + okLine("in/g.pdf", 2, 1.25, 4000));  // the last line without its line feed
  std::istringstream three(failedLine("in/h.pdf", "not attempted") + "\nnot a line\n" +
                           failedLine("in/i.pdf", "parse: 503 busy", "transient", 9000) + "\n");
  ASSERT_TRUE(r.read(one, "r/1.jsonl"));
  ASSERT_TRUE(r.read(two, "r/2.jsonl"));
  ASSERT_TRUE(r.read(three, "r/3.jsonl"));

  EXPECT_THAT(r.reports(), ElementsAre("r/1.jsonl", "r/2.jsonl", "r/3.jsonl"));
  EXPECT_EQ(r.lines(), 9u);
  EXPECT_EQ(r.inputs(), 9u);
  EXPECT_EQ(r.status("ok"), 2u);
  EXPECT_EQ(r.status("failed"), 6u);
  EXPECT_EQ(r.status("skipped"), 1u);
  EXPECT_EQ(r.failed(failureKind::refused), 2u);
  EXPECT_EQ(r.failed(failureKind::unknown), 2u);
  EXPECT_EQ(r.failed(failureKind::notAttempted), 1u);
  EXPECT_EQ(r.failed(failureKind::transient), 1u);
  EXPECT_EQ(r.pages(), 12);
  EXPECT_DOUBLE_EQ(r.credits(), 6.25);
  EXPECT_EQ(r.durationMs(), 1200 + 300 + 40 + 4000 + 9000);

  // Messages that differ only by their input are one; the most common
  // first, ties in the order seen; inputs cut short have no message.
  auto groups = r.failures();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].message, "<input>: no such file");
  EXPECT_EQ(groups[0].count, 2u);
  EXPECT_EQ(groups[0].example, "in/b.pdf");
  EXPECT_EQ(groups[1].message, "parse: 422 bad range");
  EXPECT_EQ(groups[1].kind, failureKind::refused);
  EXPECT_EQ(groups[1].count, 2u);
  EXPECT_EQ(groups[2].message, "parse: 503 busy");

  std::vector<std::string> slow;
  for (const auto& s : r.slowest()) slow.push_back(s.input + " " + std::to_string(s.durationMs) + " " + s.report);
  EXPECT_THAT(slow, ElementsAre("in/i.pdf 9000 r/3.jsonl", "in/g.pdf 4000 r/2.jsonl", "in/a.pdf 1200 r/1.jsonl",
                                "in/c.pdf 300 r/1.jsonl", "in/d.pdf 40 r/2.jsonl"));

  ASSERT_EQ(r.brokenLines(), 1u);
  EXPECT_EQ(r.broken()[0].report, "r/3.jsonl");
  EXPECT_EQ(r.broken()[0].line, 2u);

  auto p = r.rerun();
  EXPECT_EQ(p.done, 3u);
  EXPECT_EQ(p.refused, 2u);
  EXPECT_EQ(p.againTotal(), 4u);  // two unknown, one not attempted, one transient
  EXPECT_EQ(p.again[failureKind::transient], 1u);
}

// The reports of a run and of its re-run: an input counts once, done when
// any line says so, otherwise as its last failure says.
TEST(reportSummaryTest, aRerunCountsEachInputByItsBestLine) {
  reportSummary r;
  r.add(*readReportLine(failedLine("a", "parse: 503", "transient")), "first");
  r.add(*readReportLine(okLine("a", 1, 1, 10)), "second");
  r.add(*readReportLine(skippedLine("b")), "first");
  r.add(*readReportLine(failedLine("b", "interrupted")), "second");
  r.add(*readReportLine(failedLine("c", "parse: 503", "transient")), "first");
  r.add(*readReportLine(failedLine("c", "parse: 422 no", "refused")), "second");
  r.add(*readReportLine(failedLine("d", "parse: 422 no", "refused")), "first");
  r.add(*readReportLine(failedLine("d", "interrupted")), "second");
  EXPECT_EQ(r.lines(), 8u);
  EXPECT_EQ(r.inputs(), 4u);
  auto p = r.rerun();
  EXPECT_EQ(p.done, 2u);
  EXPECT_EQ(p.refused, 1u);
  EXPECT_EQ(p.againTotal(), 1u);
  EXPECT_EQ(p.again[failureKind::interrupted], 1u);
}

TEST(reportSummaryTest, theJSONShape) {
  reportSummary r;
  std::istringstream in(okLine("a", 3, 1.5, 100) + "\n" + failedLine("b", "parse: 422 no", "refused", 5) + "\n{\n");
  ASSERT_TRUE(r.read(in, "r.jsonl"));
  auto j = r.toJSON();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("reports", "lines", "inputs", "status", "failed", "pages", "credits", "duration_ms",
                                "failures", "failure_messages", "slowest", "rerun", "broken_lines", "broken"));
  EXPECT_EQ(j["status"], (nlohmann::ordered_json{{"ok", 1}, {"failed", 1}, {"skipped", 0}}));
  EXPECT_EQ(j["failed"].size(), 6u);
  EXPECT_EQ(j["failed"]["refused"], 1);
  EXPECT_EQ(j["failures"][0],
            (nlohmann::ordered_json{{"message", "parse: 422 no"}, {"kind", "refused"}, {"count", 1}, {"example", "b"}}));
  EXPECT_EQ(j["slowest"][0]["input"], "a");
  EXPECT_EQ(j["rerun"]["refused"], 1);
  EXPECT_EQ(j["rerun"]["done"], 1);
  EXPECT_EQ(j["rerun"]["again"], 0);
  EXPECT_FALSE(j["rerun"]["again_by_kind"].contains("refused"));
  EXPECT_EQ(j["broken"][0]["line"], 3);
}

}  // namespace
