// How a batch reports failures: every failure line names its input, and a
// batch in which no input can succeed (a refused key, a service that
// cannot be reached) stops with one failure line, sends nothing more and
// says how many inputs it did not attempt, in the run report too.
#include <cstdio>

#include "emulator_suite.h"

namespace {

using namespace e2e;

std::vector<std::string> failureLines(const std::string& err) {
  std::vector<std::string> out;
  for (const auto& l : lines(err))
    if (l.starts_with("✖")) out.push_back(l);
  return out;
}

class batchFailures : public sharedEmulator<> {
 protected:
};

TEST_F(batchFailures, everyFailureLineNamesItsInput) {
  auto in = folder("in", 3, 3);
  // Uploads refused for every input: the library's message alone would
  // not say which file.
  ASSERT_TRUE(emu->scriptReply(
      {{"method", "POST"}, {"path", "/upload"}, {"status", 400}, {"json", {{"detail", "unreadable file"}}}, {"times", 0}}));
  auto r = run(here({"parse", "in", "-j", "2"}));
  EXPECT_TRUE(r.exitedWith(1));
  auto fails = failureLines(r.err);
  ASSERT_EQ(fails.size(), 4u) << r.err;
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_THAT(fails[i], StartsWith("✖ " + in[i] + ": ")) << r.err;
  EXPECT_EQ(fails.back(), "✖ 3 of 3 inputs failed");
}

TEST_F(batchFailures, aRefusedKeyStopsTheBatch) {
  folder("in", 100, 3);
  auto r = run(here({"parse", "in", "-j", "4", "--report", "r.jsonl"}, {{"ZELVORA_API_KEY", "not-a-key"}}));
  EXPECT_TRUE(r.exitedWith(1));
  auto fails = failureLines(r.err);
  ASSERT_EQ(fails.size(), 1u) << r.err;
  EXPECT_THAT(fails[0], testing::MatchesRegex("✖ in/doc0[0-9][0-9]\\.txt: POST /upload → 401.*")) << r.err;
  EXPECT_THAT(r.err, HasSubstr("\n  run 'zelvora login', set ZELVORA_API_KEY, or pass --api-key\n"));
  auto last = lines(r.err).back();
  EXPECT_THAT(last, testing::MatchesRegex("  the batch stopped: 9[6-9] of 100 inputs not attempted")) << r.err;
  // The inputs in flight when the first refusal came, and nothing after.
  EXPECT_LE(emu->requests().size(), 4u);

  // The report still has a line for every input; those never sent say so.
  auto rows = lines(slurp(dir.path() / "r.jsonl"));
  ASSERT_EQ(rows.size(), 100u);
  std::size_t notAttempted = 0;
  for (const auto& row : rows) {
    json j = json::parse(row, nullptr, false);
    EXPECT_EQ(j["status"], "failed") << row;
    notAttempted += j["error"] == "not attempted";
  }
  EXPECT_GE(notAttempted, 96u);
}

TEST_F(batchFailures, anUnreachableServiceStopsTheBatch) {
  folder("in", 100, 3);
  // A port nothing listens on: the emulator's, once it is stopped.
  zelvora::e2e::Emulator gone;
  ASSERT_TRUE(gone.ok()) << gone.error();
  auto env = gone.env();
  gone.stop();
  auto o = here({"parse", "in", "-j", "4"});
  for (const auto& [k, v] : env) o.env[k] = v;
  auto r = run(o);
  EXPECT_TRUE(r.exitedWith(1));
  auto fails = failureLines(r.err);
  ASSERT_EQ(fails.size(), 1u) << r.err;
  EXPECT_THAT(fails[0], testing::MatchesRegex("✖ in/doc0[0-9][0-9]\\.txt: .*connection.*")) << r.err;
  EXPECT_THAT(lines(r.err).back(), testing::MatchesRegex("  the batch stopped: 9[0-9] of 100 inputs not attempted"))
      << r.err;
}

}  // namespace
