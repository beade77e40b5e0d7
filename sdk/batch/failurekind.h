// Why a batch input failed, as a re-run sees it: the one rule that turns an
// input's error into its report line's "kind".
#pragma once

#include "zelvora/batch.h"
#include "zelvora/error.h"

namespace zelvora {

// The kind of the error an input failed with. interrupted: the batch's
// context was cancelled; notAttempted: the batch had stopped (both decided
// by the batch, which knows why its work was cancelled).
//  - a refused key (401, 403): Key, wherever in the chain the answer is;
//  - a failed job, or a poll of a started job that failed: Transient (the
//    job may succeed when done again, or the re-run fetches it);
//  - another answer: 408, 409, 425, 429 and 5xx are Transient, any other
//    4xx Refused (the same request is refused again), anything else
//    Transient;
//  - a connection failure, a time-out, a wait past its limit: Transient;
//  - a cancellation: Interrupted;
//  - anything else failed here before an answer came: Input.
FailureKind failureKindFor(const Error& e, bool interrupted = false, bool notAttempted = false);

}  // namespace zelvora
