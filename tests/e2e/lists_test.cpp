// Lists of inputs and special files against the emulator: a FIFO or a
// device among the inputs fails alone at once instead of holding the batch,
// a list on standard input is taken line by line as it comes (and an
// interrupt or a stop ends the batch while the list is silent), a list
// reads the same from a file and from standard input whatever its line
// ends, a line beyond the bound is an error of the list, and an entry that
// names nothing fails alone.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "emulator_suite.h"

namespace {

using namespace e2e;
using ::testing::EndsWith;
namespace fs = std::filesystem;

class lists : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args, runOptions o = {}) { return run(here(std::move(args), {}, std::move(o))); }
  std::string file(const std::string& rel, const std::string& text) {
    dir.write(rel, text);
    return rel;
  }
  fs::path at(const std::string& rel) const { return dir.path() / rel; }
  std::size_t requests(const std::string& op) const {
    std::size_t n = 0;
    for (const auto& r : emu->requests()) n += r.op == op;
    return n;
  }
  // The "input" of each line of -o jsonl output.
  static std::vector<std::string> jsonlInputs(const std::string& out) {
    std::vector<std::string> got;
    for (const auto& l : lines(out)) {
      json j = json::parse(l, nullptr, false);
      got.push_back(j.is_object() ? j.value("input", "?") : "not JSON: " + l);
    }
    return got;
  }
};

// Opening a FIFO waits for a writer and a device never ends: neither may be
// read as a document, named directly or found in a list, with or without a
// done-record (which reads the file to know it).
TEST_F(lists, specialFilesFailAloneAtOnce) {
  file("a.txt", "Alpha\n");
  ASSERT_EQ(::mkfifo(at("pipe.pdf").c_str(), 0600), 0);
  file("list.txt", "a.txt\npipe.pdf\n/dev/zero\n");
  struct tc {
    std::vector<std::string> args;
    std::vector<std::string> failures;
  };
  const tc cases[] = {
      {{"parse", "pipe.pdf"}, {"✖ pipe.pdf: not a regular file"}},
      {{"parse", "a.txt", "pipe.pdf", "/dev/zero"},
       {"✖ pipe.pdf: not a regular file", "✖ /dev/zero: not a regular file", "✖ 2 of 3 inputs failed"}},
      {{"parse", "--inputs-from", "list.txt", "--out-dir", "out", "--skip-done"},
       {"✖ pipe.pdf: not a regular file", "✖ /dev/zero: not a regular file", "✖ 2 of 3 inputs failed"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(emu->reset());
    runOptions o;
    o.timeLimit = 30s;  // a hang shows as a failure, not a stuck suite
    auto r = zv(c.args, o);
    ASSERT_FALSE(r.timedOut) << c.args.back();
    EXPECT_TRUE(r.exitedWith(1)) << r.err;
    std::vector<std::string> failures;
    for (const auto& l : lines(r.err))
      if (l.starts_with("✖")) failures.push_back(l);
    EXPECT_EQ(failures, c.failures) << r.err;
    // Only the regular file was sent.
    EXPECT_EQ(requests("upload"), c.failures.size() == 1 ? 0u : 1u) << c.args.back();
  }
  EXPECT_EQ(slurp(at("out/a.parse.md")), "Alpha\n");
}

// A list on standard input is taken as its lines come: the first input is
// done while the writer of the list has not finished, and an interrupt
// ends the batch while the list is silent, whatever the signal (or a
// terminal's Ctrl-C, where the list is typed and the progress line counts
// without a total).
TEST_F(lists, aListOnStandardInputIsTakenAsItComes) {
  file("a.txt", "Alpha\n");
  for (int sig : {SIGINT, SIGTERM}) {
    ASSERT_TRUE(emu->reset());
    fs::remove_all(at("out"));
    runOptions o;
    o.stdinData = "a.txt\n";
    o.keepStdinOpen = true;
    o.signal = sig;
    o.signalWhen = "wrote out/a.parse.md";
    o.timeLimit = 30s;
    auto r = zv({"parse", "--inputs-from", "-", "--out-dir", "out"}, o);
    ASSERT_TRUE(r.signalSent) << r.err;
    EXPECT_TRUE(r.exitedWith(1)) << sig << r.err;
    EXPECT_THAT(r.err, EndsWith("✖ interrupted: 1 of 1 inputs done; run again with --skip-done to finish the rest\n"));
    EXPECT_EQ(slurp(at("out/a.parse.md")), "Alpha\n");
  }

  ASSERT_TRUE(emu->reset());
  fs::remove_all(at("out"));
  ptyOptions t;
  t.cols = 100;
  t.stdinData = "a.txt\n";
  t.signal = SIGINT;
  t.viaKeyboard = true;
  t.signalWhen = " parse 1 · 1 done";
  t.timeLimit = 30s;
  auto r = runPty(here({"parse", "--inputs-from", "-", "--out-dir", "out"}, {}, t));
  ASSERT_TRUE(r.signalSent) << r.tty;
  EXPECT_TRUE(r.exitedWith(1)) << r.tty;
  EXPECT_THAT(r.tty, Not(HasSubstr(" parse 1/"))) << r.tty;
  EXPECT_THAT(r.tty, Not(HasSubstr(" left"))) << r.tty;
  EXPECT_THAT(r.tty, HasSubstr("interrupted: 1 of 1 inputs done")) << r.tty;
}

// A batch that stops (a refused key) does not wait for the next line of a
// silent list, nor read the list on for the report: the inputs taken are
// counted and reported.
TEST_F(lists, aStoppedBatchDoesNotWaitForItsList) {
  file("a.txt", "Alpha\n");
  file("b.txt", "Bravo\n");
  runOptions o;
  o.stdinData = "a.txt\nb.txt\n";
  o.keepStdinOpen = true;
  o.timeLimit = 30s;
  auto r = run(here({"parse", "--inputs-from", "-", "--out-dir", "out", "--report", "r.jsonl"},
                    {{"ZELVORA_API_KEY", "not-a-key"}}, o));
  ASSERT_FALSE(r.timedOut) << r.err;
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_THAT(lines(r.err).back(), testing::MatchesRegex("  the batch stopped: [0-2] of [12] inputs not attempted"))
      << r.err;
  auto rows = lines(slurp(at("r.jsonl")));
  EXPECT_THAT(rows.size(), testing::AllOf(testing::Ge(1u), testing::Le(2u))) << r.err;
  for (const auto& row : rows) EXPECT_EQ(json::parse(row, nullptr, false).value("status", ""), "failed") << row;
}

// One reader for a list wherever it comes from: a byte-order mark at the
// start is not part of the first name, CR, LF and CRLF all end lines, and
// only ASCII white space is trimmed (a name may end in U+00A0).
TEST_F(lists, aListReadsTheSameFromAFileAndFromStandardInput) {
  file("a.txt", "Alpha\n");
  file("b.txt", "Bravo\n");
  file("docs/c.txt", "Charlie\n");
  file("nb.txt", "plain\n");
  file("nb.txt\u00A0", "with a no-break space\n");
  const std::string list = "\xEF\xBB\xBF" "a.txt\r docs \r\n# a comment\rnb.txt\u00A0\n\r\n\tb.txt ";
  file("list.txt", list);
  const std::vector<std::string> want{"a.txt", "docs/c.txt", "nb.txt\u00A0", "b.txt"};

  auto fromFile = zv({"parse", "--inputs-from", "list.txt", "-o", "jsonl"});
  EXPECT_TRUE(fromFile.exitedWith(0)) << fromFile.err;
  EXPECT_EQ(jsonlInputs(fromFile.out), want);
  runOptions o;
  o.stdinData = list;
  auto fromStdin = zv({"parse", "--inputs-from", "-", "-o", "jsonl"}, o);
  EXPECT_TRUE(fromStdin.exitedWith(0)) << fromStdin.err;
  EXPECT_EQ(jsonlInputs(fromStdin.out), want);
  // The name with U+00A0 was read, not the one without.
  EXPECT_THAT(fromStdin.out, Not(HasSubstr("plain")));
}

// A line longer than 64 KiB, or one holding a NUL byte, is no name: the list
// is not a list of names and the batch ends with an error naming the line.
// A list in a file is read through before anything is sent; one on
// standard input goes as far as its last good line.
TEST_F(lists, aLineBeyondTheBoundIsAnErrorOfTheList) {
  file("a.txt", "Alpha\n");
  const std::string longLine = "a.txt\n" + std::string(70000, 'x') + "\n";
  file("long.txt", longLine);
  struct tc {
    std::vector<std::string> args;
    std::string stdinData;
    std::string err;
    std::size_t parses;
  };
  const tc cases[] = {
      {{"--inputs-from", "/dev/zero"}, "", "✖ --inputs-from: /dev/zero: line 1 holds a NUL byte\n", 0},
      {{"--inputs-from", "long.txt"}, "", "✖ --inputs-from: long.txt: line 2 is longer than 64 KiB\n", 0},
      {{"--inputs-from", "-"}, longLine, "✖ --inputs-from: standard input: line 2 is longer than 64 KiB\n", 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(emu->reset());
    std::vector<std::string> args{"parse", "--out-dir", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    runOptions o;
    o.stdinData = c.stdinData;
    o.timeLimit = 20s;
    auto r = zv(args, o);
    ASSERT_FALSE(r.timedOut) << c.err;
    EXPECT_TRUE(r.exitedWith(1)) << r.err;
    EXPECT_THAT(r.err, EndsWith(c.err));
    EXPECT_EQ(requests("parse"), c.parses) << c.err;
    fs::remove_all(at("out"));
  }
}

// An entry that names nothing is one failed input with its report line;
// the others go on. A positional argument that names nothing still stops
// the command before anything is sent, and so does "-" when standard input
// holds the list.
TEST_F(lists, aListEntryThatNamesNothingFailsAlone) {
  file("a.txt", "Alpha\n");
  file("b.txt", "Bravo\n");
  file("list.txt", "a.txt\nmissing.pdf\nb.txt\n");
  auto r = zv({"parse", "--inputs-from", "list.txt", "--out-dir", "out", "--report", "r.jsonl"});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_THAT(r.err, HasSubstr("✖ missing.pdf: not a file, URL, zelvora:// or jobid:// handle\n"));
  EXPECT_THAT(r.err, EndsWith("✖ 1 of 3 inputs failed\n"));
  EXPECT_EQ(slurp(at("out/a.parse.md")), "Alpha\n");
  EXPECT_EQ(slurp(at("out/b.parse.md")), "Bravo\n");
  EXPECT_EQ(requests("parse"), 2u);
  std::map<std::string, std::string> status;
  for (const auto& l : lines(slurp(at("r.jsonl")))) {
    json j = json::parse(l, nullptr, false);
    ASSERT_TRUE(j.is_object()) << l;
    status[j.value("input", "")] = j.value("status", "");
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"a.txt", "ok"}, {"missing.pdf", "failed"}, {"b.txt", "ok"}}));

  ASSERT_TRUE(emu->reset());
  auto positional = zv({"parse", "a.txt", "missing.pdf", "--out-dir", "out2"});
  EXPECT_TRUE(positional.exitedWith(1));
  EXPECT_EQ(positional.err, "✖ missing.pdf: not a file, URL, zelvora:// or jobid:// handle\n");
  // Standard input cannot be both the list and a document.
  runOptions o;
  o.stdinData = "a.txt\n";
  auto both = zv({"parse", "-", "--inputs-from", "-"}, o);
  EXPECT_TRUE(both.exitedWith(1));
  EXPECT_EQ(both.err, "✖ -: standard input holds the input list\n");
  EXPECT_TRUE(emu->requests().empty());
}

// --include and --exclude choose the files a folder gives by their path
// under it; a file named itself is taken all the same.
TEST_F(lists, includeAndExcludeChooseFilesInFolders) {
  for (const char* f : {"in/a.txt", "in/b.md", "in/2024/q1/c.txt", "in/2024/q1/draft-c.txt", "in/old/d.txt",
                        "in/x/old/e.txt", "loose.md"})
    file(f, std::string("Text of ") + f + "\n");
  auto r = zv({"parse", "in", "loose.md", "--include", "**/*.txt", "--exclude", "old", "--exclude", "**/draft-*",
               "-o", "jsonl"});
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_EQ(jsonlInputs(r.out),
            (std::vector<std::string>{"in/2024/q1/c.txt", "in/a.txt", "in/x/old/e.txt", "loose.md"}));
  // A folder the patterns leave empty gives nothing, as an empty folder.
  auto none = zv({"parse", "in", "--include", "*.pdf"});
  EXPECT_TRUE(none.exitedWith(1));
  EXPECT_EQ(none.err, "✖ in: no documents found\n");
}

// find -print0 piped in with --null: names holding a line end or white
// space at their ends are taken exactly, which a list of lines cannot say.
TEST_F(lists, aNulSeparatedListFromFind) {
  const std::vector<std::string> names{"in/a.txt", "in/two\nlines.txt", "in/ lead and trail .txt", "in/sub/c.txt"};
  for (const auto& n : names) file(n, "Text of " + n + "\n");
  runOptions f;
  f.program = "find";
  f.args = {"in", "-type", "f", "-print0"};
  f.cwd = dir.str();
  auto found = run(f);
  ASSERT_TRUE(found.exitedWith(0)) << found.err;
  ASSERT_EQ(std::count(found.out.begin(), found.out.end(), '\0'), 4);

  runOptions o;
  o.stdinData = found.out;
  auto r = zv({"parse", "--inputs-from", "-", "--null", "-o", "jsonl"}, o);
  EXPECT_TRUE(r.exitedWith(0)) << r.err;
  auto got = jsonlInputs(r.out);
  std::sort(got.begin(), got.end());
  auto want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(requests("parse"), 4u);

  auto alone = zv({"parse", "in/a.txt", "--null"});
  EXPECT_TRUE(alone.exitedWith(1));
  EXPECT_EQ(alone.err, "✖ --null needs --inputs-from\n");
}

}  // namespace
