// The shard of a task in a scheduler's array (--shard auto, auto/N), read
// from the variables the scheduler sets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zelvora/batch.h"
#include "zelvora/error.h"

namespace zelvora {

// One variable of an environment: its value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
EnvLookup ProcessEnv();

// A shard and where it came from.
struct ResolvedShard {
  Shard Value;
  // The variables that gave it ("SLURM_ARRAY_TASK_ID=3 in SLURM_ARRAY_TASK_MIN..MAX 2..5"); empty when
  // the shard was given as k/n.
  std::string Source;
};

// The --shard text read: "k/n" as Shard::Parse reads it; "auto" from a
// Slurm array (SLURM_ARRAY_TASK_ID within SLURM_ARRAY_TASK_MIN..MAX, task
// ids one apart); "auto/N" from a Slurm array of N tasks, else from
// JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) or
// AWS_BATCH_JOB_ARRAY_INDEX (an AWS Batch array job), both counting from
// 0. An environment that gives no shard fails with one line naming what was
// looked for.
Result<ResolvedShard> ResolveShard(std::string_view text, const EnvLookup& env);

}  // namespace zelvora
