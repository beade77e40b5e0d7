// The batch engine's rules, in process, against a fake disk, clock and
// service: skip and redo, throttling, stop rules, interrupt and resume, and
// the order outcomes are handed over in.
#include "batch/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "batch/donerule.h"
#include "batch/fakeworld.h"
#include "zelvora/errors.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;

struct engineTest : ::testing::Test {
  fake::Disk disk;
  fake::Clock clock;
  fake::Service service;
  fake::Observer observer;
  BatchOptions opts;

  void SetUp() override {
    opts.OutDir = "out";
    opts.SkipDone = true;
    opts.ReportPath = "report.jsonl";
    opts.MaxInFlight = 2;
  }

  // Documents a.pdf, b.pdf, ... on the fake disk.
  std::vector<Document> docs(int n) {
    std::vector<Document> d;
    for (int i = 0; i < n; ++i) {
      std::string name = std::string(1, static_cast<char>('a' + i)) + ".pdf";
      if (!disk.isFile(name)) disk.put(name, "content of " + name);
      d.push_back(Document::File(name));
    }
    return d;
  }

  Result<BatchSummary> run(std::vector<Document> d, const Context& ctx = Context::background()) {
    observer.clear();
    service.calls.clear();
    opts.Total = d.size();
    fake::Inputs in(std::move(d));
    return runBatch(ctx, BatchWorld{disk, clock, service}, in, opts, observer);
  }

  std::vector<std::string> endedLabels() const {
    std::vector<std::string> l;
    for (const auto& o : observer.ended) l.push_back(o.Label);
    return l;
  }
};

TEST_F(engineTest, writesEachOutputAndARerunSkipsWhatIsDone) {
  auto s = run(docs(3));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Totals.Ok, 3u);
  EXPECT_EQ(disk.read("out/b.parse.md"), "text of b.pdf\n");
  EXPECT_EQ(service.calls.size(), 3u);

  s = run(docs(3));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Skipped, 3u);
  EXPECT_TRUE(service.calls.empty());
  EXPECT_EQ(observer.ended[1].Output, "out/b.parse.md");
  EXPECT_EQ(observer.ended[1].JobID, "job-b.pdf");
}

TEST_F(engineTest, aRerunRedoesWhatChanged) {
  ASSERT_TRUE(run(docs(4)));
  disk.put("b.pdf", "new content", 2'000'000'000);  // another document under the same name
  disk.remove("out/c.parse.md");                    // its output is gone
  disk.put("d.pdf", "content of d.pdf", 3'000'000'000);  // touched, same content
  auto s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_THAT(service.calls, ::testing::UnorderedElementsAre("b.pdf", "c.pdf"));
  EXPECT_EQ(s->Totals.Skipped, 2u);
  EXPECT_EQ(disk.read("out/c.parse.md"), "text of c.pdf\n");

  // The touched file was read once to know it is unchanged; its new time is
  // recorded, so the next run trusts it without reading it.
  int before = disk.digests;
  ASSERT_TRUE(run(docs(4)));
  EXPECT_TRUE(service.calls.empty());
  EXPECT_EQ(disk.digests, before);
}

TEST_F(engineTest, aDocumentIsDoneOncePerRunAndKnownByItsRealPathAcrossRuns) {
  auto d = docs(2);
  disk.links["/abs"] = ".";
  // Named twice, and once more by another path: sent once.
  d.push_back(Document::File("a.pdf"));
  d.push_back(Document::File("/abs/a.pdf"));
  auto s = run(d);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_THAT(service.calls, ::testing::UnorderedElementsAre("a.pdf", "b.pdf"));
  EXPECT_EQ(s->Totals.Ok, 2u);
  EXPECT_EQ(s->Totals.Skipped, 2u);
  ASSERT_EQ(observer.ended.size(), 4u);
  for (const auto& o : observer.ended)
    if (o.Index >= 2) {
      EXPECT_EQ(o.SameAs, std::optional<std::size_t>(0)) << o.Label;
    }
  EXPECT_FALSE(disk.isFile("out/a-2.parse.md"));

  // A later run naming it by another path finds it done under its name.
  s = run({Document::File("/abs/a.pdf")});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Skipped, 1u);
  EXPECT_TRUE(service.calls.empty());
  EXPECT_EQ(observer.ended[0].Output, "out/a.parse.md");
}

TEST_F(engineTest, aRecordThatCannotBeWrittenEndsTheBatchAndTheReportAccountsForEveryInput) {
  opts.MaxInFlight = 1;
  disk.recordWritesLeft = 2;
  auto s = run(docs(6));
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().message(), ::testing::HasSubstr("No space left on device"));
  EXPECT_LT(service.calls.size(), 6u);
  ASSERT_EQ(disk.report.size(), 6u);
  // The input whose record failed keeps the job it paid for.
  EXPECT_THAT(disk.report[1], ::testing::HasSubstr("\"job_id\":\"job-b.pdf\""));
  EXPECT_THAT(disk.report.back(), ::testing::HasSubstr("\"not attempted\""));
}

TEST_F(engineTest, anotherRequestIsNotDone) {
  ASSERT_TRUE(run(docs(2)));
  opts.Body = {{"settings", {{"page_range", {1}}}}};
  auto s = run(docs(2));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Ok, 2u);
  EXPECT_EQ(service.calls.size(), 2u);
}

TEST_F(engineTest, aThrottledInputGoesAgainAfterTheAskedWaitAndTheLevelDrops) {
  opts.MaxInFlight = 4;
  service.answer = [](const Document& d, int attempt) -> Result<DocumentResult> {
    if (d.Label == "a.pdf" && attempt <= 2) return std::unexpected(fake::Service::refusal(429, "3"));
    return fake::Service::parsed(d);
  };
  auto start = clock.now();
  auto s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Ok, 4u);
  EXPECT_EQ(service.callsOf("a.pdf"), 3);
  EXPECT_EQ(service.uploads.size(), 4u);  // uploaded once, however often throttled
  ASSERT_FALSE(observer.levels.empty());
  EXPECT_LT(observer.levels.front().second, observer.levels.front().first);
  EXPECT_GE(clock.now() - start, 6s);
}

TEST_F(engineTest, anInputThrottledPastTheBoundFails) {
  opts.WaitLimit = 10s;
  service.answer = [](const Document& d, int) -> Result<DocumentResult> {
    if (d.Label == "a.pdf") return std::unexpected(fake::Service::refusal(429, "4"));
    return fake::Service::parsed(d);
  };
  auto s = run(docs(2));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Failed, 1u);
  EXPECT_EQ(s->Totals.Ok, 1u);
  EXPECT_LE(service.callsOf("a.pdf"), 4);
  auto a = std::find_if(observer.ended.begin(), observer.ended.end(), [](const auto& o) { return o.Label == "a.pdf"; });
  ASSERT_NE(a, observer.ended.end());
  EXPECT_NE(a->Error.find("429"), std::string::npos) << a->Error;
}

TEST_F(engineTest, aRefusedKeyStopsTheBatchAndTheReportAccountsForEveryInput) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    opts.MaxInFlight = 1;
    opts.SkipDone = false;
    opts.OutDir.clear();
    service.answer = [status](const Document&, int) -> Result<DocumentResult> {
      return std::unexpected(fake::Service::refusal(status));
    };
    auto s = run(docs(6));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->Stopped);
    EXPECT_EQ(s->Stopped->Label, "a.pdf");
    EXPECT_EQ(s->Stopped->NotAttempted, 5u);
    EXPECT_EQ(service.calls.size(), 1u);
    ASSERT_EQ(disk.report.size(), 6u);
    EXPECT_NE(disk.report[0].find(R"("input":"a.pdf","index":0,"status":"failed")"), std::string::npos) << disk.report[0];
    for (std::size_t i = 1; i < 6; ++i)
      EXPECT_NE(disk.report[i].find(R"("error":"not attempted")"), std::string::npos) << disk.report[i];
  }
}

TEST_F(engineTest, anUnreachableServiceStopsTheBatchOnlyAfterThreeInARow) {
  opts.MaxInFlight = 1;
  service.answer = [](const Document& d, int) -> Result<DocumentResult> {
    if (d.Label == "b.pdf") return fake::Service::parsed(d);
    return std::unexpected(fake::Service::unreachable());
  };
  auto s = run(docs(8));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Stopped);
  // a fails, b succeeds, then c, d, e fail in a row.
  EXPECT_EQ(s->Stopped->Label, "e.pdf");
  EXPECT_EQ(service.calls.size(), 5u);
  EXPECT_EQ(s->Stopped->NotAttempted, 3u);
}

Error answered(int status, std::string body = R"({"detail":"no"})") {
  return makeError(newAPIError("POST", "/parse", status, Header{}, std::move(body)));
}

// Every failed report line says its kind; a --skip-done re-run passes over
// an input the service refused while its document and request are the
// same, and does the rest again.
TEST_F(engineTest, aRerunRedoesTransientFailuresAndRefusalsOnlyWhenChanged) {
  service.answer = [](const Document& d, int) -> Result<DocumentResult> {
    if (d.Label == "a.pdf") return std::unexpected(answered(422));
    if (d.Label == "b.pdf") return std::unexpected(answered(503));
    return fake::Service::parsed(d);
  };
  auto s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Stopped);
  EXPECT_EQ(s->Totals.Refused, 1u);
  EXPECT_EQ(s->Totals.Transient, 1u);
  std::map<std::string, std::string> kinds;
  for (const auto& line : disk.report) {
    auto j = nlohmann::json::parse(line);
    kinds[j["input"]] = j.value("kind", "");
  }
  EXPECT_EQ(kinds, (std::map<std::string, std::string>{
                       {"a.pdf", "refused"}, {"b.pdf", "transient"}, {"c.pdf", ""}, {"d.pdf", ""}}));

  s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_EQ(service.calls, (std::vector<std::string>{"b.pdf"}));
  EXPECT_EQ(s->Totals.Skipped, 3u);
  auto a = std::find_if(observer.ended.begin(), observer.ended.end(), [](const auto& o) { return o.Label == "a.pdf"; });
  ASSERT_NE(a, observer.ended.end());
  EXPECT_TRUE(a->RefusedBefore);
  EXPECT_EQ(a->Output, "");
  auto aLine = std::find_if(disk.report.begin(), disk.report.end(),
                            [](const std::string& l) { return l.find(R"("input":"a.pdf")") != std::string::npos; });
  ASSERT_NE(aLine, disk.report.end());
  EXPECT_NE(aLine->find(R"("status":"skipped")"), std::string::npos) << *aLine;
  EXPECT_NE(aLine->find(R"("kind":"refused")"), std::string::npos) << *aLine;

  opts.RedoFailed = true;
  ASSERT_TRUE(run(docs(4)));
  EXPECT_THAT(service.calls, ::testing::UnorderedElementsAre("a.pdf", "b.pdf"));

  opts.RedoFailed = false;
  disk.put("a.pdf", "a new document", 2'000'000'000);
  service.answer = [](const Document& d, int) { return Result<DocumentResult>(fake::Service::parsed(d)); };
  ASSERT_TRUE(run(docs(4)));
  EXPECT_THAT(service.calls, ::testing::UnorderedElementsAre("a.pdf", "b.pdf"));
  EXPECT_EQ(disk.read("out/a.parse.md"), "text of a.pdf\n");
}

TEST_F(engineTest, aRefusalOfAnotherRequestIsDoneAgain) {
  service.answer = [](const Document&, int) -> Result<DocumentResult> { return std::unexpected(answered(400)); };
  opts.MaxInFlight = 1;
  ASSERT_TRUE(run(docs(2)));
  opts.Body = {{"settings", {{"page_range", {1}}}}};
  ASSERT_TRUE(run(docs(2)));
  EXPECT_EQ(service.calls.size(), 2u);
}

// The first three inputs to end, refused alike, stop the batch: its
// request body is at fault. Refusals that differ, or a success among the
// first three, do not.
TEST_F(engineTest, aRequestBodyRefusedForTheFirstThreeInputsStopsTheBatch) {
  struct row {
    std::string name;
    std::function<Result<DocumentResult>(const Document&)> answer;
    std::size_t calls;
    bool stopped;
  };
  const std::vector<row> rows = {
      {"all alike", [](const Document&) -> Result<DocumentResult> { return std::unexpected(answered(422)); }, 3, true},
      {"another message",
       [](const Document& d) -> Result<DocumentResult> {
         return std::unexpected(answered(422, d.Label == "b.pdf" ? R"({"detail":"other"})" : R"({"detail":"no"})"));
       },
       6, false},
      {"a success first",
       [](const Document& d) -> Result<DocumentResult> {
         if (d.Label == "a.pdf") return fake::Service::parsed(d);
         return std::unexpected(answered(400));
       },
       6, false},
  };
  opts.MaxInFlight = 1;
  opts.SkipDone = false;
  opts.OutDir.clear();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    service.answer = [&](const Document& d, int) { return r.answer(d); };
    auto s = run(docs(6));
    ASSERT_TRUE(s);
    EXPECT_EQ(service.calls.size(), r.calls);
    ASSERT_EQ(s->Stopped.has_value(), r.stopped);
    if (!r.stopped) continue;
    EXPECT_EQ(s->Stopped->Label, "c.pdf");
    EXPECT_EQ(s->Stopped->Kind, FailureKind::Refused);
    EXPECT_EQ(s->Stopped->NotAttempted, 3u);
    ASSERT_EQ(disk.report.size(), 6u);
    EXPECT_NE(disk.report.back().find(R"("error":"not attempted","kind":"not_attempted")"), std::string::npos);
    // The refusals the stop sums up are not shown one by one.
    for (const auto& o : observer.ended)
      if (o.Kind == FailureKind::Refused) {
        EXPECT_TRUE(o.Hopeless) << o.Label;
      }
  }
}

TEST_F(engineTest, anInterruptedBatchResumesWithWhatItDidNotFinish) {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  opts.MaxInFlight = 1;
  service.answer = [&cancel = cancel](const Document& d, int) -> Result<DocumentResult> {
    if (d.Label == "c.pdf") {
      cancel();
      return std::unexpected(canceledError());
    }
    return fake::Service::parsed(d);
  };
  auto s = run(docs(5), ctx);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Interrupted);
  EXPECT_EQ(s->Totals.Ok, 2u);
  EXPECT_EQ(s->Totals.Interrupted, 1u);
  EXPECT_TRUE(s->RecordKept);
  ASSERT_GE(observer.ended.size(), 3u);
  EXPECT_EQ(observer.ended[2].Error, "interrupted");

  service.answer = nullptr;
  s = run(docs(5));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Skipped, 2u);
  EXPECT_EQ(s->Totals.Ok, 3u);
  EXPECT_EQ(service.calls, (std::vector<std::string>{"c.pdf", "d.pdf", "e.pdf"}));
}

// a is answered only after d was called: it finishes last.
void slowFirst(fake::Service& service, std::mutex& mu, std::condition_variable& cv, bool& dCalled) {
  service.answer = [&](const Document& d, int) -> Result<DocumentResult> {
    std::unique_lock lock(mu);
    if (d.Label == "d.pdf") {
      dCalled = true;
      cv.notify_all();
    }
    if (d.Label == "a.pdf") cv.wait(lock, [&] { return dCalled; });
    return fake::Service::parsed(d);
  };
}

TEST_F(engineTest, resultsForTheObserverComeInInputOrderWhateverFinishesFirst) {
  opts.MaxInFlight = 4;
  opts.OutDir.clear();
  opts.SkipDone = false;
  std::mutex mu;
  std::condition_variable cv;
  bool dCalled = false;
  slowFirst(service, mu, cv, dCalled);
  ASSERT_TRUE(run(docs(6)));
  EXPECT_EQ(endedLabels(), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf", "f.pdf"}));
}

// Files do not wait on the slowest input: each input ends when it
// finishes, and its report line, written then, carries its position.
TEST_F(engineTest, filesAndReportLinesEndAsTheyFinish) {
  opts.MaxInFlight = 4;
  std::mutex mu;
  std::condition_variable cv;
  bool dCalled = false;
  slowFirst(service, mu, cv, dCalled);
  ASSERT_TRUE(run(docs(6)));
  auto labels = endedLabels();
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_NE(labels.front(), "a.pdf");
  ASSERT_EQ(disk.report.size(), 6u);
  std::set<std::string> lines(disk.report.begin(), disk.report.end());
  for (std::size_t i = 0; i < 6; ++i) {
    std::string want = R"({"input":")" + std::string(1, static_cast<char>('a' + i)) + R"(.pdf","index":)" +
                       std::to_string(i) + ",";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(want); }), 1)
        << want;
  }
  EXPECT_TRUE(disk.report.front().find(R"("input":"a.pdf")") == std::string::npos);
}

TEST_F(engineTest, nothingIsSentWhenTheFirstOutputCannotBeWritten) {
  disk.unwritable.insert("out/a.parse.md");
  auto s = run(docs(2));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message().find("permission denied"), std::string::npos);
  EXPECT_TRUE(service.calls.empty());
}

TEST_F(engineTest, withoutAnOutputFolderTheObserverReceivesEachResult) {
  opts.OutDir.clear();
  opts.SkipDone = false;
  auto s = run(docs(2));
  ASSERT_TRUE(s);
  ASSERT_EQ(observer.ended.size(), 2u);
  ASSERT_TRUE(observer.ended[1].Result);
  EXPECT_EQ(observer.ended[1].Result->Input, "b.pdf");
  EXPECT_TRUE(observer.wrote.empty());
}

TEST_F(engineTest, namesThatClashGetANumberAndKeepItFromRunToRun) {
  disk.put("x/a.pdf", "one");
  disk.put("y/a.pdf", "two");
  std::vector<Document> d{Document::File("x/a.pdf"), Document::File("y/a.pdf")};
  ASSERT_TRUE(run(d));
  EXPECT_EQ(disk.read("out/a.parse.md"), "text of x/a.pdf\n");
  EXPECT_EQ(disk.read("out/a-2.parse.md"), "text of y/a.pdf\n");
  // In the other order the record keeps each input's name.
  std::reverse(d.begin(), d.end());
  disk.put("x/a.pdf", "changed", 5'000'000'000);
  disk.put("y/a.pdf", "changed too", 5'000'000'000);
  ASSERT_TRUE(run(d));
  EXPECT_EQ(disk.read("out/a.parse.md"), "text of x/a.pdf\n");
  EXPECT_EQ(observer.ended[0].Output, "out/a-2.parse.md");
}

// A billed result is never bought again: the job goes into the record the
// moment the service names it, the report keeps it when its result cannot
// be fetched, and a re-run fetches that job instead of starting another,
// unless the job is gone or the document changed.
TEST_F(engineTest, aJobTheServiceMadeIsFetchedInsteadOfPaidForAgain) {
  service.failAfterJob = {"b.pdf", "c.pdf", "d.pdf"};
  auto s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Failed, 3u);
  for (const auto& line : disk.report)
    if (line.find(R"("input":"b.pdf")") != std::string::npos) {
      EXPECT_NE(line.find(R"("job_id":"job-b.pdf")"), std::string::npos) << line;
    }

  service.failAfterJob.clear();
  service.jobs.erase("job-c.pdf");                      // gone at the service
  disk.put("d.pdf", "another document", 5'000'000'000);  // changed since its job
  s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Totals.Ok, 3u);
  EXPECT_EQ(s->Totals.Skipped, 1u);
  std::sort(service.resumes.begin(), service.resumes.end());
  EXPECT_EQ(service.resumes, (std::vector<std::string>{"job-b.pdf", "job-c.pdf"}));
  EXPECT_THAT(service.calls, ::testing::UnorderedElementsAre("c.pdf", "d.pdf"));
  EXPECT_EQ(disk.read("out/b.parse.md"), "text of b.pdf\n");
}

// Runs into one folder share the work: an input a live run holds is passed
// over, and one the other run finished after this run read the record is
// found done when taken.
TEST_F(engineTest, anInputAnotherLiveRunHoldsIsPassedOverAndOneItFinishedIsDone) {
  ASSERT_TRUE(run(docs(1)));  // the folder has its record
  auto other = disk.openRecord("out", true);
  ASSERT_TRUE(other);
  auto held = (*other)->take("b.parse.md");
  ASSERT_TRUE(held && *held);
  // c.pdf was finished by the other run: its output is there and its entry
  // left, though this run's record says nothing of it.
  auto c = (*other)->take("c.parse.md");
  ASSERT_TRUE(c && *c);
  disk.put("c.pdf", "content of c.pdf");
  disk.put("out/c.parse.md", "text of c.pdf\n");
  DoneEntry e;
  e.input = "c.pdf";
  e.output = "c.parse.md";
  e.content.digest = sha256Hex("content of c.pdf");
  e.content.size = 16;
  e.content.mtimeNs = 1'000'000'000;
  e.body = requestDigest(EndpointOf(Operation::Parse), false, opts.Body, Document::File("c.pdf"));
  e.form = "md";
  ASSERT_TRUE((*c)->leave(e));
  c->reset();

  auto s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_EQ(service.calls, (std::vector<std::string>{"d.pdf"}));
  EXPECT_EQ(s->Totals.Skipped, 3u);
  auto b = std::find_if(observer.ended.begin(), observer.ended.end(), [](const auto& o) { return o.Label == "b.pdf"; });
  ASSERT_NE(b, observer.ended.end());
  EXPECT_TRUE(b->TakenElsewhere);
  // Once the other run is gone, the input is taken over.
  held->reset();
  s = run(docs(4));
  ASSERT_TRUE(s);
  EXPECT_EQ(service.calls, (std::vector<std::string>{"b.pdf"}));
}

}  // namespace
}  // namespace zelvora
