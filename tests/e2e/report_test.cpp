// zelvora report over the run reports of real shards: the totals of the
// three, the failures grouped by message, the JSON shape scripts read, a
// broken line named and passed over, and the arguments it refuses.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class report : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args) { return run(here(std::move(args))); }
};

// What the lines of some report files add up to, counted here from the
// files themselves.
struct totals {
  std::size_t lines = 0, ok = 0, failed = 0, skipped = 0;
  std::int64_t pages = 0, durationMs = 0;
  double credits = 0;
  std::string failedInput, failedError;
};

totals countLines(const std::vector<fs::path>& files) {
  totals t;
  for (const auto& f : files)
    for (const auto& l : lines(slurp(f))) {
      json j = json::parse(l);
      ++t.lines;
      std::string status = j["status"];
      (status == "ok" ? t.ok : status == "failed" ? t.failed : t.skipped)++;
      t.pages += j["pages"].get<std::int64_t>();
      t.credits += j["credits"].get<double>();
      t.durationMs += j["duration_ms"].get<std::int64_t>();
      if (status == "failed") {
        t.failedInput = j["input"];
        t.failedError = j["error"];
      }
    }
  return t;
}

TEST_F(report, threeShardReportsGiveTheTotalsOfTheThree) {
  auto inputs = folder("in", 24);
  // One input the service refuses.
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"},
                                {"path", "/parse"},
                                {"status", 422},
                                {"json", {{"detail", "settings.page_range: expected a list"}}}}));
  std::vector<fs::path> files;
  for (int k = 1; k <= 3; ++k) {
    std::string name = "reports/" + std::to_string(k) + ".jsonl";
    auto r = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-q", "--shard", std::to_string(k) + "/3",
                 "--report", name});
    ASSERT_TRUE(r.exitedWith(0) || r.exitedWith(1)) << r.err;
    files.push_back(dir.path() / name);
  }
  totals want = countLines(files);
  ASSERT_EQ(want.lines, inputs.size());
  ASSERT_EQ(want.failed, 1u);
  ASSERT_GT(want.pages, 0);

  auto r = zv({"report", "reports", "-o", "json"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "");
  json j = json::parse(r.out);
  EXPECT_EQ(j["reports"], json({"reports/1.jsonl", "reports/2.jsonl", "reports/3.jsonl"}));
  EXPECT_EQ(j["lines"], want.lines);
  EXPECT_EQ(j["inputs"], inputs.size());
  EXPECT_EQ(j["status"], json({{"ok", want.ok}, {"failed", 1}, {"skipped", 0}}));
  EXPECT_EQ(j["pages"], want.pages);
  EXPECT_NEAR(j["credits"].get<double>(), want.credits, 1e-9);
  EXPECT_EQ(j["duration_ms"], want.durationMs);
  ASSERT_EQ(j["failures"].size(), 1u);
  EXPECT_EQ(j["failures"][0]["count"], 1);
  EXPECT_EQ(j["failures"][0]["example"], want.failedInput);
  // The message without what is the input's own: its name and the
  // request's id.
  std::string message = j["failures"][0]["message"];
  EXPECT_THAT(want.failedError, StartsWith(want.failedInput + ": "));
  EXPECT_THAT(want.failedError, HasSubstr("(request id "));
  EXPECT_EQ(message, "<input>: " + want.failedError.substr(want.failedInput.size() + 2,
                                                         want.failedError.find(" (request id ") -
                                                             want.failedInput.size() - 2));
  EXPECT_THAT(message, HasSubstr("422: settings.page_range: expected a list"));
  EXPECT_EQ(j["rerun"]["done"], want.ok);
  EXPECT_EQ(j["rerun"]["again"].get<std::size_t>() + j["rerun"]["refused"].get<std::size_t>(), 1u);
  ASSERT_FALSE(j["slowest"].empty());
  EXPECT_LE(j["slowest"].size(), 5u);
  EXPECT_EQ(j["broken_lines"], 0);

  // In a pipe: plain lines, the same numbers, the files named one by one.
  auto text = zv({"report", "reports/1.jsonl", "reports/2.jsonl", "reports/3.jsonl"});
  ASSERT_TRUE(text.exitedWith(0)) << text.err;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_THAT(text.out, StartsWith("3 reports, 24 lines, 24 inputs\nok " + std::to_string(want.ok) +
                                   ", failed 1, skipped 0\n"));
  // (The kind is the batch's to say: refused where it says, else unknown.)
  EXPECT_THAT(text.out, testing::ContainsRegex("\n  1 (refused|unknown): "));
  EXPECT_THAT(text.out, HasSubstr(": " + message + " (e.g. " + want.failedInput + ")\n"));
  EXPECT_THAT(text.out, HasSubstr("skips " + std::to_string(want.ok) + " done\n"));
}

TEST_F(report, aBrokenLineIsNamedAndPassedOver) {
  dir.write("r/a.jsonl",
            R"({"input":"in/a.pdf","index":0,"status":"ok","output":"out/a.md","job_id":"j1","pages":4,"credits":2,"duration_ms":10})"
            "\n"
            R"({"input":"in/b.pdf","index":1,"status":"failed","job_id":null,"pages":0,"credits":0,"duration_ms":0,"error":"interrupted"})"
            "\n");
  // A line cut short by a full disk, and a file that is no report at all
  // but sits in the folder with the same extension.
  dir.write("r/b.jsonl",
            R"({"input":"in/c.pdf","index":0,"status":"skipped","output":"out/c.md","job_id":"j0","pages":0,"credits":0,"duration_ms":0})"
            "\n"
            R"({"input":"in/d.pdf","index":1,"sta)");
  dir.write("r/notes.txt", "not read: only *.jsonl files are\n");
  auto r = zv({"report", "r", "-o", "json"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.err, "! r/b.jsonl:2: not a report line: not JSON: unexpected end of JSON input\n");
  json j = json::parse(r.out);
  EXPECT_EQ(j["lines"], 3);
  EXPECT_EQ(j["status"], json({{"ok", 1}, {"failed", 1}, {"skipped", 1}}));
  EXPECT_EQ(j["failed"]["interrupted"], 1);
  EXPECT_EQ(j["rerun"]["again_by_kind"]["interrupted"], 1);
  EXPECT_EQ(j["broken_lines"], 1);
  EXPECT_EQ(j["broken"][0], json({{"report", "r/b.jsonl"}, {"line", 2}, {"error", "not JSON: unexpected end of JSON input"}}));

  // From standard input too.
  auto piped = run(here({"report"}, {}, runOptions{.stdinData = slurp(dir.path() / "r/a.jsonl")}));
  ASSERT_TRUE(piped.exitedWith(0)) << piped.err;
  EXPECT_THAT(piped.out, StartsWith("1 report, 2 lines, 2 inputs\n"));
}

TEST_F(report, whatItRefuses) {
  dir.write("empty/readme.md", "no reports here\n");
  dir.write("pdf.jsonl", "%PDF-1.7\n%binary\n");
  struct tc {
    std::vector<std::string> args;
    std::string err;
  };
  const tc cases[] = {
      {{"report", "nope.jsonl"}, "✖ open nope.jsonl: no such file or directory\n"},
      {{"report", "empty"}, "✖ empty: no *.jsonl reports in the folder\n"},
      {{"report", "s3://bucket/reports/"},
       "✖ s3://bucket/reports/: reports in object storage are not read yet; copy them down first (aws s3 cp "
       "--recursive) and name the folder\n"},
      {{"report", "pdf.jsonl"},
       "! pdf.jsonl:1: not a report line: not JSON: invalid character '%' looking for beginning of value\n"
       "! pdf.jsonl:2: not a report line: not JSON: invalid character '%' looking for beginning of value\n"
       "✖ report: no report lines read\n"},
  };
  for (const auto& c : cases) {
    auto r = zv(c.args);
    EXPECT_TRUE(r.exitedWith(1)) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(emu->requests().empty());
}

}  // namespace
