// The exit status of a batch for a scheduler (--detailed-exit-code): whether
// running it again can help.
#pragma once

#include "zelvora/batch.h"

// The statuses of --detailed-exit-code; without it a run ends with 0 or 1.
enum batchExit : int {
  batchExitDone = 0,       // every input done or skipped (but refusals passed over)
  batchExitOther = 1,      // a refused key, a local failure, a bad flag, a batch that could not run
  batchExitRefused = 2,    // the only failures are refusals (this run's, or passed over): running again will not help
  batchExitTransient = 3,  // failures remain that running again may mend (transient, interrupted, not attempted)
};

// The status a batch that ran ends with. A stop is its cause's (a refused
// body: 2, an unreachable service: 3, a refused key: 1); an interrupt 3;
// else any failure other than refusals and those running again mends (a
// local one) 1, any of the latter 3, refusals alone 2 (inputs passed over
// as refused before count as refusals).
batchExit detailedExitStatus(const zelvora::BatchSummary& s);
