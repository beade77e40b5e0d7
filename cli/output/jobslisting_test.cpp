#include "output/jobslisting.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "output/layout.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

jobRow job(const std::string& id, const std::string& document = "") {
  return {id, "jobid://" + id, "parse", "Completed", "12", "1.2s", "Mar 07 14:05", document};
}

const std::string uuid1 = "3f2b8c1e-5a7d-4e2f-9b1c-0d4e6f8a2b3c";
const std::string uuid2 = "9a1c7e3b-2d4f-4b6a-8c0e-1f3a5b7d9e2f";

TEST(jobsListing, everyLayoutFitsItsWidth) {
  const std::vector<jobRow> named = {job(uuid1, "board-report-2026.txt"), job(uuid2)};
  const std::vector<jobRow> plain = {job(uuid1), job(uuid2)};
  struct {
    const std::vector<jobRow>* jobs;
    int width;
    std::vector<std::string> shows, hides;
  } cases[] = {
      // Wide: every column, the document whole.
      {&named, 120, {"document", "board-report-2026.txt", "created", "Mar 07 14:05"}, {}},
      // The document narrows first.
      {&named, 100, {"document", "board-re…", "created"}, {"board-report-2026.txt"}},
      // Then it leaves, and with it the creation time.
      {&named, 80, {"job ", "took", "1.2s", "jobid://" + uuid1}, {"document", "created", "Mar 07"}},
      {&plain, 80, {"took"}, {"created"}},
      {&plain, 74, {"pages", "12"}, {"took", "1.2s"}},
      {&plain, 66, {"status", "Completed"}, {"pages"}},
      // No table fits: a job per few lines, the bare id when the handle
      // does not fit.
      {&named, 60, {"jobid://" + uuid1 + "\n  parse  Completed  12 pages  1.2s  Mar 07 14:05\n  board-report-2026.txt\n"},
       {"status"}},
      {&named, 40, {uuid1 + "\n  parse  Completed  12 pages  1.2s  Mar…\n", uuid2 + "\n"}, {"jobid://", "status"}},
  };
  for (const auto& c : cases) {
    std::string text = jobsListing(*c.jobs, style{}, c.width);
    for (const auto& l : linesOf(text)) EXPECT_LE(visibleWidth(l), c.width) << c.width << ": " << l;
    for (const auto& want : c.shows) EXPECT_THAT(text, HasSubstr(want)) << c.width;
    for (const auto& gone : c.hides) EXPECT_THAT(text, Not(HasSubstr(gone))) << c.width;
  }
}

TEST(jobsListing, aPipeGetsTheWholeTable) {
  std::string text = jobsListing({job(uuid1, "board-report-2026.txt")}, style{}, 0);
  auto l = linesOf(text);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].substr(0, 4), "job ");
  EXPECT_THAT(l[1], HasSubstr("board-report-2026.txt"));
  EXPECT_THAT(l[1], HasSubstr("Mar 07 14:05"));
}

TEST(moreLine, theCursorIsNeverCut) {
  std::string cursor = "cur_" + uuid1;
  EXPECT_EQ(moreLine(cursor, style{}, 0), "more: zelvora jobs --cursor " + cursor + "\n");
  EXPECT_EQ(moreLine(cursor, style{}, 80), "more: zelvora jobs --cursor " + cursor + "\n");
  EXPECT_EQ(moreLine(cursor, style{}, 40), "more: zelvora jobs --cursor\n" + cursor + "\n");
}

}  // namespace
