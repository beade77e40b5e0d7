// Batches against the emulator: inputs from a list file or standard input,
// skipping what an earlier run did (the request log shows no call) and
// redoing what changed, an interrupted batch that resumes without doing
// anything twice, the run report (whole lines in input order, also after
// a kill), the output location checked before anything is sent, -o jsonl,
// extensions that follow the output form, and shards that share one
// output directory, run by hand and by GNU parallel.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "emulator_suite.h"

namespace {

using namespace e2e;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
namespace fs = std::filesystem;

// The report's lines, each checked to be whole JSON.
std::vector<json> reportOf(const fs::path& p) {
  std::string text = slurp(p);
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a partial last line in " << p;
  std::vector<json> out;
  for (const auto& l : lines(text)) {
    json j = json::parse(l, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "not a whole JSON line: " << l;
    out.push_back(j);
  }
  return out;
}

// The report's lines in input order: lines are written as inputs end and
// carry their position.
std::vector<json> byIndex(std::vector<json> report) {
  std::stable_sort(report.begin(), report.end(),
                   [](const json& a, const json& b) { return a.value("index", 0) < b.value("index", 0); });
  return report;
}

std::vector<std::string> inputsOf(const std::vector<json>& report) {
  std::vector<std::string> out;
  for (const auto& j : report) out.push_back(j.value("input", ""));
  return out;
}

// The regular files under dir, as paths below it (the hidden done-record
// left out).
std::set<std::string> filesIn(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) out.insert(fs::relative(it->path(), dir).string());
  }
  return out;
}

std::string onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  for (std::string d; std::getline(ss, d, ':');) {
    fs::path p = fs::path(d) / program;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

class batch : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args, runOptions o = {}) { return run(here(std::move(args), {}, std::move(o))); }
  std::string file(const std::string& rel, const std::string& text) {
    dir.write(rel, text);
    return rel;
  }
  // The documents of the upload and parse requests made, in order.
  std::vector<std::string> documents(const std::string& op) {
    std::vector<std::string> out;
    for (auto& r : emu->requests())
      if (r.op == op) out.push_back(r.document);
    return out;
  }
  fs::path at(const std::string& rel) const { return dir.path() / rel; }
  // The entry the done-record of out holds for an output name: of the
  // journals' lines for it, the one with the highest seq.
  json recordOf(const std::string& name) const {
    json best;
    for (const auto& f : fs::directory_iterator(at("out/.zelvora-done/Journal")))
      for (const auto& l : lines(slurp(f.path()))) {
        json j = json::parse(l, nullptr, false);
        if (j.is_object() && j.value("output", "") == name && (best.is_null() || j["seq"] > best["seq"])) best = j;
      }
    return best;
  }
};

TEST_F(batch, inputsFromAListFileAndFromStandardInput) {
  file("a.txt", "Alpha\n");
  file("b.txt", "Bravo\n");
  file("docs/c.txt", "Charlie\n");
  file("list.txt", "# the inputs\n\na.txt\r\n  docs  \n");

  // Positional inputs first, then the list's, each line read like an
  // argument (a folder gives its documents); one JSON line per input.
  auto r = zv({"parse", "b.txt", "--inputs-from", "list.txt", "-o", "jsonl"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  std::vector<std::string> got;
  for (const auto& l : out) {
    EXPECT_EQ(l.rfind("{\"input\":", 0), 0u) << "input comes first: " << l;
    json j = json::parse(l, nullptr, false);
    ASSERT_TRUE(j.is_object()) << l;
    EXPECT_EQ(j["response_type"], "parse");
    got.push_back(j["input"]);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"b.txt", "a.txt", "docs/c.txt"}));
  EXPECT_THAT(out[0], HasSubstr("Bravo"));
  EXPECT_THAT(out[2], HasSubstr("Charlie"));

  runOptions fromStdin;
  fromStdin.stdinData = "a.txt\n# comment\ndocs\n";
  auto s = zv({"parse", "--inputs-from", "-", "-o", "jsonl"}, fromStdin);
  ASSERT_TRUE(s.exitedWith(0)) << s.err;
  got.clear();
  for (const auto& l : lines(s.out)) got.push_back(json::parse(l)["input"]);
  EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "docs/c.txt"}));

  // A line that names nothing fails alone; the rest is sent.
  ASSERT_TRUE(emu->reset());
  file("bad.txt", "a.txt\nmissing.pdf\n");
  auto bad = zv({"parse", "--inputs-from", "bad.txt", "--out-dir", "out"});
  EXPECT_TRUE(bad.exitedWith(1));
  EXPECT_THAT(bad.err, HasSubstr("✖ missing.pdf: not a file, URL, zelvora:// or jobid:// handle\n"));
  EXPECT_THAT(bad.err, EndsWith("✖ 1 of 2 inputs failed\n"));
  EXPECT_EQ(documents("parse"), std::vector<std::string>{"a.txt"});
}

TEST_F(batch, jsonlLinesNameTheirInputAlsoWhenItFails) {
  std::string doc = file("inv.txt", "Vendor: Acme Corp\n");
  auto r = zv({"extract", "jobid://no-such-job", doc, "-f", "vendor", "-o", "jsonl"});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_THAT(r.err, EndsWith("✖ 1 of 2 inputs failed\n"));
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].rfind("{\"input\":\"jobid://no-such-job\",\"error\":", 0), 0u) << out[0];
  json second = json::parse(out[1], nullptr, false);
  ASSERT_TRUE(second.is_object()) << out[1];
  EXPECT_EQ(second["input"], doc);
  EXPECT_EQ(second["result"][0]["vendor"], "Acme Corp");
}

TEST_F(batch, skipDoneSkipsWhatIsDoneAndRedoesWhatChanged) {
  auto in = folder("in", 3);
  const std::vector<std::string> cmd = {"parse", "in", "--out-dir", "out", "--skip-done"};
  auto first = zv(cmd);
  ASSERT_TRUE(first.exitedWith(0)) << first.err;
  EXPECT_EQ(documents("parse").size(), 3u);

  // Nothing changed: no upload, no request at all.
  ASSERT_TRUE(emu->reset());
  auto again = zv(cmd);
  ASSERT_TRUE(again.exitedWith(0)) << again.err;
  EXPECT_TRUE(emu->requests().empty());
  for (int i = 0; i < 3; ++i)
    EXPECT_THAT(again.err, HasSubstr("· skipped " + in[i] + " (done: out/doc0" + std::to_string(i) + ".parse.md)\n"));
  EXPECT_THAT(again.err, Not(HasSubstr("wrote")));
  auto quiet = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-q"});
  ASSERT_TRUE(quiet.exitedWith(0)) << quiet.err;
  EXPECT_EQ(quiet.err, "");

  // Documents that have not changed for a while: the first re-run reads
  // them and keeps their size and time in the record, later ones trust it.
  const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : in) fs::last_write_time(at(f), anHourAgo);
  ASSERT_TRUE(emu->reset());
  for (int run = 0; run < 2; ++run) {
    auto settled = zv(cmd);
    ASSERT_TRUE(settled.exitedWith(0)) << settled.err;
    EXPECT_THAT(settled.err, HasSubstr("· skipped " + in[0] + " (done: out/doc00.parse.md)\n"));
    EXPECT_NE(recordOf("doc00.parse.md").value("mtime_ns", 0), 0);
  }
  EXPECT_TRUE(emu->requests().empty());

  // One document changed: only it is sent again.
  file(in[1], "Document number 1, revised\n");
  auto changed = zv(cmd);
  ASSERT_TRUE(changed.exitedWith(0)) << changed.err;
  EXPECT_EQ(documents("upload"), std::vector<std::string>{"doc01.txt"});
  EXPECT_EQ(documents("parse"), std::vector<std::string>{"doc01.txt"});
  EXPECT_THAT(slurp(at("out/doc01.parse.md")), HasSubstr("revised"));

  // The request changed (a flag, a --set): everything is done again, once.
  ASSERT_TRUE(emu->reset());
  auto chunked = zv({"parse", "in", "--out-dir", "out", "--skip-done", "--chunk", "page"});
  ASSERT_TRUE(chunked.exitedWith(0)) << chunked.err;
  EXPECT_EQ(documents("parse").size(), 3u);
  ASSERT_TRUE(emu->reset());
  ASSERT_TRUE(zv({"parse", "in", "--out-dir", "out", "--skip-done", "--chunk", "page"}).exitedWith(0));
  EXPECT_TRUE(emu->requests().empty());
  auto set = zv({"parse", "in", "--out-dir", "out", "--skip-done", "--chunk", "page", "-S", "formatting.add_page_markers=true"});
  ASSERT_TRUE(set.exitedWith(0)) << set.err;
  EXPECT_EQ(documents("parse").size(), 3u);

  // An output that went missing is done again.
  ASSERT_TRUE(emu->reset());
  fs::remove(at("out/doc02.parse.md"));
  ASSERT_TRUE(zv({"parse", "in", "--out-dir", "out", "--skip-done", "--chunk", "page", "-S",
                  "formatting.add_page_markers=true"})
                  .exitedWith(0));
  EXPECT_EQ(documents("parse"), std::vector<std::string>{"doc02.txt"});
  EXPECT_EQ(filesIn(at("out")), (std::set<std::string>{"doc00.parse.md", "doc01.parse.md", "doc02.parse.md"}));
}

TEST_F(batch, anInterruptedBatchResumesWithoutDoingAnythingTwice) {
  auto in = folder("in", 10);
  ASSERT_TRUE(emu->setLatency("parse", 400));
  const std::vector<std::string> cmd = {"parse", "in", "--out-dir", "out", "--skip-done", "-j", "2", "--report", "r1.jsonl"};
  runOptions o;
  o.signal = SIGINT;
  o.signalWhen = "wrote out/doc02";
  auto cut = zv(cmd, o);
  ASSERT_TRUE(cut.signalSent);
  EXPECT_TRUE(cut.exitedWith(1)) << cut.err;
  auto written = filesIn(at("out"));
  std::size_t done = written.size();
  ASSERT_GT(done, 0u) << cut.err;
  ASSERT_LT(done, 10u) << cut.err;
  // One closing message for the batch, and no failure line per input cut short.
  EXPECT_THAT(cut.err, EndsWith("\n✖ interrupted: " + std::to_string(done) +
                                " of 10 inputs done; run again with --skip-done to finish the rest\n"));
  EXPECT_THAT(cut.err, Not(HasSubstr("! ")));
  for (const auto& l : lines(cut.err)) EXPECT_THAT(l, Not(StartsWith("✖ in/"))) << cut.err;
  // Every file there is whole.
  for (const auto& f : written) {
    std::string n = f.substr(3, 2);
    EXPECT_EQ(slurp(at("out") / f), "Document number " + std::to_string(std::stoi(n)) + "\n") << f;
  }
  auto report = byIndex(reportOf(at("r1.jsonl")));
  std::size_t ok = 0;
  for (std::size_t i = 0; i < report.size(); ++i) {
    EXPECT_EQ(report[i]["input"], in[report[i]["index"].get<std::size_t>()]);
    if (report[i]["status"] == "ok") ok++;
    else EXPECT_EQ(report[i]["error"], "interrupted") << report[i].dump();
  }
  EXPECT_EQ(ok, done);
  std::set<std::string> doneBefore;
  for (const auto& f : written) doneBefore.insert(f.substr(0, 5) + ".txt");

  // The same command again finishes the rest and sends nothing done before.
  ASSERT_TRUE(emu->reset());
  ASSERT_TRUE(emu->setLatency("parse", 0));
  auto rest = zv({"parse", "in", "--out-dir", "out", "--skip-done", "-j", "2", "--report", "r2.jsonl"});
  ASSERT_TRUE(rest.exitedWith(0)) << rest.err;
  auto sent = documents("parse");
  EXPECT_EQ(sent.size(), 10 - done);
  for (const auto& d : sent) EXPECT_EQ(doneBefore.count(d), 0u) << d << " was done twice";
  EXPECT_EQ(documents("upload").size(), 10 - done);
  EXPECT_EQ(filesIn(at("out")).size(), 10u);
  std::size_t skipped = 0;
  for (const auto& j : reportOf(at("r2.jsonl"))) skipped += j["status"] == "skipped";
  EXPECT_EQ(skipped, done);
}

TEST_F(batch, reportLinesAreWholeAndCarryTheirPositionAlsoAfterAKill) {
  auto in = folder("in", 6);
  auto r = zv({"parse", "in", "jobid://no-such-job", "--out-dir", "out", "--report", "logs/run.jsonl", "-j", "3"});
  EXPECT_TRUE(r.exitedWith(1));
  auto report = byIndex(reportOf(at("logs/run.jsonl")));
  ASSERT_EQ(report.size(), 7u);
  for (const auto& l : lines(slurp(at("logs/run.jsonl")))) {
    auto pos = [&](const char* key) { return l.find(std::string("\"") + key + "\":"); };
    EXPECT_EQ(pos("input"), 1u) << l;
    EXPECT_LT(pos("input"), pos("index"));
    EXPECT_LT(pos("index"), pos("status"));
    EXPECT_LT(pos("status"), pos("job_id"));
    EXPECT_LT(pos("job_id"), pos("pages"));
    EXPECT_LT(pos("pages"), pos("credits"));
    EXPECT_LT(pos("credits"), pos("duration_ms"));
  }
  for (int i = 0; i < 6; ++i) {
    const json& j = report[i];
    EXPECT_EQ(j["index"], i);
    EXPECT_EQ(j["input"], in[i]);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["output"], "out/doc0" + std::to_string(i) + ".parse.md");
    EXPECT_TRUE(j["job_id"].is_string());
    EXPECT_EQ(j["pages"], 1);
    EXPECT_TRUE(j["credits"].is_number());
    EXPECT_TRUE(j["duration_ms"].is_number_integer());
    EXPECT_FALSE(j.contains("error"));
  }
  EXPECT_EQ(report[6]["status"], "failed");
  EXPECT_THAT(report[6]["error"].get<std::string>(), StartsWith("jobid://no-such-job: "));
  EXPECT_TRUE(report[6]["job_id"].is_null());
  EXPECT_FALSE(report[6].contains("output"));

  // Killed halfway: what is there is whole lines, one for every output
  // written.
  auto many = folder("big", 30);
  ASSERT_TRUE(emu->setLatency("parse", 60));
  runOptions o;
  o.signal = SIGKILL;
  o.signalWhen = "wrote out2/doc05";
  auto killed = zv({"parse", "big", "--out-dir", "out2", "--report", "big.jsonl", "-j", "4"}, o);
  ASSERT_TRUE(killed.signalSent);
  EXPECT_EQ(killed.termSignal, SIGKILL);
  auto partial = reportOf(at("big.jsonl"));
  ASSERT_LT(partial.size(), 30u);
  std::set<std::string> reportedOutputs;
  for (const auto& j : partial) {
    EXPECT_EQ(j["input"], many[j["index"].get<std::size_t>()]);
    EXPECT_EQ(j["status"], "ok");
    EXPECT_TRUE(fs::exists(at(j["output"].get<std::string>())));
    reportedOutputs.insert(j["output"].get<std::string>().substr(5));
  }
  EXPECT_EQ(reportedOutputs, filesIn(at("out2")));
}

TEST_F(batch, summaryLineAtATerminal) {
  folder("in", 3);
  ptyOptions o;
  o.cols = 200;
  auto r = runPty(here({"parse", "in", "--out-dir", "out", "--report", "r.jsonl"}, {}, o));
  ASSERT_TRUE(r.exitedWith(0)) << r.tty;
  EXPECT_THAT(r.tty, HasSubstr("3 ok · 0 failed · 0 skipped · 3 pages · 3.0 credits · "));
  // In a pipe too: every batch of several inputs ends with it.
  auto piped = zv({"parse", "in", "--out-dir", "out", "--report", "r.jsonl"});
  EXPECT_THAT(piped.err, HasSubstr("· 3 ok · 0 failed · 0 skipped · 3 pages · 3.0 credits · "));
  // Not for one input away from a terminal, and not under -q.
  EXPECT_THAT(zv({"parse", "in/doc00.txt", "--report", "r.jsonl"}).err, Not(HasSubstr(" ok · ")));
  EXPECT_THAT(zv({"parse", "in", "--out-dir", "out", "-q"}).err, Not(HasSubstr(" ok · ")));
}

TEST_F(batch, theOutputLocationIsCheckedBeforeAnythingIsSent) {
  std::string a = file("a.txt", "Alpha\n"), b = file("b.txt", "Bravo\n");
  file("blocker", "a file where a folder should be\n");
  fs::create_directories(at("taken"));
  struct tc {
    std::vector<std::string> args;
    std::string err;
  };
  const tc cases[] = {
      {{"parse", a, b, "--out-dir", "blocker/out"}, "✖ --out-dir blocker/out: not a directory\n"},
      {{"parse", a, b, "--out-dir", "blocker"}, "✖ --out-dir blocker: not a directory\n"},
      {{"parse", a, "--save", "taken"}, "✖ --save taken: is a directory\n"},
      {{"edit", a, "-i", "x", "--save", "taken"}, "✖ --save taken: is a directory\n"},
      {{"parse", a, b, "--report", "taken"}, "✖ --report taken: is a directory\n"},
      {{"parse", a, "-c", "taken"}, "✖ -c taken: is a directory\n"},
      {{"parse", a, "--config", "missing.json"}, "✖ -c missing.json: no such file or directory\n"},
      {{"parse", a, "--skip-done"}, "✖ --skip-done needs --out-dir\n"},
      {{"parse", a, "--shard", "3/2"}, "✖ --shard: \"3/2\" is not k/n with 1 <= k <= n, auto or auto/N\n"},
      {{"parse", a, "--inputs-from", "nothing.txt"}, "✖ --inputs-from: open nothing.txt: no such file or directory\n"},
      // jsonl is the document commands' alone; json is what version writes.
      {{"version", "-o", "jsonl"},
       "✖ --output: \"jsonl\" is not one of auto | pretty | md | json | payload | id\n  did you mean 'json'?\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(emu->reset());
    auto r = zv(c.args);
    EXPECT_TRUE(r.exitedWith(1)) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(emu->requests().empty()) << c.err;
  }

  // Flags that do not apply are named, and the run goes on.
  auto save = zv({"parse", a, b, "--save", "x.md"});
  ASSERT_TRUE(save.exitedWith(0)) << save.err;
  EXPECT_THAT(save.err, StartsWith("! --save applies to one input; use --out-dir for 2 inputs\n"));
  EXPECT_THAT(save.out, HasSubstr("Bravo"));
  EXPECT_FALSE(fs::exists(at("x.md")));
  auto outDir = zv({"parse", a, "--out-dir", "out"});
  ASSERT_TRUE(outDir.exitedWith(0)) << outDir.err;
  EXPECT_THAT(outDir.err, StartsWith("! --out-dir applies to several inputs; use --save for one input\n"));
  EXPECT_THAT(outDir.out, HasSubstr("Alpha"));
  EXPECT_FALSE(fs::exists(at("out")));
}

TEST_F(batch, fileExtensionsFollowTheOutputForm) {
  std::string a = file("a.txt", "Alpha\n"), b = file("b.txt", "Bravo\n");
  ASSERT_TRUE(zv({"parse", a, b, "--out-dir", "md"}).exitedWith(0));
  EXPECT_EQ(filesIn(at("md")), (std::set<std::string>{"a.parse.md", "b.parse.md"}));
  ASSERT_TRUE(zv({"parse", a, b, "--out-dir", "json", "-o", "json"}).exitedWith(0));
  EXPECT_EQ(filesIn(at("json")), (std::set<std::string>{"a.parse.json", "b.parse.json"}));
  EXPECT_EQ(json::parse(slurp(at("json/a.parse.json")), nullptr, false)["response_type"], "parse");
  ASSERT_TRUE(zv({"parse", a, b, "--out-dir", "ids", "-o", "id"}).exitedWith(0));
  EXPECT_EQ(filesIn(at("ids")), (std::set<std::string>{"a.parse.txt", "b.parse.txt"}));
  EXPECT_THAT(slurp(at("ids/a.parse.txt")), StartsWith("jobid://"));
  ASSERT_TRUE(zv({"split", a, b, "-C", "x=y", "--out-dir", "tsv", "-o", "md"}).exitedWith(0));
  EXPECT_EQ(filesIn(at("tsv")), (std::set<std::string>{"a.split.tsv", "b.split.tsv"}));
}

// Shards started together into one folder: every input done exactly once,
// in one shard only, with names that stay put when the shards change, even
// for inputs whose names collide across shards.
TEST_F(batch, shardsShareOneOutputDirectory) {
  auto in = folder("in", 12);
  for (int i = 1; i <= 6; ++i) in.push_back(file("in/d" + std::to_string(i) + "/a.txt", "Alpha " + std::to_string(i) + "\n"));
  std::sort(in.begin(), in.end());
  ASSERT_TRUE(emu->setLatency("parse", 50));

  std::vector<runResult> results(3);
  std::vector<std::thread> shards;
  for (int k = 1; k <= 3; ++k) {
    shards.emplace_back([&, k] {
      results[k - 1] = zv({"parse", "in", "--out-dir", "out", "--skip-done", "--shard", std::to_string(k) + "/3",
                           "--report", "r" + std::to_string(k) + ".jsonl", "-j", "2"});
    });
  }
  for (auto& t : shards) t.join();
  std::multiset<std::string> reported;
  std::set<int> shardsOfA;
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(results[k - 1].exitedWith(0)) << results[k - 1].err;
    for (const auto& j : reportOf(at("r" + std::to_string(k) + ".jsonl"))) {
      EXPECT_EQ(j["status"], "ok");
      reported.insert(j["input"]);
      if (j["input"].get<std::string>().ends_with("/a.txt")) shardsOfA.insert(k);
    }
  }
  EXPECT_EQ(std::vector<std::string>(reported.begin(), reported.end()), in);  // disjoint and complete
  EXPECT_GE(shardsOfA.size(), 2u) << "the colliding names should meet in different shards";
  EXPECT_EQ(documents("parse").size(), in.size());

  // Every input has its own file, holding its own text.
  auto names = filesIn(at("out"));
  EXPECT_EQ(names.size(), in.size());
  std::set<std::string> alphas;
  for (const auto& n : names)
    if (fs::path(n).filename() == "a.parse.md") alphas.insert(slurp(at("out") / n));
  EXPECT_EQ(alphas.size(), 6u);

  // Other shard counts and a plain run find everything done, under the
  // same names.
  ASSERT_TRUE(emu->reset());
  for (const char* s : {"1/2", "2/2"}) {
    auto r = zv({"parse", "in", "--out-dir", "out", "--skip-done", "--shard", s});
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
  }
  auto all = zv({"parse", "in", "--out-dir", "out", "--skip-done", "--report", "all.jsonl"});
  ASSERT_TRUE(all.exitedWith(0)) << all.err;
  EXPECT_TRUE(emu->requests().empty());
  EXPECT_EQ(filesIn(at("out")), names);
  for (const auto& j : reportOf(at("all.jsonl"))) EXPECT_EQ(j["status"], "skipped") << j.dump();
}

TEST_F(batch, gnuParallelRunsTheShards) {
  std::string parallel = onPath("parallel");
  if (parallel.empty()) GTEST_SKIP() << "GNU parallel is not installed (scripts/setup installs it)";
  auto in = folder("in", 16);
  runOptions o;
  o.program = parallel;
  o.timeLimit = std::chrono::seconds(120);
  auto r = run(here({"--will-cite", "--halt", "now,fail=1", "-j", "4", zelvoraBin(), "parse", "in", "--out-dir", "out",
                     "--skip-done", "--shard", "{}/4", "--report", "report-{}.jsonl", "-q", ":::", "1", "2", "3", "4"},
                    {}, o));
  ASSERT_TRUE(r.exitedWith(0)) << r.err << r.out;
  std::vector<std::string> reported;
  for (int k = 1; k <= 4; ++k)
    for (const auto& i : inputsOf(reportOf(at("report-" + std::to_string(k) + ".jsonl")))) reported.push_back(i);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, in);
  auto sent = documents("parse");
  std::sort(sent.begin(), sent.end());
  std::vector<std::string> expected;
  for (const auto& l : in) expected.push_back(fs::path(l).filename().string());
  EXPECT_EQ(sent, expected);  // each input once
  EXPECT_EQ(filesIn(at("out")).size(), in.size());
}

}  // namespace
