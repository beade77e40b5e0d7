// Several inputs in one document command against the emulator: output in
// input order whatever the completion order, -j 1 one input at a time,
// failure lines, error objects and the failure count, headers at a terminal,
// per-input files under --out-dir with distinct names, and stopping early
// when a result cannot be written or the run is interrupted.
#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include "emulator_suite.h"

namespace {

using namespace e2e;
using ::testing::ElementsAre;
using ::testing::EndsWith;
namespace fs = std::filesystem;

// The labels of the "✔ <command> <label> ..." lines, in the order written.
std::vector<std::string> finished(const std::string& err, const std::string& command) {
  std::vector<std::string> labels;
  const std::string mark = "✔ " + command + " ";
  for (const auto& l : lines(err)) {
    if (l.rfind(mark, 0) != 0) continue;
    std::string rest = l.substr(mark.size());
    labels.push_back(rest.substr(0, rest.find(' ')));
  }
  return labels;
}

class many : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args, runOptions o = {}) { return run(here(std::move(args), {}, std::move(o))); }
  runResult zvPty(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ptyOptions o;
    o.cols = 200;
    return runPty(here(std::move(args), env, std::move(o)));
  }
  // Writes rel under the test directory; returns rel (commands run there).
  std::string file(const std::string& rel, const std::string& text) {
    dir.write(rel, text);
    return rel;
  }
  // Parse and upload requests, in arrival order.
  std::vector<zelvora::e2e::LoggedRequest> work() {
    std::vector<zelvora::e2e::LoggedRequest> out;
    for (auto& r : emu->requests())
      if (r.op == "parse" || r.op == "upload") out.push_back(r);
    return out;
  }

};

TEST_F(many, outputKeepsInputOrderWhenCompletionsArriveReversed) {
  std::string a = file("a.txt", "Alpha document\n");
  std::string b = emu->upload("b.txt", "Bravo document\n");
  std::string c = emu->upload("c.txt", "Charlie document\n");
  ASSERT_THAT(b, StartsWith("zelvora://"));
  ASSERT_THAT(c, StartsWith("zelvora://"));
  // Only a.txt is uploaded by the run, and that upload is slow; of the two
  // handles, whichever reaches the service first is answered later. So the
  // first input always finishes last.
  ASSERT_TRUE(emu->scriptReply({{"path", "/upload"}, {"delay_ms", 1500}}));
  ASSERT_TRUE(emu->scriptReply({{"path", "/parse"}, {"delay_ms", 600}}));

  auto r = zv({"parse", a, b, c, "-j", "3"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  auto done = finished(r.err, "parse");
  ASSERT_EQ(done.size(), 3u) << r.err;
  EXPECT_EQ(done.back(), a) << r.err;
  auto pa = r.out.find("Alpha document"), pb = r.out.find("Bravo document"), pc = r.out.find("Charlie document");
  ASSERT_NE(pa, std::string::npos) << r.out;
  ASSERT_NE(pb, std::string::npos) << r.out;
  ASSERT_NE(pc, std::string::npos) << r.out;
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pc);
  EXPECT_THAT(r.out, Not(HasSubstr("── ")));  // no headers into a pipe

  // The same run in JSON: one full response per input, in input order.
  ASSERT_TRUE(emu->scriptReply({{"path", "/upload"}, {"delay_ms", 1500}}));
  ASSERT_TRUE(emu->scriptReply({{"path", "/parse"}, {"delay_ms", 600}}));
  auto j = zv({"parse", a, b, c, "-j", "3", "-o", "json"});
  ASSERT_TRUE(j.exitedWith(0)) << j.err;
  pa = j.out.find("Alpha document"), pb = j.out.find("Bravo document"), pc = j.out.find("Charlie document");
  ASSERT_NE(pa, std::string::npos) << j.out;
  EXPECT_LT(pa, pb);
  EXPECT_LT(pb, pc);
  EXPECT_EQ(finished(j.err, "parse").back(), a) << j.err;
}

TEST_F(many, oneJobSendsOneInputAtATime) {
  std::vector<std::string> in = {file("one.txt", "First\n"), file("two.txt", "Second\n"),
                                 file("three.txt", "Third\n")};
  ASSERT_TRUE(emu->setLatency("upload", 150));
  ASSERT_TRUE(emu->setLatency("parse", 300));
  auto r = zv({"parse", in[0], in[1], in[2], "-j", "1"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(finished(r.err, "parse"), in);
  EXPECT_LT(r.out.find("First"), r.out.find("Second"));
  EXPECT_LT(r.out.find("Second"), r.out.find("Third"));

  // Each request reaches the service only after the one before it was
  // answered, and an answer takes at least the operation's latency.
  auto log = work();
  std::vector<std::string> ops;
  for (auto& e : log) ops.push_back(e.op);
  EXPECT_THAT(ops, ElementsAre("upload", "parse", "upload", "parse", "upload", "parse"));
  for (std::size_t k = 1; k < log.size(); ++k) {
    double least = log[k - 1].op == "parse" ? 300 : 150;
    EXPECT_GE(log[k].tMs - log[k - 1].tMs, least - 1) << "request " << k << " came too early";
  }
}

TEST_F(many, failedInputsAreReportedInPlaceAndCounted) {
  std::string doc = file("inv.txt", "Vendor: Acme Corp\n");
  const std::string bad = "jobid://no-such-job";

  // Default format into a pipe: the error object, then the markdown.
  auto r = zv({"parse", bad, doc});
  EXPECT_TRUE(r.exitedWith(1));
  auto err = lines(r.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "✖ 1 of 2 inputs failed");
  auto failLine = std::find_if(err.begin(), err.end(), [&](const std::string& l) { return l.rfind("✖ " + bad + ": ", 0) == 0; });
  ASSERT_NE(failLine, err.end()) << r.err;
  auto out = lines(r.out);
  ASSERT_GE(out.size(), 2u) << r.out;
  json obj = json::parse(out[0], nullptr, false);
  ASSERT_TRUE(obj.is_object()) << out[0];
  EXPECT_EQ(out[0].rfind("{\"error\":", 0), 0u) << "error comes first: " << out[0];
  EXPECT_EQ(obj["input"], bad);
  EXPECT_EQ("✖ " + obj["error"].get<std::string>(), *failLine);
  EXPECT_THAT(r.out, HasSubstr("Vendor: Acme Corp"));

  // -o json: the error object, then the second input's full response.
  auto j = zv({"parse", bad, doc, "-o", "json"});
  EXPECT_TRUE(j.exitedWith(1));
  EXPECT_THAT(j.err, EndsWith("✖ 1 of 2 inputs failed\n"));
  auto nl = j.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  json first = json::parse(j.out.substr(0, nl), nullptr, false);
  json second = json::parse(j.out.substr(nl + 1), nullptr, false);
  ASSERT_TRUE(first.is_object()) << j.out;
  ASSERT_TRUE(second.is_object()) << j.out;
  EXPECT_EQ(first["input"], bad);
  EXPECT_EQ(second["response_type"], "parse");

  // Plain markdown asked for: no error objects on standard output; and no
  // headers into a pipe even when colour is forced.
  auto md = zv({"parse", bad, doc, "-o", "md", "--color", "always"});
  EXPECT_TRUE(md.exitedWith(1));
  EXPECT_THAT(md.out, Not(HasSubstr("\"error\"")));
  EXPECT_THAT(md.out, Not(HasSubstr("── ")));
  EXPECT_THAT(md.out, HasSubstr("Vendor: Acme Corp"));

  // --quiet hides the success lines but never the failure lines.
  auto quiet = zv({"parse", bad, doc, "-q"});
  EXPECT_THAT(quiet.err, HasSubstr("✖ " + bad + ": "));
  EXPECT_THAT(quiet.err, Not(HasSubstr("✔")));

  // Every input failing.
  auto all = zv({"parse", bad, "jobid://another-missing-job", "-o", "payload"});
  EXPECT_THAT(all.err, EndsWith("✖ 2 of 2 inputs failed\n"));
  EXPECT_EQ(lines(all.out).size(), 2u) << all.out;
}

TEST_F(many, headersAtATerminal) {
  std::string doc = file("inv.txt", "Vendor: Acme Corp\n");
  const std::string bad = "jobid://no-such-job";

  auto r = zvPty({"parse", bad, doc, "--color", "always"});
  EXPECT_TRUE(r.exitedWith(1));
  auto failAt = r.tty.find("\x1b[31m✖\x1b[0m " + bad + ": ");
  auto headerAt = r.tty.find("── " + doc + " ");
  ASSERT_NE(failAt, std::string::npos) << r.tty;
  ASSERT_NE(headerAt, std::string::npos) << r.tty;
  EXPECT_LT(failAt, headerAt);
  EXPECT_LT(headerAt, r.tty.find("Vendor: Acme Corp"));
  EXPECT_THAT(r.tty, HasSubstr("\x1b[1m\x1b[34m── " + doc + " \x1b[0m\x1b[0m\r\n"));
  EXPECT_THAT(r.tty, HasSubstr("1 of 2 inputs failed"));
  EXPECT_THAT(r.tty, Not(HasSubstr("{\"error\"")));  // no error objects at a terminal

  auto plain = zvPty({"parse", bad, doc}, {{"NO_COLOR", "1"}});
  EXPECT_THAT(plain.tty, HasSubstr("── " + doc + " \r\n"));
  EXPECT_THAT(plain.tty, Not(HasSubstr("\x1b[34m")));

  auto ids = zvPty({"parse", doc, doc, "-o", "id"});
  EXPECT_TRUE(ids.exitedWith(0)) << ids.tty;
  EXPECT_THAT(ids.tty, Not(HasSubstr("── ")));
  EXPECT_THAT(ids.tty, HasSubstr("jobid://"));
}

TEST_F(many, outDirWritesOneFilePerInput) {
  auto first = zv({"parse", file("seed.txt", "Seed text\n"), "-o", "id"});
  ASSERT_TRUE(first.exitedWith(0)) << first.err;
  std::string handle = first.out.substr(0, first.out.find('\n'));
  ASSERT_THAT(handle, StartsWith("jobid://"));
  std::string id = handle.substr(8);

  std::string inv = file("docs/inv.txt", "Vendor: Acme Corp\nTotal: 12\n");
  std::string page = file("scans/page.one.md", "# Page one\n\nBody text.\n");
  auto r = zv({"parse", inv, page, handle, "--out-dir", "out"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(r.out, "");
  fs::path out = dir.path() / "out";
  EXPECT_THAT(slurp(out / "inv.parse.md"), HasSubstr("Vendor: Acme Corp"));
  EXPECT_THAT(slurp(out / "page.one.parse.md"), HasSubstr("Page one"));
  EXPECT_THAT(slurp(out / (id + ".parse.md")), HasSubstr("Seed text"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/inv.parse.md\n"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/page.one.parse.md\n"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/" + id + ".parse.md\n"));
  // The three outputs, and the done-record every output folder keeps.
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(out)) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{".zelvora-done", "inv.parse.md", "page.one.parse.md", id + ".parse.md"}));

  // extract files hold the extracted value; with a failure only the error
  // object reaches standard output.
  auto ex = zv({"extract", inv, "jobid://no-such-job", "-f", "vendor", "--out-dir", "ex"});
  EXPECT_TRUE(ex.exitedWith(1));
  json value = json::parse(slurp(dir.path() / "ex" / "inv.extract.json"), nullptr, false);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value["vendor"], "Acme Corp");
  json obj = json::parse(ex.out, nullptr, false);
  ASSERT_TRUE(obj.is_object()) << ex.out;
  EXPECT_EQ(obj["input"], "jobid://no-such-job");
}

// Inputs found in a folder keep their folders below the output folder;
// names clash only inside one folder, and there the later input gets a
// number.
TEST_F(many, outDirNeverOverwritesAnEarlierInputsFile) {
  file("docs/a.txt", "Alpha top\n");
  file("docs/a.md", "Alpha markdown\n");
  file("docs/sub/a.txt", "Alpha nested\n");
  file("docs/sub/deeper/a.md", "Alpha deeper\n");
  auto r = zv({"parse", "docs", "--out-dir", "out", "-j", "3"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  fs::path out = dir.path() / "out";
  EXPECT_THAT(slurp(out / "a.parse.md"), HasSubstr("Alpha markdown"));
  EXPECT_THAT(slurp(out / "a-2.parse.md"), HasSubstr("Alpha top"));
  EXPECT_THAT(slurp(out / "sub" / "a.parse.md"), HasSubstr("Alpha nested"));
  EXPECT_THAT(slurp(out / "sub" / "deeper" / "a.parse.md"), HasSubstr("Alpha deeper"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/a.parse.md\n"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/a-2.parse.md (a.parse.md was taken by an earlier input)\n"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/sub/a.parse.md\n"));
  EXPECT_THAT(r.err, HasSubstr("✔ wrote out/sub/deeper/a.parse.md\n"));
}

TEST_F(many, aResultThatCannotBeWrittenStopsTheWorkInFlight) {
  std::vector<std::string> args = {"parse"};
  for (int k = 0; k < 8; ++k) args.push_back(file("in" + std::to_string(k) + ".txt", "Doc " + std::to_string(k) + "\n"));
  file("blocker", "a file where the output directory should be\n");
  for (std::string a : {"--out-dir", "blocker/out", "-j", "2"}) args.push_back(a);
  ASSERT_TRUE(emu->setLatency("parse", 800));

  auto r = zv(args);
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("inputs failed")));
  EXPECT_THAT(r.err, Not(HasSubstr("wrote")));
  EXPECT_THAT(r.err, HasSubstr("blocker"));
  // The first two finish together and their write fails at once; the two
  // inputs taken up next are cancelled, and nothing later is ever sent.
  EXPECT_LE(emu->requestsTo("/parse", "POST").size(), 4u);
}

TEST_F(many, firstResultIsWrittenEarlyAndAnInterruptStops) {
  std::vector<std::string> args = {"parse"};
  for (int k = 0; k < 5; ++k) args.push_back(file("in" + std::to_string(k) + ".txt", "Doc number " + std::to_string(k) + "\n"));
  args.push_back("-j");
  args.push_back("1");
  ASSERT_TRUE(emu->setLatency("parse", 500));

  runOptions o;
  o.signal = SIGINT;
  // Sent once the first result is on standard output: it must come while
  // the later inputs are still running, not after the last one.
  o.signalWhen = "Doc number 0";
  o.timeLimit = std::chrono::seconds(30);
  auto r = zv(args, o);
  ASSERT_TRUE(r.signalSent);
  EXPECT_FALSE(r.timedOut) << r.err;
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  // One line for the batch, with how far it got; none per input cut short.
  auto errLines = lines(r.err);
  ASSERT_FALSE(errLines.empty());
  EXPECT_THAT(errLines.back(), testing::MatchesRegex("✖ interrupted: [1-4] of 5 inputs done")) << r.err;
  EXPECT_EQ(std::count_if(errLines.begin(), errLines.end(), [](const std::string& l) { return l.starts_with("✖"); }), 1)
      << r.err;
  EXPECT_THAT(r.out, HasSubstr("Doc number 0"));
  EXPECT_THAT(r.out, Not(HasSubstr("Doc number 4")));
  EXPECT_LT(emu->requestsTo("/parse", "POST").size(), 5u);
}

TEST_F(many, dryRunPrintsEveryBodyWholeAndSendsNothing) {
  std::vector<std::string> args = {"parse", "--dry-run", "-j", "8", "--set", "formatting.add_page_markers=true"};
  for (int k = 0; k < 12; ++k) args.push_back(file("d" + std::to_string(k) + ".txt", "x\n"));
  auto r = zv(args);
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  std::istringstream in(r.out);
  for (int k = 0; k < 12; ++k) {
    json body;
    ASSERT_NO_THROW(in >> body) << r.out;
    EXPECT_EQ(body["input"], "zelvora://<upload of d" + std::to_string(k) + ".txt>");
  }
  EXPECT_TRUE(emu->requestsTo("/upload").empty());
  EXPECT_TRUE(emu->requestsTo("/parse").empty());
}

}  // namespace
