// The batch engine: inputs taken in order by a pool of workers, each run
// through the service with a number in flight that follows its throttling,
// written to its file, recorded in the done-record and handed to the
// observer and the run report in input order.
#pragma once

#include "batch/world.h"
#include "zelvora/batch.h"

namespace zelvora {

struct BatchWorld {
  BatchDisk& disk;
  BatchClock& clock;
  BatchService& service;
};

Result<BatchSummary> runBatch(const Context& ctx, const BatchWorld& world, InputStream& inputs,
                              const BatchOptions& opts, BatchObserver& observer);

// EstimateBatch on the given disk and clock.
Result<BatchEstimate> estimateBatch(BatchDisk& disk, BatchClock& clock, InputStream& inputs, const BatchOptions& opts);

// {"input":…,"status":"ok"|"failed"|"skipped","output":… (when there is
// one),"job_id":…|null,"pages":…,"credits":…,"duration_ms":…,"error":…
// (when failed)} and a line feed.
std::string reportLine(const InputOutcome& o);

}  // namespace zelvora
