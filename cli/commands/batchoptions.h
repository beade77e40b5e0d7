// The batch flags of the document commands that take many inputs (parse,
// extract, split, classify): a list of inputs, skipping inputs done by an
// earlier run, a run report, one shard of the inputs and budget limits;
// and the cost flags every document command takes (--estimate).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

// What a run would cost, before anything is sent.
struct costOptions {
  bool estimate = false;       // --estimate
  std::string creditsPerPage;  // --credits-per-page, as given
};

struct batchOptions : costOptions {
  std::string inputsFrom;  // --inputs-from: a file of inputs, "-" for standard input
  bool skipDone = false;   // --skip-done
  std::string report;      // --report: JSON Lines file
  std::string shard;       // --shard k/n, auto or auto/N, as given
  bool hidden = false;     // --hidden: walk hidden entries of folders too
  bool redoFailed = false;    // --redo-failed: with --skip-done, refused inputs too
  bool detailedExit = false;  // --detailed-exit-code: 0, 1, 2 or 3 (see detailedExitStatus)
  std::string maxPages;    // --max-pages, as given
  std::string maxCredits;  // --max-credits, as given
  std::string presignExpires;  // --presign-expires: how long an s3:// object's address holds, as given
  bool upload = false;         // --upload: read s3:// objects and upload them
  std::vector<std::string> include;  // --include: globs a file found in a folder must match one of
  std::vector<std::string> exclude;  // --exclude: globs of files and folders a walk passes over
  bool null = false;                 // --null: the --inputs-from list is NUL-separated

  // Any batch flag given: the run is a batch whatever its number of inputs.
  bool any() const {
    return !inputsFrom.empty() || skipDone || !report.empty() || !shard.empty() || redoFailed || detailedExit ||
           !maxPages.empty() || !maxCredits.empty();
  }
};

// The cost flags bound to an options struct O that derives from
// costOptions.
template <class O>
std::vector<boundFlag<O>> costFlags() {
  return {
      flag("estimate")
          .help("Send nothing: count the inputs, the pages of each (after --pages) and the credits, then stop.")
          .template into<O>(&O::estimate),
      flag("credits-per-page")
          .value("<credits>")
          .help("Credits one page costs, for the estimate and limits (default: the done-record's rate for the request).")
          .template into<O>(&O::creditsPerPage),
  };
}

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
      flag("redo-failed")
          .help("With --skip-done: also do again the inputs the service refused, though unchanged.")
          .template into<O>(&O::redoFailed),
      flag("detailed-exit-code")
          .help("Exit 0 when every input is done or skipped, 2 when the only failures are refusals (running again "
                "will not help), 3 when transient failures remain (run again), 1 otherwise.")
          .template into<O>(&O::detailedExit),
      flag("max-pages")
          .value("<n>")
          .help("Start no input that could take this run past n pages; status 1 when reached.")
          .template into<O>(&O::maxPages),
      flag("max-credits")
          .value("<credits>")
          .help("Start no input that could take this run past this many credits; status 1 when reached.")
          .template into<O>(&O::maxCredits),
      flag("presign-expires")
          .value("<dur>")
          .help("How long the signed address the service fetches an s3:// object from stays valid "
                "(default 1h, at most 7d).")
          .template into<O>(&O::presignExpires),
      flag("upload")
          .help("Read each s3:// object and upload it, for buckets the service cannot reach.")
          .template into<O>(&O::upload),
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

// How a batch of several inputs behaves, said in the MANY INPUTS section
// of a batch command's help.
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
    "alone without being read: not a regular file. "
    "Each failed report line has a \"kind\": refused (the service answered 400, 422 or another 4xx but 401, 403, "
    "408, 409, 425, 429: the same request fails again), transient (5xx, time-outs, connection failures, throttled "
    "past the limit, a failed job), key (401, 403), interrupted, not_attempted, or input (failed here before "
    "sending: a file that cannot be read, an upload over the limit). "
    "A --skip-done re-run does transient, interrupted, not attempted, key and input failures again, and a refused "
    "input only when its document or the request changed (-v says why one is skipped); --redo-failed does every "
    "failed input again. "
    "When the first 3 inputs to end are all refused with the same 400 or 422 answer, the request body is at "
    "fault: the batch stops with one failure line. "
    "--detailed-exit-code: 0 every input done or skipped, 2 only refusals failed, 3 transient failures remain "
    "(run again), 1 anything else.\n\n"
    "Inputs and outputs may be in a bucket: s3://bucket/key is one object, s3://bucket/prefix/ every document "
    "under the prefix in key order (hidden names passed over); --inputs-from lines may be s3:// names too. The "
    "service fetches each object from a signed address (--presign-expires, default 1h); --upload sends the "
    "bytes through zelvora instead. --out-dir s3://bucket/prefix/ writes each output as one object whose key "
    "mirrors the input's below its listed prefix; --save and --report take s3:// names too. With an s3:// "
    "--out-dir the done-record is one journal object per run under .zelvora-done/, put every few seconds and at "
    "the end: a run killed in between does the inputs of its last few seconds again. Keys come from "
    "AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION, AWS_PROFILE with ~/.aws/credentials "
    "and ~/.aws/config, and AWS_ENDPOINT_URL_S3 (or AWS_ENDPOINT_URL) for an S3-compatible store; messages name "
    "objects by their s3:// name, never by a signed address.";

// Said after the batch help: what --estimate does.
inline const std::string estimateHelp =
    "--estimate sends nothing and needs no key: it lists each input with its pages read locally (PDF page tree, TIFF "
    "frames, one per image, the pages a DOCX, PPTX or XLSX states; unknown, with the reason, otherwise), the pages "
    "after --pages or the body's page range, and credits at --credits-per-page or at the rate the done-record holds "
    "for the same request; with --skip-done the inputs an earlier run did are listed as skipped. -o json prints one "
    "object, -o jsonl one line per input.";

// What -o jsonl prints, said in the help of every document command.
inline const std::string jsonlHelp =
    "-o jsonl prints one compact JSON line per input: \"input\" (its name) first, then the response or \"error\", in "
    "input order.";


// Said after edit's own help: --estimate for its one input.
inline const std::string editEstimateHelp =
    "--estimate sends nothing and needs no key: it prints the input's pages read locally (after "
    "edit_options.page_range; unknown, with the reason, when they cannot be read) and credits at "
    "--credits-per-page. -o json prints one object, -o jsonl one line.";

// Said after the batch help: what the budget limits do.
inline const std::string budgetHelp =
    "--max-pages and --max-credits start an input only while what this run was charged, plus the estimate of the "
    "inputs in flight and of that input, stays within the limit; then nothing more starts, the inputs in flight "
    "finish, \"budget reached: N of M inputs not attempted (spent … of …)\" ends the run with status 1 and the "
    "report marks the rest \"not attempted\"; a --skip-done re-run with a higher limit goes on. An input's estimate "
    "is its pages read locally; one that cannot be read counts as the mean of the known ones (1 before any), so when "
    "page counts are unknown the limit can be passed by at most the inputs in flight. Credits go by "
    "--credits-per-page, else the rate in the done-record, else the rate of the first input this run finished "
    "(until then one input goes at a time).";

// The help sections of a batch command: -o jsonl (and what the command
// adds to it), batches, --estimate and the budget limits, after the
// sections every command has, so the command's own paragraph stays its own.
inline std::vector<helpSection> batchSections(const std::string& output = "") {
  return {{"MANY INPUTS", jsonlHelp + " " + (output.empty() ? "" : output + " ") + batchHelp + " " + estimateHelp +
                              " " + budgetHelp}};
}

// A command's own flags followed by the cost flags.
template <class O>
std::vector<boundFlag<O>> withCostFlags(std::vector<boundFlag<O>> own) {
  for (auto& f : costFlags<O>()) own.push_back(std::move(f));
  return own;
}

// A command's own flags followed by the batch flags and the cost flags.
template <class O>
std::vector<boundFlag<O>> withBatchFlags(std::vector<boundFlag<O>> own) {
  for (auto& f : batchFlags<O>()) own.push_back(std::move(f));
  for (auto& f : costFlags<O>()) own.push_back(std::move(f));
  return own;
}
