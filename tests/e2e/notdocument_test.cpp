// What is refused before anything is sent or billed: a file of no known
// type named directly or in a list, and one line on standard input that
// names an input instead of being one; --force sends both.
#include <filesystem>

#include "emulator_suite.h"

namespace {

using namespace e2e;

class notDocument : public sharedEmulator<> {
 protected:
  // A program, which no document type describes, under a name that tells
  // nothing.
  std::string binary() {
    std::filesystem::copy_file("/bin/true", dir.path() / "tool");
    return "tool";
  }
};

TEST_F(notDocument, aBinaryNamedDirectlyOrInAListIsRefusedUnlessForced) {
  binary();
  const std::string refused = "✖ tool: not a document of a known type; --force sends it anyway\n";
  auto named = run(here({"parse", "tool"}));
  EXPECT_TRUE(named.exitedWith(1));
  EXPECT_EQ(named.err, refused);
  auto upload = run(here({"upload", "tool"}));
  EXPECT_EQ(upload.err, refused);

  // A list's entry of no known type fails alone, as any entry that cannot
  // be sent does, and is never sent.
  dir.write("a.txt", "Total: 12\n");
  dir.write("list.txt", "a.txt\ntool\n");
  auto listed = run(here({"parse", "--inputs-from", "list.txt", "-o", "jsonl"}));
  EXPECT_TRUE(listed.exitedWith(1));
  EXPECT_THAT(listed.err, HasSubstr(refused));
  EXPECT_EQ(emu->requestsTo("/upload").size(), 1u);
  for (const auto& r : emu->requests()) EXPECT_NE(r.document, "tool");

  ASSERT_TRUE(emu->reset());
  run(here({"parse", "tool", "--force"}));
  EXPECT_EQ(emu->requestsTo("/upload").size(), 1u);
}

TEST_F(notDocument, oneLineThatNamesAnInputIsRefusedWithAHint) {
  dir.write("in/a.pdf", "%PDF-1.4\n");
  struct tc {
    std::string in, shown;
  } cases[] = {
      {"report.pdf", R"("report.pdf")"},
      {"\"jobid://x\"\n", R"("\"jobid://x\"")"},
      {"HTTPS://example.com/a.pdf", R"("HTTPS://example.com/a.pdf")"},
      {"in/a.pdf", R"("in/a.pdf")"},
      {"in", R"("in")"},
      {"  /data/scans/2024/q1.tiff\r\n", R"("/data/scans/2024/q1.tiff")"},
  };
  for (const auto& c : cases) {
    auto r = run(here({"extract", "-f", "total", "-"}, {}, {.stdinData = c.in}));
    EXPECT_TRUE(r.exitedWith(1)) << c.in;
    EXPECT_EQ(r.err, "✖ stdin holds the name " + c.shown +
                         ", not a document; to read inputs named on stdin use --inputs-from -\n");
  }
  EXPECT_TRUE(emu->requests().empty());

  // A line of prose is a text document; --force sends a name as one.
  auto prose = run(here({"parse", "-"}, {}, {.stdinData = "Invoice total is 12 EUR, due in May.\n"}));
  EXPECT_TRUE(prose.exitedWith(0)) << prose.err;
  ASSERT_TRUE(emu->reset());
  auto forced = run(here({"parse", "-", "--force"}, {}, {.stdinData = "report.pdf\n"}));
  EXPECT_TRUE(forced.exitedWith(0)) << forced.err;
  EXPECT_EQ(emu->requestsTo("/upload").size(), 1u);
}

}  // namespace
