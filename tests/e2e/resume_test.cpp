// Batches that never pay twice: a batch never reads its own outputs, any
// batch with --out-dir can be resumed, an output cut to nothing is done
// again, results the service billed are fetched instead of bought again,
// and runs into one folder share the work.
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "emulator_suite.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class resume : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args, runOptions o = {}) { return run(here(std::move(args), {}, std::move(o))); }
  void file(const std::string& rel, const std::string& text) { dir.write(rel, text); }
  fs::path at(const std::string& rel) const { return dir.path() / rel; }
  // The documents the requests of one operation were about, in order.
  std::vector<std::string> documents(const std::string& op) {
    std::vector<std::string> out;
    for (auto& r : emu->requests())
      if (r.op == op) out.push_back(r.document);
    return out;
  }
  int count(const std::string& op) { return static_cast<int>(documents(op).size()); }
};

TEST_F(resume, anOutputFolderInsideTheInputsIsNeverReadAsInput) {
  file("in/a.txt", "Alpha\n");
  file("in/b.txt", "Bravo\n");
  file("in/.git/notes.txt", "not a document of the batch\n");
  file("in/logo.gif", "GIF89a");
  for (int run = 0; run < 3; ++run) {
    auto r = zv({"parse", "in", "--out-dir", "in/parsed", "--skip-done", "-v"});
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    EXPECT_THAT(r.err, HasSubstr("passed over 1 file of unknown type\n"));
    EXPECT_THAT(r.err, HasSubstr("  in/logo.gif\n"));
  }
  EXPECT_EQ(count("parse"), 2);
  std::set<std::string> outputs;
  for (const auto& e : fs::directory_iterator(at("in/parsed"))) outputs.insert(e.path().filename().string());
  EXPECT_EQ(outputs, (std::set<std::string>{".zelvora-done", "a.parse.md", "b.parse.md"}));
  // --hidden takes hidden entries; the done-record still never.
  ASSERT_TRUE(emu->reset());
  auto h = zv({"parse", "in", "--out-dir", "in/parsed", "--skip-done", "--hidden"});
  ASSERT_TRUE(h.exitedWith(0)) << h.err;
  EXPECT_EQ(documents("upload"), (std::vector<std::string>{"notes.txt"}));
  EXPECT_TRUE(fs::exists(at("in/parsed/.git/notes.parse.md")));
}

TEST_F(resume, aBatchStartedWithoutSkipDoneResumesWithIt) {
  auto in = folder("in", 8);
  ASSERT_TRUE(emu->setLatency("parse", 300));
  runOptions o;
  o.signal = SIGINT;
  o.signalWhen = "wrote out/doc01";
  auto cut = zv({"parse", "in", "--out-dir", "out", "-j", "2"}, o);
  ASSERT_TRUE(cut.signalSent);
  EXPECT_TRUE(cut.exitedWith(1));
  EXPECT_THAT(cut.err, HasSubstr("inputs done; run again with --skip-done to finish the rest\n"));
  std::set<std::string> done;
  for (const auto& e : fs::directory_iterator(at("out")))
    if (e.is_regular_file()) done.insert(e.path().filename().string());
  ASSERT_FALSE(done.empty());

  ASSERT_TRUE(emu->reset());
  auto rest = zv({"parse", "in", "--out-dir", "out", "--skip-done"});
  ASSERT_TRUE(rest.exitedWith(0)) << rest.err;
  EXPECT_EQ(count("parse"), 8 - static_cast<int>(done.size()));
  for (const auto& d : documents("upload"))
    EXPECT_EQ(done.count(d.substr(0, d.size() - 4) + ".parse.md"), 0u) << d << " was parsed twice";
}

TEST_F(resume, anOutputCutToNothingIsDoneAgainAndOneEditedByHandIsKept) {
  folder("in", 3);
  ASSERT_TRUE(zv({"parse", "in", "--out-dir", "out", "--skip-done"}).exitedWith(0));
  { std::ofstream(at("out/doc00.parse.md"), std::ios::trunc); }
  { std::ofstream(at("out/doc01.parse.md"), std::ios::trunc) << "edited by hand\n"; }
  ASSERT_TRUE(emu->reset());
  auto r = zv({"parse", "in", "--out-dir", "out", "--skip-done"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(documents("upload"), (std::vector<std::string>{"doc00.txt"}));
  EXPECT_EQ(slurp(at("out/doc00.parse.md")), "Document number 0\n");
  EXPECT_EQ(slurp(at("out/doc01.parse.md")), "edited by hand\n");
}

// The same document named twice in a run, or by another path in a later
// run, is parsed once and keeps its one output.
TEST_F(resume, aDocumentNamedTwiceOrByAnotherPathIsDoneOnce) {
  file("in/a.txt", "Alpha\n");
  file("in/sub/b.txt", "Bravo\n");
  auto r = zv({"parse", "in", "in/sub/b.txt", "--out-dir", "out", "--skip-done"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("skipped in/sub/b.txt (the same document as input 2 of this run)"));
  EXPECT_EQ(count("parse"), 2);

  ASSERT_TRUE(emu->reset());
  auto again = zv({"parse", at("in").string(), "--out-dir", "out", "--skip-done"});
  ASSERT_TRUE(again.exitedWith(0)) << again.err;
  EXPECT_EQ(count("parse"), 0);
  std::set<std::string> outputs;
  for (const auto& e : fs::recursive_directory_iterator(at("out")))
    if (e.is_regular_file() && e.path().string().find(".zelvora-done") == std::string::npos)
      outputs.insert(fs::relative(e.path(), at("out")).string());
  EXPECT_EQ(outputs, (std::set<std::string>{"a.parse.md", "sub/b.parse.md"}));

  ASSERT_TRUE(emu->reset());
  file("list.txt", "in/a.txt\nin/a.txt\n" + at("in/a.txt").string() + "\n");
  auto listed = zv({"parse", "--inputs-from", "list.txt", "--out-dir", "listed"});
  ASSERT_TRUE(listed.exitedWith(0)) << listed.err;
  EXPECT_EQ(count("parse"), 1);
}

// A done-record the run cannot write into is found before anything is
// paid for.
TEST_F(resume, aRecordThatCannotBeWrittenIsFoundBeforeSpending) {
  folder("in", 2);
  file("out/.zelvora-done/Journal", "a file where the journals go\n");
  auto r = zv({"parse", "in", "--out-dir", "out"});
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Journal"));
  EXPECT_EQ(count("upload") + count("parse"), 0);
}

// A file name that is not UTF-8 is done once: a re-run finds it done and
// writes no second output; names that differ in such bytes only stay
// apart.
TEST_F(resume, fileNamesThatAreNotUTF8AreDoneOnce) {
  file("in/caf\xe9.txt", "Latin-1 name\n");
  file("in/caf\xe8.txt", "Another\n");
  for (int run = 0; run < 3; ++run) {
    auto r = zv({"parse", "in", "--out-dir", "out", "--skip-done"});
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
  }
  EXPECT_EQ(count("parse"), 2);
  std::set<std::string> outputs;
  for (const auto& e : fs::directory_iterator(at("out"))) outputs.insert(e.path().filename().string());
  EXPECT_EQ(outputs, (std::set<std::string>{".zelvora-done", "caf\xe8.parse.md", "caf\xe9.parse.md"}));
  EXPECT_EQ(slurp(at("out/caf\xe9.parse.md")), "Latin-1 name\n");
}

// A run killed after the service answered and before the output was
// written (its result still coming as a link) started a job the re-run
// fetches instead of paying for again.
TEST_F(resume, aJobAnsweredBeforeAKillIsFetchedNotStartedAgain) {
  folder("in", 3);
  ASSERT_TRUE(emu->configure({{"url_threshold", 10}}));
  ASSERT_TRUE(emu->setLatency("storage", 5000));
  runOptions o;
  o.signal = SIGKILL;
  o.signalWhen = "→ jobid://";
  auto killed = zv({"parse", "in", "--out-dir", "out", "-j", "1", "-v"}, o);
  ASSERT_TRUE(killed.signalSent);
  EXPECT_EQ(count("parse"), 1);
  ASSERT_TRUE(emu->setLatency("storage", 0));
  auto before = emu->requests();
  auto r = zv({"parse", "in", "--out-dir", "out", "--skip-done"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto after = emu->requests(before.back().seq);
  int parses = 0, jobFetches = 0;
  for (const auto& q : after) {
    parses += q.op == "parse";
    jobFetches += q.op == "job.get";
  }
  EXPECT_EQ(parses, 2) << "doc00's job was started again";
  EXPECT_GE(jobFetches, 1);
  EXPECT_EQ(slurp(at("out/doc00.parse.md")), "Document number 0\n");
}

// A result whose link cannot be downloaded keeps its job in the report,
// and the re-run fetches that job.
TEST_F(resume, aFailedResultDownloadKeepsItsJobAndTheRerunFetchesIt) {
  folder("in", 2);
  ASSERT_TRUE(emu->configure({{"url_threshold", 10}}));
  ASSERT_TRUE(emu->scriptReply({{"method", "GET"}, {"path", "/_storage/*"}, {"status", 500}, {"times", 0}}));
  auto r = zv({"parse", "in", "--out-dir", "out", "--report", "r.jsonl", "-j", "1"});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_THAT(r.err, HasSubstr("download result: HTTP 500"));
  for (const auto& l : lines(slurp(at("r.jsonl")))) {
    json j = json::parse(l);
    EXPECT_EQ(j["status"], "failed");
    EXPECT_TRUE(j["job_id"].is_string()) << l;
  }
  ASSERT_EQ(emu->del("/_emulator/script").status, 200);
  auto before = emu->requests();
  auto again = zv({"parse", "in", "--out-dir", "out", "--skip-done"});
  ASSERT_TRUE(again.exitedWith(0)) << again.err;
  for (const auto& q : emu->requests(before.back().seq)) EXPECT_NE(q.op, "parse") << q.path;
  EXPECT_EQ(slurp(at("out/doc01.parse.md")), "Document number 1\n");
}

// Two identical runs at once (overlapping cron jobs) share the work: each
// input is parsed once, and -v says which inputs the other run was doing.
TEST_F(resume, twoRunsIntoOneFolderAtOnceSendOneParsePerInput) {
  folder("in", 12);
  ASSERT_TRUE(emu->setLatency("parse", 150));
  std::vector<runResult> results(2);
  std::vector<std::thread> runs;
  for (int k = 0; k < 2; ++k)
    runs.emplace_back([&, k] { results[k] = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-j", "3", "-v"}); });
  for (auto& t : runs) t.join();
  for (const auto& r : results) ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto parsed = documents("parse");
  EXPECT_EQ(parsed.size(), 12u);
  EXPECT_EQ(std::set<std::string>(parsed.begin(), parsed.end()).size(), 12u);
  EXPECT_THAT(results[0].err + results[1].err, HasSubstr(": another run into out is doing it"));
  for (int i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "out/doc%02d.parse.md", i);
    EXPECT_EQ(slurp(at(name)), "Document number " + std::to_string(i) + "\n") << name;
  }
}

// A signed address never reaches a message or a report: the query of a
// presigned link is cut, its path stays.
TEST_F(resume, noSignedAddressInAnyLineOrReport) {
  folder("in", 2);
  ASSERT_TRUE(emu->configure({{"url_threshold", 10}}));
  ASSERT_TRUE(emu->scriptReply({{"method", "GET"}, {"path", "/_storage/*"}, {"close", true}, {"times", 0}}));
  auto r = zv({"parse", "in", "--out-dir", "out", "--report", "r.jsonl", "-v"});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_THAT(r.err, HasSubstr("/_storage/"));  // the path of the link stays
  for (const auto& text : {r.out, r.err, slurp(at("r.jsonl"))}) {
    EXPECT_THAT(text, Not(HasSubstr("Signature"))) << text;
    EXPECT_THAT(text, Not(HasSubstr("Expires="))) << text;
  }
}

// A file name holding terminal control sequences reaches the terminal's
// lines escaped, as the report writes it.
TEST_F(resume, controlSequencesInFileNamesAreEscapedInStatusLines) {
  file("in/\x1b]0;pwned\x07.txt", "Retitle\n");
  file("in/plain.txt", "Plain\n");
  auto r = zv({"parse", "in", "--out-dir", "out", "-v"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("\x1b"))) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\\u001b]0;pwned\\u0007"));
}

// An answer to a job-creating request that was cut short is not sent
// again before looking for the job the first attempt made: one job per
// document, however many answers are cut.
TEST_F(resume, aCutAnswerDoesNotMakeASecondJob) {
  folder("in", 12);
  ASSERT_EQ(emu->post("/_emulator/faults", R"({"path":"/parse","truncate":0.5,"seed":7})").status, 200);
  auto r = zv({"parse", "in", "--out-dir", "out", "-j", "3"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto stats = emu->stats();
  EXPECT_GT(stats["faults"]["truncate"].get<int>(), 0) << stats.dump();
  EXPECT_EQ(stats["jobs"].get<int>(), 12) << stats.dump();
  for (int i = 0; i < 12; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "out/doc%02d.parse.md", i);
    EXPECT_EQ(slurp(at(name)), "Document number " + std::to_string(i) + "\n") << name;
  }
}

}  // namespace
