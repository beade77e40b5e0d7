// Knowing the cost before spending: --estimate counts locally what the
// emulator then bills (and sends nothing), and a budget limit stops a batch
// before it passes the limit, with a --skip-done re-run that finishes the
// rest under a higher one.
#include <filesystem>
#include <map>

#include "emulator_suite.h"
#include "testdocuments.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class budget : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args) { return run(here(std::move(args))); }

  // The report's lines by input.
  std::map<std::string, json> reportOf(const std::string& rel) const {
    std::map<std::string, json> out;
    for (const auto& l : lines(slurp(dir.path() / rel))) {
      json j = json::parse(l, nullptr, false);
      EXPECT_TRUE(j.is_object()) << l;
      if (j.is_object()) out[j.value("input", "")] = j;
    }
    return out;
  }
};

TEST_F(budget, estimateSendsNothingAndCountsThePagesTheEmulatorBills) {
  using namespace testdocs;
  for (int n : {1, 12, 50}) dir.write("mixed/pages-" + std::to_string(n) + ".pdf", pdfOfPages(n, Xref::Table, 4));
  dir.write("mixed/streams-7.pdf", pdfOfPages(7, Xref::Stream, 3));
  dir.write("mixed/scan.tif", tiffOf(3, false));
  dir.write("mixed/picture.png", pngBytes());
  dir.write("mixed/report.docx", officeOf("docx", appXml("<Pages>4</Pages>")));
  dir.write("mixed/deck.pptx", officeOf("pptx", appXml("<Slides>6</Slides>")));
  dir.write("mixed/broken.pdf", "%PDF-1.4\nnot a PDF at all\n");
  dir.write("mixed/notes.txt", "first\fsecond\fthird");

  // Without a range and with one: what the estimate says each input costs
  // is what the emulator's usage says it processed (0 for one it refuses,
  // such as a range past a document's end), except the unknown.
  for (std::vector<std::string> range : {std::vector<std::string>{}, std::vector<std::string>{"--pages", "2-5"}}) {
    SCOPED_TRACE(range.empty() ? "all pages" : "pages 2-5");
    ASSERT_TRUE(emu->reset());
    std::vector<std::string> args{"parse", "mixed", "--estimate", "-o", "json"};
    args.insert(args.end(), range.begin(), range.end());
    auto est = zv(args);
    ASSERT_TRUE(est.exitedWith(0)) << est.err;
    EXPECT_TRUE(emu->requests().empty());
    json e = json::parse(est.out, nullptr, false);
    ASSERT_TRUE(e.is_object()) << est.out;
    EXPECT_EQ(e["inputs"], 10);
    EXPECT_EQ(e["unknown_pages"], 1);
    EXPECT_TRUE(e["credits"].is_null());  // no rate given, no record

    args = {"parse", "mixed", "--out-dir", "out", "--report", "run.jsonl"};
    args.insert(args.end(), range.begin(), range.end());
    (void)zv(args);  // the broken PDF fails
    auto report = reportOf("run.jsonl");
    ASSERT_EQ(report.size(), 10u);
    std::int64_t total = 0;
    for (const auto& item : e["items"]) {
      std::string input = item["input"];
      EXPECT_FALSE(item["skipped"].get<bool>()) << input;
      if (input == "mixed/broken.pdf") {
        EXPECT_TRUE(item["pages"].is_null());
        EXPECT_EQ(item["reason"], "broken PDF");
        EXPECT_EQ(report[input]["status"], "failed");
        continue;
      }
      ASSERT_TRUE(item["pages"].is_number()) << input << ": " << item.dump();
      EXPECT_EQ(item["pages"], report[input]["pages"]) << input;
      total += item["pages"].get<std::int64_t>();
    }
    EXPECT_EQ(e["pages"], total);
    fs::remove_all(dir.path() / "out");
  }

  // At a terminal or in a pipe alike: a table, the unknown named, totals.
  auto table = zv({"parse", "mixed", "--estimate", "--credits-per-page", "0.5"});
  ASSERT_TRUE(table.exitedWith(0)) << table.err;
  EXPECT_THAT(table.out, HasSubstr("mixed/broken.pdf"));
  EXPECT_THAT(table.out, HasSubstr("unknown: broken PDF"));
  EXPECT_THAT(table.out, HasSubstr("10 inputs · 87 pages · 1 unknown · 43.5 credits at 0.5 per page\n"));
}

TEST_F(budget, aCreditLimitStopsTheBatchAndASkipDoneRerunFinishesIt) {
  for (int i = 0; i < 10; ++i) {
    std::string name = "ten/doc" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + ".pdf";
    dir.write(name, testdocs::pdfOfPages(3));
  }
  // Parse costs 1 credit a page; the rate is learned from the first input.
  auto first = zv({"parse", "ten", "--out-dir", "out", "--max-credits", "10", "--report", "first.jsonl"});
  EXPECT_TRUE(first.exitedWith(1));
  EXPECT_THAT(first.err, HasSubstr("budget reached: 7 of 10 inputs not attempted (spent 9 of 10 credits)\n"));
  EXPECT_THAT(first.err, HasSubstr("3 ok · 0 failed · 0 skipped · 7 not attempted · 9 pages · 9.0 credits"));
  EXPECT_THAT(first.err, HasSubstr("· budget 9/10 credits"));
  EXPECT_EQ(emu->requestsTo("/parse").size(), 3u);
  auto report = reportOf("first.jsonl");
  ASSERT_EQ(report.size(), 10u);
  double charged = 0;
  int notAttempted = 0;
  for (const auto& [input, line] : report) {
    charged += line["credits"].get<double>();
    if (line.value("error", "") == "not attempted") notAttempted++;
  }
  EXPECT_LE(charged, 10);
  EXPECT_EQ(notAttempted, 7);

  // The estimate of the re-run: the done ones skipped, the rest priced at
  // the rate the record holds.
  auto est = zv({"parse", "ten", "--out-dir", "out", "--skip-done", "--estimate", "-o", "json"});
  ASSERT_TRUE(est.exitedWith(0)) << est.err;
  json e = json::parse(est.out, nullptr, false);
  ASSERT_TRUE(e.is_object()) << est.out;
  EXPECT_EQ(e["inputs"], 10);
  EXPECT_EQ(e["pages"], 21);
  EXPECT_EQ(e["credits"], 21);
  int skipped = 0;
  for (const auto& item : e["items"]) skipped += item["skipped"].get<bool>() ? 1 : 0;
  EXPECT_EQ(skipped, 3);

  auto rest = zv({"parse", "ten", "--out-dir", "out", "--max-credits", "30", "--skip-done", "--report", "rest.jsonl"});
  ASSERT_TRUE(rest.exitedWith(0)) << rest.err;
  EXPECT_THAT(rest.err, HasSubstr("7 ok · 0 failed · 3 skipped · 21 pages · 21.0 credits"));
  EXPECT_THAT(rest.err, HasSubstr("· budget 21/30 credits"));
  EXPECT_EQ(emu->requestsTo("/parse").size(), 10u);
  for (const auto& [input, line] : reportOf("rest.jsonl")) EXPECT_NE(line["status"], "failed") << input;
}

// A page limit with every count known is never passed, whatever is in
// flight (which inputs get in first depends on which worker counts first);
// an unreadable number is refused before anything is sent.
TEST_F(budget, aPageLimitHoldsWithInputsInFlight) {
  for (int i = 0; i < 6; ++i) dir.write("six/doc" + std::to_string(i) + ".pdf", testdocs::pdfOfPages(2 + i));
  auto r = zv({"parse", "six", "--out-dir", "out", "--max-pages", "12", "-j", "6", "--report", "run.jsonl"});
  EXPECT_TRUE(r.exitedWith(1));
  std::int64_t pages = 0;
  int attempted = 0;
  for (const auto& [input, line] : reportOf("run.jsonl")) {
    pages += line["pages"].get<std::int64_t>();
    if (line["status"] == "ok") attempted++;
  }
  EXPECT_LE(pages, 12);
  EXPECT_EQ(emu->requestsTo("/parse").size(), static_cast<std::size_t>(attempted));
  EXPECT_THAT(r.err, HasSubstr("budget reached: " + std::to_string(6 - attempted) + " of 6 inputs not attempted (spent " +
                               std::to_string(pages) + " of 12 pages)\n"));

  ASSERT_TRUE(emu->reset());
  auto bad = zv({"parse", "six", "--max-credits", "ten"});
  EXPECT_TRUE(bad.exitedWith(1));
  EXPECT_THAT(bad.err, HasSubstr("--max-credits \"ten\": give a number above 0"));
  EXPECT_TRUE(emu->requests().empty());
}

}  // namespace
