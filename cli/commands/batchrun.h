// A document command over several inputs (or any number, for a batch): the
// library's batch engine with the run's settings, what the program shows of
// it, and the one error the run ends with.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "commands/batchoptions.h"
#include "inputs/body.h"
#include "framework/command.h"
#include "zelvora/batch.h"

struct endpoint;

// The inputs (read one at a time), how many there are (nothing when the
// list is taken as it comes and not counted), and the batch flags.
struct batchPlan {
  zelvora::InputStream* inputs = nullptr;
  std::optional<std::size_t> total;
  batchOptions flags;
  // Access to buckets when an input or output is an s3:// name.
  std::shared_ptr<const zelvora::BucketAccess> buckets;
};

// The library's options for the run's settings; errors name a budget or
// rate flag that is not a number.
zelvora::Result<zelvora::BatchOptions> batchEngineOptions(const cmdCtx& c, const endpoint& ep, const body& b,
                                                          const batchPlan& plan);

zelvora::Status runBatch(cmdCtx& c, const endpoint& ep, const body& b, const batchPlan& plan);
