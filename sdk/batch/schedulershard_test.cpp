#include "batch/schedulershard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

using ::testing::HasSubstr;

namespace zelvora {
namespace {

using envMap = std::map<std::string, std::string, std::less<>>;

EnvLookup lookupIn(const envMap& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The variables Slurm sets in an array task (as sbatch --array=min-max
// sets them, step 1).
envMap slurmTask(int id, int min, int max) {
  return {{"SLURM_ARRAY_JOB_ID", "77"},
          {"SLURM_ARRAY_TASK_ID", std::to_string(id)},
          {"SLURM_ARRAY_TASK_MIN", std::to_string(min)},
          {"SLURM_ARRAY_TASK_MAX", std::to_string(max)},
          {"SLURM_ARRAY_TASK_STEP", "1"},
          {"SLURM_ARRAY_TASK_COUNT", std::to_string(max - min + 1)}};
}

envMap with(envMap env, const std::string& name, const std::string& value) {
  env[name] = value;
  return env;
}

struct shardCase {
  const char* name;
  const char* text;
  envMap env;
  std::uint64_t k = 0, n = 0;  // 0/0: the text fails
  const char* said;            // in the source when it resolves, in the error otherwise
};

TEST(schedulerShardTest, shardsFromTheEnvironment) {
  const shardCase cases[] = {
      {"slurm array from 0", "auto", slurmTask(0, 0, 3), 1, 4, "SLURM_ARRAY_TASK_ID=0 in SLURM_ARRAY_TASK_MIN..MAX 0..3"},
      {"slurm array from 1, last task", "auto", slurmTask(3, 1, 3), 3, 3, "SLURM_ARRAY_TASK_ID=3"},
      {"slurm array from 2", "auto", slurmTask(2, 2, 4), 1, 3, "SLURM_ARRAY_TASK_MIN..MAX 2..4"},
      {"slurm without step and count", "auto",
       {{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_MIN", "5"}, {"SLURM_ARRAY_TASK_MAX", "6"}}, 1, 2,
       "SLURM_ARRAY_TASK_ID=5"},
      {"slurm with the count given", "auto/3", slurmTask(2, 1, 3), 2, 3, "SLURM_ARRAY_TASK_ID=2"},
      {"slurm before kubernetes", "auto/3", with(slurmTask(1, 1, 3), "JOB_COMPLETION_INDEX", "2"), 1, 3,
       "SLURM_ARRAY_TASK_ID=1"},
      {"kubernetes first index", "auto/8", {{"JOB_COMPLETION_INDEX", "0"}}, 1, 8, "JOB_COMPLETION_INDEX=0"},
      {"kubernetes last index", "auto/8", {{"JOB_COMPLETION_INDEX", "7"}}, 8, 8, "JOB_COMPLETION_INDEX=7"},
      {"aws batch", "auto/4", {{"AWS_BATCH_JOB_ARRAY_INDEX", "2"}}, 3, 4, "AWS_BATCH_JOB_ARRAY_INDEX=2"},
      {"an empty variable is unset", "auto/4", {{"JOB_COMPLETION_INDEX", ""}, {"AWS_BATCH_JOB_ARRAY_INDEX", "1"}}, 2, 4,
       "AWS_BATCH_JOB_ARRAY_INDEX=1"},
      {"k/n ignores the scheduler", "2/4", slurmTask(1, 1, 3), 2, 4, ""},

      {"slurm step", "auto", with(with(slurmTask(3, 0, 6), "SLURM_ARRAY_TASK_STEP", "3"), "SLURM_ARRAY_TASK_COUNT", "3"),
       0, 0, "--shard auto: the Slurm array steps by 3 (SLURM_ARRAY_TASK_STEP); shards need task ids one apart, as in "
             "--array=0-2"},
      {"slurm id list with gaps", "auto", with(slurmTask(5, 1, 5), "SLURM_ARRAY_TASK_COUNT", "3"), 0, 0,
       "the Slurm array has 3 tasks in 1..5 (SLURM_ARRAY_TASK_COUNT); shards need task ids one apart, as in "
       "--array=1-3"},
      {"slurm count other than N", "auto/4", slurmTask(1, 1, 3), 0, 0,
       "--shard auto/4: the Slurm array has 3 tasks (SLURM_ARRAY_TASK_MIN..MAX 1..3), not 4"},
      {"slurm id outside the range", "auto", with(slurmTask(1, 1, 3), "SLURM_ARRAY_TASK_ID", "9"), 0, 0,
       "SLURM_ARRAY_TASK_ID=9 is not within SLURM_ARRAY_TASK_MIN..MAX 1..3"},
      {"slurm id not a number", "auto", with(slurmTask(1, 1, 3), "SLURM_ARRAY_TASK_ID", "x"), 0, 0,
       "SLURM_ARRAY_TASK_ID=x is not within"},
      {"slurm id without its range", "auto", {{"SLURM_ARRAY_TASK_ID", "2"}}, 0, 0,
       "SLURM_ARRAY_TASK_ID is set without SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_MAX"},
      {"kubernetes without the count", "auto", {{"JOB_COMPLETION_INDEX", "2"}}, 0, 0,
       "--shard auto: JOB_COMPLETION_INDEX=2 gives the task's index but not the number of tasks: give it as --shard "
       "auto/N"},
      {"kubernetes index past the count", "auto/8", {{"JOB_COMPLETION_INDEX", "8"}}, 0, 0,
       "--shard auto/8: JOB_COMPLETION_INDEX=8 is not an index from 0 to 7"},
      {"aws index not a number", "auto/2", {{"AWS_BATCH_JOB_ARRAY_INDEX", "-1"}}, 0, 0,
       "AWS_BATCH_JOB_ARRAY_INDEX=-1 is not an index from 0 to 1"},
      {"none", "auto", {{"SLURM_JOB_ID", "12"}}, 0, 0,
       "--shard auto: no array task found; looked for SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_MIN and "
       "SLURM_ARRAY_TASK_MAX (a Slurm array); JOB_COMPLETION_INDEX (Kubernetes) and AWS_BATCH_JOB_ARRAY_INDEX "
       "(AWS Batch) need the count: --shard auto/N"},
      {"none with a count", "auto/4", {}, 0, 0,
       "--shard auto/4: no array task found; looked for SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_MIN and "
       "SLURM_ARRAY_TASK_MAX (a Slurm array), JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) and "
       "AWS_BATCH_JOB_ARRAY_INDEX (an AWS Batch array job)"},
      {"a count of 0", "auto/0", {{"JOB_COMPLETION_INDEX", "0"}}, 0, 0, "--shard: \"auto/0\" is not auto/N"},
      {"a count not a number", "auto/n", {}, 0, 0, "--shard: \"auto/n\" is not auto/N"},
      {"neither k/n nor auto", "automatic", slurmTask(1, 1, 3), 0, 0,
       "--shard: \"automatic\" is not k/n with 1 <= k <= n, auto or auto/N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ResolveShard(c.text, lookupIn(c.env));
    if (c.n == 0) {
      ASSERT_FALSE(r) << "shard " << r->Value.K << "/" << r->Value.N;
      EXPECT_THAT(r.error().message(), HasSubstr(c.said));
      EXPECT_EQ(r.error().message().find('\n'), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Value.K, c.k);
    EXPECT_EQ(r->Value.N, c.n);
    if (*c.said == '\0') EXPECT_EQ(r->Source, "");
    else EXPECT_THAT(r->Source, HasSubstr(c.said));
  }
}

}  // namespace
}  // namespace zelvora
