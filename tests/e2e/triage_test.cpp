// Failure triage across runs: the kind of every failed report line, what a
// --skip-done re-run does again (transient failures, and a refused input
// only once its document changed), a batch that stops on a request body
// the service refuses, the exit statuses of --detailed-exit-code, and
// zelvora report counting the kinds.
#include <filesystem>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

std::vector<std::string> failureLines(const std::string& err) {
  std::vector<std::string> out;
  for (const auto& l : lines(err))
    if (l.starts_with("✖")) out.push_back(l);
  return out;
}

const json refusedBody = {{"detail",
                           {{{"loc", {"body", "settings", "page_range"}},
                             {"msg", "Input should be a valid list"},
                             {"type", "list_type"}}}}};

class triage : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args) { return run(here(std::move(args))); }

  // The next parse request answered with status (and the body of a
  // refusal), not retried by the client.
  void scriptParse(int status, int times = 1) {
    ASSERT_TRUE(emu->scriptReply({{"method", "POST"},
                                  {"path", "/parse"},
                                  {"status", status},
                                  {"json", status == 422 ? refusedBody : json{{"detail", "Internal Server Error"}}},
                                  {"should_retry", "false"},
                                  {"times", times}}));
  }
  std::size_t parseRequests() const { return emu->requestsTo("/parse", "POST").size(); }

  // The "kind" of each input's line of a report ("" for none).
  std::map<std::string, std::string> kinds(const std::string& report) const {
    std::map<std::string, std::string> k;
    for (const auto& l : lines(slurp(dir.path() / report))) {
      json j = json::parse(l);
      k[j["input"]] = std::string(j["status"]) + (j.contains("kind") ? " " + std::string(j["kind"]) : "");
    }
    return k;
  }
};

// One run with a refusal, a transient failure and successes; its re-run
// does exactly the transient one again and passes over the refusal; a
// changed document of the refused input is done again.
TEST_F(triage, aRerunRedoesTransientFailuresAndARefusalOnlyOnceItsDocumentChanged) {
  folder("in", 5);
  // At -j 1 the inputs go in order: doc00 is refused, doc01 fails on the
  // service's side, the rest are parsed.
  scriptParse(422);
  scriptParse(500);
  auto r = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-j", "1", "--report", "r1.jsonl"});
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(failureLines(r.err), testing::ElementsAre(StartsWith("✖ in/doc00.txt: "), StartsWith("✖ in/doc01.txt: "),
                                                        "✖ 2 of 5 inputs failed"))
      << r.err;
  EXPECT_EQ(kinds("r1.jsonl"), (std::map<std::string, std::string>{{"in/doc00.txt", "failed refused"},
                                                                    {"in/doc01.txt", "failed transient"},
                                                                    {"in/doc02.txt", "ok"},
                                                                    {"in/doc03.txt", "ok"},
                                                                    {"in/doc04.txt", "ok"}}));
  // "kind" follows "error", the rest of the line as it was.
  EXPECT_THAT(slurp(dir.path() / "r1.jsonl"), testing::ContainsRegex(R"("duration_ms":[0-9]+,"error":"in/doc01.txt: [^"]*","kind":"transient"\})"));

  auto summary = zv({"report", "r1.jsonl"});
  ASSERT_TRUE(summary.exitedWith(0)) << summary.err;
  EXPECT_THAT(summary.out, HasSubstr("\nfailed by kind: refused 1, transient 1\n"));
  EXPECT_THAT(summary.out, HasSubstr("a --skip-done re-run does 1 input again (transient 1), the refused input only if "
                                     "its document or request changed (--redo-failed: all), and skips 3 done\n"));

  const std::size_t before = parseRequests();
  auto again = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-j", "1", "-v", "--report", "r2.jsonl"});
  EXPECT_TRUE(again.exitedWith(0)) << again.err;
  EXPECT_EQ(parseRequests(), before + 1);
  EXPECT_TRUE(fs::exists(dir.path() / "out/doc01.parse.md"));
  EXPECT_THAT(again.err, HasSubstr("skipped in/doc00.txt: refused before with the same document and request "
                                   "(--redo-failed does it again)"));
  EXPECT_THAT(again.err, HasSubstr("1 ok · 0 failed · 4 skipped"));
  EXPECT_EQ(kinds("r2.jsonl")["in/doc00.txt"], "skipped refused");

  // Nothing changed: nothing is sent.
  auto third = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-j", "1"});
  EXPECT_TRUE(third.exitedWith(0)) << third.err;
  EXPECT_EQ(parseRequests(), before + 1);

  // The refused document, mended: done again, and only it.
  dir.write("in/doc00.txt", "Document number 0, mended\n");
  auto mended = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-j", "1", "--report", "r3.jsonl"});
  EXPECT_TRUE(mended.exitedWith(0)) << mended.err;
  EXPECT_EQ(parseRequests(), before + 2);
  EXPECT_EQ(kinds("r3.jsonl")["in/doc00.txt"], "ok");
}

// A body the service refuses for every input: the first three refusals
// stop the batch with one failure line that quotes the service.
TEST_F(triage, aRefusedRequestBodyStopsTheBatchWithOneFailureLine) {
  folder("in", 30);
  scriptParse(422, 0);
  auto r = zv({"parse", "in", "--out-dir", "out", "-j", "1", "--report", "r.jsonl", "--detailed-exit-code"});
  EXPECT_TRUE(r.exitedWith(2)) << r.status << "\n" << r.err;
  auto fails = failureLines(r.err);
  ASSERT_EQ(fails.size(), 1u) << r.err;
  EXPECT_THAT(fails[0], StartsWith("✖ in/doc02.txt: ")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Input should be a valid list"));
  EXPECT_EQ(lines(r.err).back(), "  the batch stopped: 27 of 30 inputs not attempted") << r.err;
  EXPECT_LE(parseRequests(), 3u);

  std::map<std::string, int> byKind;
  for (const auto& [input, kind] : kinds("r.jsonl")) ++byKind[kind];
  EXPECT_EQ(byKind, (std::map<std::string, int>{{"failed refused", 3}, {"failed not_attempted", 27}}));

  // At -j 4: the three refusals, and at most the three other inputs in
  // flight when the third came; their refusals are not shown one by one.
  ASSERT_TRUE(emu->reset());
  scriptParse(422, 0);
  auto wide = zv({"parse", "in", "--out-dir", "out4", "-j", "4"});
  EXPECT_TRUE(wide.exitedWith(1)) << wide.err;
  EXPECT_EQ(failureLines(wide.err).size(), 1u) << wide.err;
  EXPECT_LE(parseRequests(), 6u);
}

// --detailed-exit-code: one case for each status; without it, 1.
TEST_F(triage, theDetailedExitStatusSaysWhetherRunningAgainHelps) {
  struct row {
    std::string name;
    std::vector<int> parseStatuses;  // the answers of the first parse requests
    std::map<std::string, std::string> env;
    int status;
  };
  const std::vector<row> rows = {
      {"every input done", {}, {}, 0},
      {"a refused key", {}, {{"ZELVORA_API_KEY", "not-a-key"}}, 1},
      {"only refusals", {422}, {}, 2},
      {"a transient failure remains", {422, 500}, {}, 3},
  };
  folder("in", 4);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(emu->reset());
    for (int s : r.parseStatuses) scriptParse(s);
    auto o = here({"parse", "in", "--out-dir", "out-" + std::to_string(r.status), "-j", "1", "--detailed-exit-code"},
                  r.env);
    auto res = run(o);
    EXPECT_TRUE(res.exitedWith(r.status)) << res.status << "\n" << res.err;
  }
  ASSERT_TRUE(emu->reset());
  scriptParse(500);
  auto plain = zv({"parse", "in", "--out-dir", "out-plain", "-j", "1"});
  EXPECT_TRUE(plain.exitedWith(1)) << plain.err;
}

}  // namespace
