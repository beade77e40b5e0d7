// The job commands against the emulator: job status, results and configs,
// the job listing in both forms with paging, deleting and cancelling.
#include "emulator_suite.h"

namespace {

using namespace e2e;

class jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emu.ok()) << emu.error();
    doc = dir.write("inv.txt", "Vendor: Acme Corp\nTotal: 12\n");
  }
  runResult zv(std::vector<std::string> args, std::string in = "") {
    runOptions o;
    o.stdinData = std::move(in);
    return run(against(emu, std::move(args), {}, std::move(o)));
  }
  runResult zvPty(std::vector<std::string> args) {
    ptyOptions o;
    o.cols = 200;
    return runPty(against(emu, std::move(args), {}, std::move(o)));
  }
  // A finished parse job's id.
  std::string parsed() {
    auto r = zv({"parse", doc, "-o", "id"});
    EXPECT_TRUE(r.exitedWith(0)) << r.err;
    return r.out.substr(8, r.out.size() - 9);
  }

  zelvora::e2e::Emulator emu;
  tempDir dir;
  std::string doc;
};

TEST_F(jobs, completedJobPrintsItsResultLikeTheCommand) {
  std::string id = parsed();
  auto byHandle = zv({"job", "jobid://" + id});
  auto byID = zv({"job", id});
  ASSERT_TRUE(byHandle.exitedWith(0)) << byHandle.err;
  EXPECT_EQ(byHandle.out, byID.out);
  EXPECT_THAT(byHandle.out, HasSubstr("Vendor: Acme Corp"));
  EXPECT_EQ(emu.requestsTo("/job/" + id, "GET").size(), 2u);

  auto st = zv({"job", id, "--status"});
  ASSERT_TRUE(st.exitedWith(0)) << st.err;
  EXPECT_EQ(st.out, "Completed  parse\n");

  auto cfg = zv({"job", id, "--config"});
  ASSERT_TRUE(cfg.exitedWith(0)) << cfg.err;
  EXPECT_TRUE(json::parse(cfg.out).contains("input"));
}

TEST_F(jobs, pendingJobStatusLine) {
  ASSERT_TRUE(emu.scriptJob({{"op", "parse"}, {"polls", 1000}, {"progress", {0.456}}}));
  auto a = zv({"parse", doc, "--async"});
  ASSERT_TRUE(a.exitedWith(0)) << a.err;
  std::string id = a.out.substr(8, a.out.size() - 9);
  zv({"job", id});  // the first poll starts the progress
  auto tty = zvPty({"job", id});
  ASSERT_TRUE(tty.exitedWith(0)) << tty.tty;
  EXPECT_THAT(tty.tty, HasSubstr("\x1b[33mPending\x1b[0m  \x1b[2mparse\x1b[0m  46%"));
  auto full = zv({"job", id, "-o", "json"});
  ASSERT_TRUE(full.exitedWith(0)) << full.err;
  EXPECT_EQ(json::parse(full.out)["status"], "Pending");

  // --delete wins over --wait.
  auto del = zv({"job", "jobid://" + id, "--delete", "--wait"});
  ASSERT_TRUE(del.exitedWith(0)) << del.err;
  EXPECT_THAT(del.err, HasSubstr("✔ deleted " + id + "\n"));
}

TEST_F(jobs, listingInBothForms) {
  std::string first = parsed();
  parsed();
  auto piped = zv({"jobs", "-n", "1"});
  ASSERT_TRUE(piped.exitedWith(0)) << piped.err;
  auto page = json::parse(piped.out);
  ASSERT_EQ(page["jobs"].size(), 1u);
  EXPECT_TRUE(page["jobs"][0].contains("raw_config"));
  ASSERT_TRUE(page.contains("next_cursor"));
  EXPECT_THAT(piped.out, StartsWith("{\n  \"jobs\""));

  auto table = zvPty({"jobs", "--color", "never"});
  ASSERT_TRUE(table.exitedWith(0)) << table.tty;
  EXPECT_THAT(table.tty, HasSubstr("job"));
  EXPECT_THAT(table.tty, HasSubstr("jobid://" + first));
  EXPECT_THAT(table.tty, HasSubstr("Completed"));
  auto lists = emu.requestsTo("/jobs", "GET");
  ASSERT_FALSE(lists.empty());
  EXPECT_THAT(lists.back().query, HasSubstr("exclude_configs=true"));

  auto more = zvPty({"jobs", "-n", "1", "--color", "never"});
  EXPECT_THAT(more.tty, HasSubstr("more: zelvora jobs --cursor "));
}

TEST_F(jobs, cancelAndArgumentChecks) {
  ASSERT_TRUE(emu.scriptJob({{"op", "parse"}, {"polls", 1000}}));
  auto a = zv({"parse", doc, "--async"});
  std::string id = a.out.substr(8, a.out.size() - 9);
  auto c = zv({"cancel", "jobid://" + id});
  ASSERT_TRUE(c.exitedWith(0)) << c.err;
  EXPECT_EQ(c.err, "✔ cancelled " + id + "\n");
  EXPECT_EQ(emu.requestsTo("/cancel/" + id, "POST").size(), 1u);

  EXPECT_EQ(zv({"job"}).err, "✖ job needs one job id\n");
  EXPECT_EQ(zv({"cancel", "a", "b"}).err, "✖ cancel needs one job id\n");
}

}  // namespace
