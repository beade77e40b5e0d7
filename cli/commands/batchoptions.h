// The batch flags of the document commands that take many inputs (parse,
// extract, split, classify): a list of inputs, skipping inputs done by an
// earlier run, a run report, and one shard of the inputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

struct batchOptions {
  std::string inputsFrom;  // --inputs-from: a file of inputs, "-" for standard input
  bool skipDone = false;   // --skip-done
  std::string report;      // --report: JSON Lines file
  std::string shard;       // --shard k/n, auto or auto/N, as given
  bool hidden = false;     // --hidden: walk hidden entries of folders too
  std::vector<std::string> include;  // --include: globs a file found in a folder must match one of
  std::vector<std::string> exclude;  // --exclude: globs of files and folders a walk passes over
  bool null = false;                 // --null: the --inputs-from list is NUL-separated

  // Any batch flag given: the run is a batch whatever its number of inputs.
  bool any() const { return !inputsFrom.empty() || skipDone || !report.empty() || !shard.empty(); }
};

// The batch flags bound to an options struct O that derives from
// batchOptions, in the order the help lists them (after O's own flags).
template <class O>
std::vector<boundFlag<O>> batchFlags() {
  return {
      flag("inputs-from")
          .value("<file|->")
          .help("Read more inputs from a file, one per line; - reads stdin. # starts a comment. A line that names "
                "nothing fails alone. Stdin or a pipe is taken as it comes, with no total. A line over 64 KiB "
                "or with a NUL byte ends the batch.")
          .template into<O>(&O::inputsFrom),
      flag("skip-done")
          .help("With --out-dir: skip inputs an earlier run did with the same document and request.")
          .template into<O>(&O::skipDone),
      flag("report")
          .value("<file>")
          .help("Write one JSON line per input: status, output, job, pages, credits, time.")
          .template into<O>(&O::report),
      flag("shard")
          .value("<k/n|auto[/N]>")
          .help("Take only shard k of n of the inputs, by a stable hash of each input's name. "
                "auto: this array task's shard (Slurm; auto/N: Kubernetes, AWS Batch).")
          .template into<O>(&O::shard),
      flag("hidden")
          .help("Also take hidden files and folders (names starting with .) found in folders.")
          .template into<O>(&O::hidden),
      flag("include")
          .value("<glob>")
          .help("In folders, take only files whose path under the folder matches; repeatable. * and ? stay "
                "within a name, ** spans folders (**/*.pdf), [a-z] is a set, \\ quotes.")
          .template into<O>(&O::include),
      flag("exclude")
          .value("<glob>")
          .help("In folders, pass over files and folders whose path under the folder matches (drafts, "
                "**/*.tmp); repeatable; wins over --include. Files named themselves are always taken.")
          .template into<O>(&O::exclude),
      flag("null")
          .help("With --inputs-from: names end at NUL bytes (find -print0), taken exactly as written.")
          .template into<O>(&O::null),
  };
}

// Said after a batch command's own help text: how a batch of several
// inputs behaves.
inline const std::string batchHelp =
    "With several inputs, -j is the most sent at once: when the service answers 429 (or 503 with Retry-After), "
    "fewer are sent and the input goes again after the wait it asked for, failing only after 10m throttled "
    "(or --timeout); -v shows each change (throttled: 16 → 8 in flight). At a colour terminal one progress line "
    "shows the batch. Failure lines name their input. A refused key (401, 403) or a service unreachable on 3 "
    "inputs in a row stops the batch with one failure line and the count of inputs not attempted. Folders are "
    "walked without the output folder, done-records and hidden entries (--hidden takes hidden ones). With "
    "--out-dir each input keeps the folders it was found in below the output folder, is written as soon as it is "
    "done and recorded in .zelvora-done, so an interrupted batch resumes with --skip-done; the report gets a line "
    "as each input ends, with its position (\"index\"). Several inputs end with one summary line. "
    "--shard auto takes the shard of a Slurm array task (SLURM_ARRAY_TASK_ID within SLURM_ARRAY_TASK_MIN..MAX, "
    "task ids one apart); --shard auto/N that of task JOB_COMPLETION_INDEX (a Kubernetes Indexed Job) or "
    "AWS_BATCH_JOB_ARRAY_INDEX (an AWS Batch array job) of N, counting from 0; -v says which variable gave it. "
    "zelvora report sums up the --report files of every shard: counts, failures by message, the slowest inputs "
    "and what a --skip-done re-run would do again. An input that is not a regular file (a FIFO, a device) fails "
    "alone without being read: not a regular file.";

// The command's own help text, then batchHelp.
inline std::string withBatchHelp(const std::string& own) { return own.empty() ? batchHelp : own + " " + batchHelp; }

// A command's own flags followed by the batch flags.
template <class O>
std::vector<boundFlag<O>> withBatchFlags(std::vector<boundFlag<O>> own) {
  for (auto& f : batchFlags<O>()) own.push_back(std::move(f));
  return own;
}

// A document command's own help text followed by the paragraph on -o jsonl.
inline std::string withJsonlHelp(std::string_view own) {
  std::string s(own);
  if (!s.empty()) s += " ";
  return s + "-o jsonl prints one compact JSON line per input: \"input\" (its name) first, then the response or "
             "\"error\", in input order.";
}
