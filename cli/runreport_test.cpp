#include "runreport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tempfiles.h"

namespace {

using namespace std::chrono_literals;

TEST(runReportTest, linesCarryTheFieldsInOrder) {
  settledInput ok;
  ok.label = "in/a.pdf";
  ok.output = "out/a.parse.md";
  ok.jobID = "j1";
  ok.pages = 12;
  ok.credits = 3.5;
  ok.duration = 1234567us;
  EXPECT_EQ(reportLine(ok),
            R"({"input":"in/a.pdf","status":"ok","output":"out/a.parse.md","job_id":"j1","pages":12,"credits":3.5,"duration_ms":1234})"
            "\n");

  settledInput failed;
  failed.label = "b \"q\".pdf";
  failed.status = settleStatus::failed;
  failed.error = "b.pdf: no such file";
  EXPECT_EQ(reportLine(failed),
            R"({"input":"b \"q\".pdf","status":"failed","job_id":null,"pages":0,"credits":0,"duration_ms":0,"error":"b.pdf: no such file"})"
            "\n");

  settledInput skipped;
  skipped.label = "c.pdf";
  skipped.status = settleStatus::skipped;
  skipped.output = "out/c.parse.md";
  skipped.jobID = "j0";
  EXPECT_EQ(reportLine(skipped),
            R"({"input":"c.pdf","status":"skipped","output":"out/c.parse.md","job_id":"j0","pages":0,"credits":0,"duration_ms":0})"
            "\n");
}

TEST(runReportTest, startsAfreshAndAppendsLineByLine) {
  tempDir d;
  std::string path = d.file("r.jsonl", "left over from an earlier run\n");
  auto r = runReport::create(path);
  ASSERT_TRUE(r);
  settledInput s;
  s.label = "a";
  ASSERT_TRUE((*r)->settled(s));
  EXPECT_EQ(slurp(path), reportLine(s));
  s.label = "b";
  ASSERT_TRUE((*r)->settled(s));
  s.label = "a";
  std::string first = reportLine(s);
  s.label = "b";
  EXPECT_EQ(slurp(path), first + reportLine(s));

  EXPECT_TRUE(runReport::create((d.path / "new" / "r.jsonl").string()));
  auto dir = runReport::create(d.path.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "open " + d.path.string() + ": is a directory");
}

TEST(runReportTest, totalsSumUp) {
  batchTotals t;
  settledInput s;
  s.pages = 2;
  s.credits = 1.25;
  (void)t.settled(s);
  (void)t.settled(s);
  s.status = settleStatus::skipped;
  s.pages = 0;
  s.credits = 0;
  (void)t.settled(s);
  s.status = settleStatus::failed;
  s.interrupted = true;
  (void)t.settled(s);
  EXPECT_EQ(t.done(), 3u);
  EXPECT_EQ(t.settledCount(), 4u);
  EXPECT_EQ(t.interrupted, 1u);
  EXPECT_EQ(t.summary(61500ms), "2 ok · 1 failed · 1 skipped · 4 pages · 2.5 credits · 1m1.5s");
}

}  // namespace
