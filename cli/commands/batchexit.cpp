#include "commands/batchexit.h"

batchExit detailedExitStatus(const zelvora::BatchSummary& s) {
  using zelvora::FailureKind;
  // A budget reached is no failure to retry: each run spends its own limit,
  // so a scheduler running it again would pay again.
  if (s.Budget && !s.Interrupted) return batchExitOther;
  if (s.Stopped && !s.Interrupted) {
    switch (s.Stopped->Kind) {
      case FailureKind::Refused: return batchExitRefused;
      case FailureKind::Transient: return batchExitTransient;
      default: return batchExitOther;
    }
  }
  const zelvora::BatchTotals& t = s.Totals;
  if (s.Interrupted && (!s.Exhausted || t.Failed > 0)) return batchExitTransient;
  // Inputs passed over as refused before are still refusals.
  if (t.Failed == 0) return t.RefusedBefore > 0 ? batchExitRefused : batchExitDone;
  const std::size_t again = t.Transient + t.Interrupted + t.NotAttempted;
  if (t.Failed > t.Refused + again) return batchExitOther;
  return again > 0 ? batchExitTransient : batchExitRefused;
}
