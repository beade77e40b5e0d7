#include "commands/batchexit.h"

#include <gtest/gtest.h>

namespace {

using zelvora::FailureKind;

// The statuses a scheduler acts on: whether running the batch again can
// help.
TEST(batchExitTest, theStatusSaysWhetherRunningAgainHelps) {
  struct row {
    std::string name;
    zelvora::BatchSummary s;
    batchExit want;
  };
  auto totals = [](std::size_t ok, std::size_t failed, std::size_t refused, std::size_t transient,
                   std::size_t interrupted = 0, std::size_t refusedBefore = 0) {
    zelvora::BatchSummary s;
    s.Exhausted = true;
    s.Totals.Ok = ok;
    s.Totals.Failed = failed;
    s.Totals.Refused = refused;
    s.Totals.Transient = transient;
    s.Totals.Interrupted = interrupted;
    s.Totals.Skipped = refusedBefore;
    s.Totals.RefusedBefore = refusedBefore;
    return s;
  };
  auto stopped = [](FailureKind k) {
    zelvora::BatchSummary s;
    s.Stopped = zelvora::BatchStop{"a.pdf", zelvora::Error("no"), 5, k};
    s.Totals.Failed = 6;
    s.Totals.NotAttempted = 5;
    return s;
  };
  auto interrupted = totals(3, 1, 0, 0, 1);
  interrupted.Interrupted = true;
  const std::vector<row> rows = {
      {"all done", totals(4, 0, 0, 0), batchExitDone},
      {"refusals only", totals(2, 2, 2, 0), batchExitRefused},
      {"refusals passed over", totals(2, 0, 0, 0, 0, 1), batchExitRefused},
      {"a transient failure among refusals", totals(2, 3, 2, 1), batchExitTransient},
      {"a local failure", totals(2, 2, 1, 0), batchExitOther},
      {"a local failure among transient ones", totals(2, 3, 0, 2), batchExitOther},
      {"interrupted", interrupted, batchExitTransient},
      {"stopped on a refused body", stopped(FailureKind::Refused), batchExitRefused},
      {"stopped on an unreachable service", stopped(FailureKind::Transient), batchExitTransient},
      {"stopped on a refused key", stopped(FailureKind::Key), batchExitOther},
  };
  for (const auto& r : rows) EXPECT_EQ(detailedExitStatus(r.s), r.want) << r.name;
}

}  // namespace
