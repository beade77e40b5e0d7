#include "batch/schedulershard.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "zelvora/format.h"

namespace zelvora {

namespace {

constexpr std::string_view autoWord = "auto";

// A whole number of at most 18 digits, nothing else.
std::optional<std::uint64_t> wholeNumber(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

std::string numberText(std::uint64_t v) { return std::to_string(v); }

// A variable's value; an empty one counts as unset.
std::optional<std::string> variable(const EnvLookup& env, std::string_view name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// What the failure line says was looked for.
std::string lookedFor(bool withCount) {
  std::string s = "looked for SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_MAX (a Slurm array)";
  if (withCount) return s + ", JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) and AWS_BATCH_JOB_ARRAY_INDEX (an AWS Batch array job)";
  return s + "; JOB_COMPLETION_INDEX (Kubernetes) and AWS_BATCH_JOB_ARRAY_INDEX (AWS Batch) need the count: --shard auto/N";
}

// The shard of a Slurm array task: its id's place in MIN..MAX, which must
// hold every id one apart (a step, or an id list with gaps, leaves shards
// nobody runs). Nothing when the process is not an array task.
std::optional<Result<ResolvedShard>> slurmShard(const EnvLookup& env, std::string_view flag,
                                                std::optional<std::uint64_t> wantN) {
  auto idText = variable(env, "SLURM_ARRAY_TASK_ID");
  if (!idText) return std::nullopt;
  auto failed = [&](const std::string& why) -> std::optional<Result<ResolvedShard>> {
    return Result<ResolvedShard>(fail(std::string(flag) + ": " + why));
  };
  auto minText = variable(env, "SLURM_ARRAY_TASK_MIN");
  auto maxText = variable(env, "SLURM_ARRAY_TASK_MAX");
  if (!minText || !maxText)
    return failed("SLURM_ARRAY_TASK_ID is set without SLURM_ARRAY_TASK_MIN and SLURM_ARRAY_TASK_MAX");
  auto id = wholeNumber(*idText);
  auto lo = wholeNumber(*minText);
  auto hi = wholeNumber(*maxText);
  std::string range = "SLURM_ARRAY_TASK_MIN..MAX " + *minText + ".." + *maxText;
  if (!id || !lo || !hi || *lo > *hi || *id < *lo || *id > *hi)
    return failed("SLURM_ARRAY_TASK_ID=" + *idText + " is not within " + range);
  std::uint64_t tasks = *hi - *lo + 1;
  // An array with a step or gaps holds fewer tasks than its range: the
  // count when Slurm gives it.
  auto count = variable(env, "SLURM_ARRAY_TASK_COUNT");
  std::uint64_t held = count ? wholeNumber(*count).value_or(tasks) : tasks;
  std::string apart = "; shards need task ids one apart, as in --array=" + numberText(*lo) + "-" +
                      numberText(*lo + std::max<std::uint64_t>(held, 1) - 1);
  if (auto step = variable(env, "SLURM_ARRAY_TASK_STEP"); step && *step != "1")
    return failed("the Slurm array steps by " + *step + " (SLURM_ARRAY_TASK_STEP)" + apart);
  if (count && held != tasks)
    return failed("the Slurm array has " + *count + " tasks in " + *minText + ".." + *maxText +
                  " (SLURM_ARRAY_TASK_COUNT)" + apart);
  if (wantN && *wantN != tasks)
    return failed("the Slurm array has " + numberText(tasks) + " tasks (" + range + "), not " + numberText(*wantN));
  return Result<ResolvedShard>(
      ResolvedShard{Shard{*id - *lo + 1, tasks}, "SLURM_ARRAY_TASK_ID=" + *idText + " in " + range});
}

// The shard of a task whose index counts from 0 in the variable name, of n
// tasks. Nothing when the variable is unset.
std::optional<Result<ResolvedShard>> indexShard(const EnvLookup& env, std::string_view flag, std::string_view name,
                                                std::uint64_t n) {
  auto text = variable(env, name);
  if (!text) return std::nullopt;
  auto index = wholeNumber(*text);
  if (!index || *index >= n)
    return Result<ResolvedShard>(fail(std::string(flag) + ": " + std::string(name) + "=" + *text +
                                      " is not an index from 0 to " + numberText(n - 1)));
  return Result<ResolvedShard>(ResolvedShard{Shard{*index + 1, n}, std::string(name) + "=" + *text});
}

// "auto" (n: nothing) or "auto/N"; an error for "auto/" followed by
// anything but a count of at least 1; nothing for other texts.
std::optional<Result<std::optional<std::uint64_t>>> autoCount(std::string_view text) {
  if (text == autoWord) return Result<std::optional<std::uint64_t>>(std::nullopt);
  if (!text.starts_with(std::string(autoWord) + "/")) return std::nullopt;
  auto n = wholeNumber(text.substr(autoWord.size() + 1));
  if (!n || *n < 1)
    return Result<std::optional<std::uint64_t>>(
        fail("--shard: " + quote(text) + " is not auto/N with N, the number of tasks, at least 1"));
  return Result<std::optional<std::uint64_t>>(*n);
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

Result<ResolvedShard> ResolveShard(std::string_view text, const EnvLookup& env) {
  auto count = autoCount(text);
  if (!count) {
    auto s = Shard::Parse(text);
    if (!s) return fail(s.error().message() + ", auto or auto/N");
    return ResolvedShard{*s, ""};
  }
  if (!*count) return fail(count->error());
  std::optional<std::uint64_t> n = **count;
  std::string flag = "--shard " + std::string(text);
  if (auto s = slurmShard(env, flag, n)) return std::move(*s);
  if (n) {
    for (std::string_view name : {"JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX"})
      if (auto s = indexShard(env, flag, name, *n)) return std::move(*s);
  } else {
    for (std::string_view name : {"JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX"})
      if (auto v = variable(env, name))
        return fail(flag + ": " + std::string(name) + "=" + *v +
                    " gives the task's index but not the number of tasks: give it as --shard auto/N");
  }
  return fail(flag + ": no array task found; " + lookedFor(n.has_value()));
}

}  // namespace zelvora
