// The run report's lines and the batch's totals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/engine.h"
#include "tempfiles.h"

using namespace zelvora;

namespace {

using namespace std::chrono_literals;

TEST(runReportTest, linesCarryTheFieldsInOrder) {
  InputOutcome ok;
  ok.Label = "in/a.pdf";
  ok.Index = 4;
  ok.Output = "out/a.parse.md";
  ok.JobID = "j1";
  ok.Pages = 12;
  ok.Credits = 3.5;
  ok.Duration = 1234567us;
  EXPECT_EQ(reportLine(ok),
            R"({"input":"in/a.pdf","index":4,"status":"ok","output":"out/a.parse.md","job_id":"j1","pages":12,"credits":3.5,"duration_ms":1234})"
            "\n");

  InputOutcome failed;
  failed.Label = "b \"q\".pdf";
  failed.Status = InputStatus::Failed;
  failed.Error = "b.pdf: no such file";
  failed.Kind = FailureKind::Input;
  EXPECT_EQ(reportLine(failed),
            R"({"input":"b \"q\".pdf","index":0,"status":"failed","job_id":null,"pages":0,"credits":0,"duration_ms":0,"error":"b.pdf: no such file","kind":"input"})"
            "\n");

  InputOutcome skipped;
  skipped.Label = "c.pdf";
  skipped.Status = InputStatus::Skipped;
  skipped.Output = "out/c.parse.md";
  skipped.JobID = "j0";
  EXPECT_EQ(reportLine(skipped),
            R"({"input":"c.pdf","index":0,"status":"skipped","output":"out/c.parse.md","job_id":"j0","pages":0,"credits":0,"duration_ms":0})"
            "\n");

  // Passed over as refused before: no output, and still refused.
  InputOutcome refused;
  refused.Label = "d.pdf";
  refused.Status = InputStatus::Skipped;
  refused.RefusedBefore = true;
  refused.Kind = FailureKind::Refused;
  EXPECT_EQ(reportLine(refused),
            R"({"input":"d.pdf","index":0,"status":"skipped","job_id":null,"pages":0,"credits":0,"duration_ms":0,"kind":"refused"})"
            "\n");
}

TEST(runReportTest, startsAfreshAndAppendsLineByLine) {
  tempDir d;
  std::string path = d.file("r.jsonl", "left over from an earlier run\n");
  auto r = localDisk().createReport(path);
  ASSERT_TRUE(r);
  ASSERT_TRUE((*r)->append("a\n"));
  EXPECT_EQ(slurp(path), "a\n");
  ASSERT_TRUE((*r)->append("b\n"));
  EXPECT_EQ(slurp(path), "a\nb\n");

  EXPECT_TRUE(localDisk().createReport((d.path / "new" / "r.jsonl").string()));
  auto dir = localDisk().createReport(d.path.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "open " + d.path.string() + ": is a directory");
}

TEST(runReportTest, totalsSumUp) {
  BatchTotals t;
  InputOutcome s;
  s.Pages = 2;
  s.Credits = 1.25;
  t.Add(s);
  t.Add(s);
  s.Status = InputStatus::Skipped;
  s.Pages = 0;
  s.Credits = 0;
  t.Add(s);
  s.Status = InputStatus::Failed;
  s.Interrupted = true;
  t.Add(s);
  EXPECT_EQ(t.Done(), 3u);
  EXPECT_EQ(t.Ended(), 4u);
  EXPECT_EQ(t.Interrupted, 1u);
  // As the report counts: the interrupted input is a line of its own kind.
  EXPECT_EQ(t.Line(61500ms), "2 ok · 0 failed · 1 skipped · 1 interrupted · 4 pages · 2.5 credits · 1m1.5s");
  s.Interrupted = false;
  s.NotAttempted = true;
  t.Add(s);
  s.NotAttempted = false;
  t.Add(s);
  EXPECT_EQ(t.Line(61500ms),
            "2 ok · 1 failed · 1 skipped · 1 not attempted · 1 interrupted · 4 pages · 2.5 credits · 1m1.5s");
}

}  // namespace
