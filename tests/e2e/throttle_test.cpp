// Batches against a service that throttles: a batch capped below -j
// completes without a failure and never has more requests admitted than
// the cap, -v tells each change of the level, the wait the service asks
// for is kept before an input is sent again, and a single input still
// fails once the client library's retries are spent.
#include <algorithm>
#include <map>

#include "emulator_suite.h"

namespace {

using namespace e2e;

class throttle : public sharedEmulator<> {
 protected:
  runResult zv(std::vector<std::string> args, runOptions o = {}) { return run(here(std::move(args), {}, std::move(o))); }
};

TEST_F(throttle, aCappedBatchCompletesWithoutFailures) {
  folder("in", 24);
  ASSERT_TRUE(emu->setLatency("*", 60));
  ASSERT_TRUE(emu->throttle({{"max_in_flight", 2}, {"retry_after", 0}, {"retry_after_ms", 10}}));
  auto r = zv({"parse", "in", "-j", "8", "--out-dir", "out", "-v"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("✖")));
  // Every input's file, beside the done-record.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), std::filesystem::directory_iterator()),
            25);
  auto stats = emu->stats();
  // Admitted requests never went over the cap; the others were refused.
  EXPECT_LE(stats["peak_in_flight"].get<int>(), 2) << stats.dump();
  EXPECT_GT(stats["throttled"].get<int>(), 0) << stats.dump();
  // The level came down from -j, and each change was told.
  EXPECT_THAT(r.err, HasSubstr("throttled: 8 → 4 in flight")) << r.err;

  // Nothing throttles: no level line at all.
  ASSERT_TRUE(emu->throttle(json::object()));
  auto calm = zv({"parse", "in", "-j", "8", "--out-dir", "calm", "-v"});
  ASSERT_TRUE(calm.exitedWith(0)) << calm.err;
  EXPECT_THAT(calm.err, Not(HasSubstr("in flight")));
}

TEST_F(throttle, theWaitTheServiceAsksForIsKept) {
  auto in = folder("in", 2);
  // Every answer of the first input's three tries is a 429 asking for
  // 400 ms; the batch sends that input again only after the wait.
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"},
                                {"path", "/parse"},
                                {"status", 429},
                                {"json", {{"detail", "slow down"}}},
                                {"retry_after_ms", 400},
                                {"times", 3}}));
  auto r = zv({"parse", in[0], in[1], "-j", "1", "-o", "md"});
  ASSERT_TRUE(r.exitedWith(0)) << r.err;
  std::vector<zelvora::e2e::LoggedRequest> first;
  for (auto& q : emu->requestsTo("/parse", "POST"))
    if (q.document == "doc00.txt") first.push_back(q);
  ASSERT_EQ(first.size(), 4u);
  for (std::size_t k = 1; k < first.size(); ++k)
    EXPECT_GE(first[k].tMs - first[k - 1].doneMs, 395) << "try " << k << " came before the wait";
  EXPECT_EQ(first.back().status, 200);
}

TEST_F(throttle, aSingleInputStillFailsAfterTheLibrarysRetries) {
  auto in = folder("in", 1);
  ASSERT_TRUE(emu->scriptReply({{"method", "POST"},
                                {"path", "/parse"},
                                {"status", 429},
                                {"json", {{"detail", "slow down"}}},
                                {"retry_after_ms", 50},
                                {"times", 0}}));
  auto r = zv({"parse", in[0]});
  EXPECT_TRUE(r.exitedWith(1));
  EXPECT_THAT(r.err, HasSubstr("✖ POST /parse → 429"));
  // One request and the library's two retries; nothing more.
  EXPECT_EQ(emu->requestsTo("/parse", "POST").size(), 3u);
}

}  // namespace

namespace {

using namespace e2e;

// A poll of a started job that stays throttled ends that input; the batch
// never sends the input again, which would start (and bill) a second job.
TEST_F(throttle, aThrottledPollNeverStartsTheJobAgain) {
  folder("in", 2);
  ASSERT_TRUE(emu->scriptJob({{"op", "parse"}, {"polls", 2}, {"times", 0}}));
  ASSERT_TRUE(emu->scriptReply({{"method", "GET"},
                                {"path", "/job/*"},
                                {"status", 429},
                                {"retry_after_ms", 1},
                                {"json", {{"detail", "Too many requests"}}},
                                {"times", 0}}));
  auto r = zv({"parse", "in", "-j", "2", "--out-dir", "out"});
  EXPECT_TRUE(r.exitedWith(1)) << r.err;
  EXPECT_EQ(emu->requestsTo("/parse", "POST").size(), 2u) << r.err;
}

}  // namespace
