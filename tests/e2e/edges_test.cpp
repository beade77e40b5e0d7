// The edges of the document commands against the emulator: mistakes caught
// before anything is sent, documents given as bytes on standard input, and
// the jobs table fitted to the terminal.
#include <fstream>
#include <sstream>

#include "emulator_suite.h"
#include "ziparchive.h"

namespace {

using namespace e2e;

class edges : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(emu.ok()) << emu.error(); }
  runResult zv(std::vector<std::string> args, std::string in = "") {
    runOptions o;
    o.stdinData = std::move(in);
    return run(against(emu, std::move(args), {}, std::move(o)));
  }

  zelvora::e2e::Emulator emu;
  tempDir dir;
};

TEST_F(edges, mistakesAreCaughtBeforeAnythingIsSent) {
  std::string doc = dir.write("a.txt", "Total: 12\n");
  struct tc {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"parse", doc, "--pages", "0"}, "✖ --pages \"0\": pages are counted from 1\n"},
      {{"extract", doc, "-f", "n", "--pages", "2,3-1"}, "✖ --pages \"3-1\": a range cannot end before it starts\n"},
      {{"extract", doc, "-f", "x:integr"},
       "✖ -f \"x:integr\": unknown type \"integr\"; use string, number, integer or boolean, with [] for a list\n"},
      {{"jobs", "-n", "500"}, "✖ --limit 500: a page holds 1 to 100 jobs\n"},
      {{"jobs", "-n", "0"}, "✖ --limit 0: a page holds 1 to 100 jobs\n"},
  };
  for (const auto& c : cases) {
    auto r = zv(c.args);
    EXPECT_TRUE(r.exitedWith(1)) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(emu.requests().empty());
  EXPECT_TRUE(zv({"jobs", "-n", "100"}).exitedWith(0));
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(edges, documentBytesOnStandardInputAreUploadedWithTheirType) {
  struct tc {
    std::string bytes, ext;
  } cases[] = {
      {readAll(std::string(ZELVORA_SOURCE_DIR) + "/examples/sample.pdf"), "pdf"},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF\0", "jpg"},
      {std::string("II*\0\x08\0\0\0", 8), "tiff"},
      {ziparchive::zipOf({"[Content_Types].xml", "word/document.xml"}), "docx"},
      {ziparchive::zipOf({"[Content_Types].xml", "xl/workbook.xml"}), "xlsx"},
      {ziparchive::zipOf({"[Content_Types].xml", "ppt/presentation.xml"}), "pptx"},
      {"Vendor: Acme Corp\nTotal: 12\n", "txt"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.ext;
    std::int64_t before = emu.requests().empty() ? 0 : emu.requests().back().seq;
    auto r = zv({"parse", "-", "-o", "json"}, c.bytes);
    ASSERT_TRUE(r.exitedWith(0)) << c.ext << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr("parse stdin ")) << c.ext;
    std::vector<zelvora::e2e::LoggedRequest> uploads;
    for (auto& q : emu.requests(before)) {
      if (q.path == "/upload") uploads.push_back(q);
    }
    ASSERT_EQ(uploads.size(), 1u) << c.ext;
    EXPECT_EQ(uploads[0].query, "extension=" + c.ext);
    EXPECT_EQ(uploads[0].bodySize > static_cast<std::int64_t>(c.bytes.size()), true) << c.ext;
  }

  // Handles and JSON on standard input keep their meaning; bytes of no
  // known type and a JSON list are refused before anything is sent.
  std::int64_t before = emu.requests().back().seq;
  auto handle = zv({"parse", "-", "--dry-run"}, "zelvora://abc\n");
  ASSERT_TRUE(handle.exitedWith(0)) << handle.err;
  EXPECT_THAT(handle.out, HasSubstr("zelvora://abc"));
  auto unknown = zv({"parse", "-"}, std::string("\x01\x02\0\x03", 4));
  EXPECT_EQ(unknown.err,
            "✖ stdin is not a handle, JSON or a document of a known type (PDF, PNG, JPEG, TIFF, DOCX, XLSX, PPTX or "
            "text)\n");
  EXPECT_EQ(zv({"parse", "-"}, "[1, 2]").err, "✖ stdin is not a handle or JSON\n");
  EXPECT_TRUE(emu.requests(before).empty());
}

TEST_F(edges, aDocumentOnStandardInputIsSkippedWhenDoneAndRedoneWhenChanged) {
  std::string out = (dir.path() / "out").string();
  auto first = zv({"parse", "-", "--out-dir", out, "--skip-done"}, "Total: 12\n");
  ASSERT_TRUE(first.exitedWith(0)) << first.err;
  std::int64_t seen = emu.requests().back().seq;
  auto again = zv({"parse", "-", "--out-dir", out, "--skip-done"}, "Total: 12\n");
  ASSERT_TRUE(again.exitedWith(0)) << again.err;
  EXPECT_THAT(again.err, HasSubstr("skipped stdin"));
  EXPECT_TRUE(emu.requests(seen).empty());
  auto changed = zv({"parse", "-", "--out-dir", out, "--skip-done"}, "Total: 13\n");
  ASSERT_TRUE(changed.exitedWith(0)) << changed.err;
  EXPECT_THAT(changed.err, Not(HasSubstr("skipped")));
  EXPECT_FALSE(emu.requests(seen).empty());
}

TEST_F(edges, jobsTableNamesTheDocumentAndFitsTheTerminal) {
  std::string name = "board-report-2026.txt";
  std::string doc = dir.write(name, "Revenue: 12\n");
  // Two jobs: a page of the newest one, then a cursor to the other.
  ASSERT_TRUE(zv({"parse", doc, "-o", "id"}).exitedWith(0));
  auto parsed = zv({"parse", doc, "-o", "id"});
  ASSERT_TRUE(parsed.exitedWith(0)) << parsed.err;
  std::string id = parsed.out.substr(std::string("jobid://").size());
  while (!id.empty() && id.back() == '\n') id.pop_back();

  // The same listing at five widths: wide enough for every column, narrow
  // enough to cut the document, too narrow for it (the table as it always
  // was, less the columns that do not fit), and too narrow for a table
  // (a job per few lines). A page of one job ends with the line to the
  // next page. No line is longer than the terminal is wide.
  for (unsigned short cols : {40, 66, 80, 100, 120}) {
    ptyOptions o;
    o.cols = cols;
    auto r = runPty(against(emu, {"jobs", "-n", "1", "--color", "never"}, {}, std::move(o)));
    ASSERT_TRUE(r.exitedWith(0)) << r.tty;
    EXPECT_THAT(r.tty, HasSubstr(id)) << cols;
    EXPECT_THAT(r.tty, HasSubstr("Completed")) << cols;
    EXPECT_THAT(r.tty, HasSubstr("more: zelvora jobs --cursor")) << cols;
    std::istringstream lines(r.tty);
    for (std::string l; std::getline(lines, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      int width = 0;
      for (unsigned char ch : l) width += (ch & 0xC0) != 0x80;
      EXPECT_LE(width, cols) << l;
    }
    if (cols == 40) {
      EXPECT_THAT(r.tty, Not(HasSubstr("jobid://")));  // the bare id fits, the handle does not
      EXPECT_THAT(r.tty, HasSubstr("  " + name));
      continue;
    }
    EXPECT_THAT(r.tty, HasSubstr("jobid://" + id)) << cols;
    if (cols <= 80) {
      EXPECT_THAT(r.tty, Not(HasSubstr("document"))) << cols;
      EXPECT_THAT(r.tty, HasSubstr("status")) << cols;
      continue;
    }
    EXPECT_THAT(r.tty, HasSubstr("document"));
    if (cols == 120) {
      EXPECT_THAT(r.tty, HasSubstr(name));
    } else {
      EXPECT_THAT(r.tty, HasSubstr("board-"));
      EXPECT_THAT(r.tty, Not(HasSubstr(name)));
      EXPECT_THAT(r.tty, HasSubstr("…"));
    }
  }

  // In a pipe (-o pretty) the whole name is there and nothing is cut.
  auto piped = zv({"jobs", "-o", "pretty"});
  EXPECT_THAT(piped.out, HasSubstr(name));
}

}  // namespace
