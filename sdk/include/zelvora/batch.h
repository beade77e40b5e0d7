// Batches: one operation over a stream of documents (a list of millions is
// never held), with a number in flight that follows the service's
// throttling, one file per document in an output folder, a done-record that
// lets a re-run skip what an earlier run did, a run report, shards, and
// stop rules for a batch in which no document can succeed. Nothing here
// draws: an observer hears of every document as it ends.
//
//   auto inputs = zelvora::DocumentInputs::FromNames({"scans/"});
//   zelvora::BatchOptions o;
//   o.OutDir = "out";
//   o.SkipDone = true;
//   auto summary = zelvora::RunBatch(ctx, client, **inputs, o, observer);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/client.h"
#include "zelvora/context.h"
#include "zelvora/documents.h"
#include "zelvora/error.h"

namespace zelvora {

// ---- inputs ----

// One input of a batch. Broken: it could not be read as an input (a list
// entry that no longer exists, say); it fails alone.
struct BatchInput {
  Document Doc;
  std::optional<Error> Broken;
};

// The inputs of a batch, one at a time.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // The next input; nothing at the end. An error (the list cannot be
  // read) ends the batch.
  virtual Result<std::optional<BatchInput>> Next() = 0;
  // The input Next gives next, without taking it; null at the end or when
  // it cannot be read.
  virtual const Document* Peek() = 0;
  // The batch takes no more inputs (it was interrupted, stopped or
  // failed); called from any thread, also while Next or Peek waits for an
  // input (a list that comes down a pipe), which then gives up soon with a
  // Canceled error. Nothing by default.
  virtual void Stop() {}
};

// Shard k of n: the inputs whose label falls in it, by a stable hash of the
// label, so that n processes given the same inputs share them out.
struct Shard {
  std::uint64_t K = 1;
  std::uint64_t N = 1;

  bool Holds(std::string_view label) const;
  // "2/4" and the like, 1 <= k <= n.
  static Result<Shard> Parse(std::string_view text);
};

// ---- buckets ----

// How objects in buckets are handed to the service.
struct BucketOptions {
  // How long the signed address the service fetches an object from stays
  // valid (at most 7 days).
  std::chrono::seconds PresignLifetime{3600};
  // The client reads each object and uploads it instead, for buckets the
  // service cannot reach.
  bool Upload = false;
};

// Access to objects in buckets, for s3:// inputs, outputs, done-records
// and reports: the keys and the store, read once as the AWS tools read
// them (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN,
// AWS_REGION, AWS_PROFILE with ~/.aws/credentials and ~/.aws/config,
// AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL for an S3-compatible store), and
// shared by every input and output of a run. No message ever holds a key,
// a signature or a signed address; objects are named by their s3:// name.
class BucketAccess {
 public:
  // From the process's environment and home folder. Keys that are missing
  // are not an error here: Ready says so, and so does the first use of an
  // s3:// name.
  static std::shared_ptr<const BucketAccess> FromEnvironment(const BucketOptions& opts = {});
  // From the variables given and the home folder named.
  static std::shared_ptr<const BucketAccess> FromVariables(const std::map<std::string, std::string>& env,
                                                           const std::string& home, const BucketOptions& opts = {});
  ~BucketAccess();

  // Keys were found; else the error that names every place looked in.
  Status Ready() const;
  const BucketOptions& Options() const;

  struct Impl;
  explicit BucketAccess(std::unique_ptr<Impl> impl);
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a name is an s3:// name ("s3://bucket/key" or
// "s3://bucket/prefix/").
bool IsBucketName(std::string_view name);

// The folder beside a batch's outputs that holds its done-record.
inline constexpr std::string_view doneFolderName = ".zelvora-done";

// How a folder is walked for documents.
struct ExpandOptions {
  // Folders never entered, wherever they are found: the output folder, so
  // that a batch never reads its own outputs.
  std::vector<std::string> PassOver;
  // Enter hidden folders and take hidden files (names starting with ".");
  // done-record folders are passed over all the same.
  bool Hidden = false;
  // Hears of the files a walk passed over for having no document type,
  // sorted, once per folder named.
  std::function<void(const std::vector<std::string>& paths)> PassedOver;
  // For s3:// names: "s3://bucket/key" is the object, "s3://bucket/prefix/"
  // the objects under the prefix (listed in key order, by the folder rule:
  // document types only, hidden names passed over). None: such a name
  // fails.
  std::shared_ptr<const BucketAccess> Buckets;
  // Glob patterns over a found file's path under the folder named
  // ("2024/q1/a.pdf"): "*" and "?" within a name, "[a-z]" a set, "**" as a
  // whole name any number of folders. With Include, only the files that
  // match one are taken; a file or folder that matches an Exclude pattern
  // is passed over (a folder is not entered). A file named itself is taken
  // whatever the patterns.
  std::vector<std::string> Include;
  std::vector<std::string> Exclude;
};

// The documents a name gives, appended to into: a folder gives the
// documents inside it at any depth (by their extension) in byte order, an
// address or handle itself, any other path the file.
Status ExpandName(const std::string& name, std::vector<Document>& into, const ExpandOptions& opts = {});

// Documents given, then the entries of a list file (one name per line,
// blank lines and lines starting with # left out), each entry expanded as
// ExpandName does; only one shard's, when asked. Lines end at LF, CR or
// CRLF, a UTF-8 byte-order mark at the start is left out, ASCII white
// space around a name is not part of it, and a line longer than 64 KiB or
// holding a NUL byte is an error of the list. An entry that names nothing
// is one input that fails alone. A list that is not a regular file (a
// FIFO, a device) is read once, as its lines come.
class DocumentInputs : public InputStream {
 public:
  // names expanded now; the list is read as the batch goes.
  static Result<std::unique_ptr<DocumentInputs>> FromNames(const std::vector<std::string>& names,
                                                          const std::string& listPath = "", Shard shard = {},
                                                          const ExpandOptions& opts = {});
  ~DocumentInputs() override;

  Result<std::optional<BatchInput>> Next() override;
  const Document* Peek() override;
  void Stop() override;
  // The number of inputs a fresh pass gives, an entry that does not expand
  // counting as one; nothing when the list can be read only once. An
  // error: the list cannot be read.
  Result<std::optional<std::size_t>> Count() const;

  struct Impl;
  explicit DocumentInputs(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// ---- options ----

struct BatchOptions {
  Operation Op = Operation::Parse;
  // The request body without the document; each input's own members go
  // over it.
  nlohmann::json Body = nlohmann::json::object();
  bool Async = false;
  // Print nothing, send nothing: the observer hears each request body.
  bool DryRun = false;
  // The most inputs in flight; the service's throttling sets the level
  // below it.
  int MaxInFlight = 4;
  // How long one job may be waited for, and one input stay throttled (zero
  // or less: no limit on the wait, 10 minutes throttled).
  std::chrono::nanoseconds WaitLimit{0};
  // The number of inputs, for the counts of inputs not attempted; 0 when
  // not known (a list taken as it comes): the inputs are then not read on
  // after a stop, and only those taken are counted and reported.
  std::size_t Total = 0;

  // One file per input in this folder, named after the input; empty: the
  // observer receives each result instead.
  std::string OutDir;
  // The output format the files are written in (see WriteResult): empty,
  // "auto" or "pretty" give the operation's plain form ("md" for parse,
  // "payload" for the others); a job started with Async is its handle.
  std::string Form;
  // With one input and no OutDir: the file its result goes to (the
  // observer receives it otherwise).
  std::string SavePath;
  // Skip inputs an earlier run into OutDir did with the same document and
  // request, and inputs the service refused (400, 422) with the same
  // document and request. OutDir keeps its done-record whenever it has one.
  bool SkipDone = false;
  // With SkipDone: do the inputs the service refused again all the same.
  bool RedoFailed = false;
  // A JSON Lines file with one line per input.
  std::string ReportPath;

  // Budget limits: an input starts only while what the service charged
  // this run so far, plus the estimate of the inputs in flight, plus its
  // own estimate stay within each limit; past it the batch starts nothing
  // more (see BatchSummary::Budget). An input's estimate is its pages read
  // locally (after the body's page range); one whose pages cannot be read
  // is taken to have the mean of the known counts so far (1 before any),
  // so a limit may be passed by the inputs in flight.
  std::optional<std::int64_t> MaxPages;
  std::optional<double> MaxCredits;
  // The rate credits are estimated at. Unset: the rate of this request in
  // the done-record, else that of the first input this run finished
  // (before it is known, MaxCredits lets one input go at a time).
  std::optional<double> CreditsPerPage;

  // OutDir, SavePath and ReportPath may be s3:// names with these: an
  // output is one object (whole or absent), the done-record one journal
  // object per run under OutDir's .zelvora-done/, the report one object;
  // the journal and the report are put every few seconds and at the end.
  std::shared_ptr<const BucketAccess> Buckets;
};

// ---- what the observer hears ----

enum class InputStatus { Ok, Failed, Skipped };
std::string_view InputStatusName(InputStatus s);  // "ok", "failed", "skipped"

// Why an input failed, as a re-run sees it.
enum class FailureKind {
  None,          // it did not fail
  Refused,       // the service refused the request or the document (a 4xx answer but 401, 403, 408, 409,
                 // 425, 429): the same request fails again
  Transient,     // 5xx, time-outs, connection failures, throttled past the limit, a failed or unfinished job
  Key,           // the service refused the key (401, 403)
  Interrupted,   // the batch's context was cancelled while the input was under way
  NotAttempted,  // the batch stopped before the input was done
  Input,         // it failed here before the service answered: a file that cannot be read, an upload
                 // over the limit, a list entry that does not exist
};
// "refused", "transient", "key", "interrupted", "not_attempted", "input"
// (a report line's "kind"); "" for None.
std::string_view FailureKindName(FailureKind k);

// How one input ended.
struct InputOutcome {
  std::size_t Index = 0;  // position in input order, from 0
  std::string Label;
  InputStatus Status = InputStatus::Ok;
  std::string Output;  // the file written, or found done when skipped
  std::string JobID;   // without "jobid://"; for a skipped input the job that made its output
  std::int64_t Pages = 0;  // processed by this run
  double Credits = 0;      // spent by this run
  std::chrono::nanoseconds Duration{0};
  std::string Error;          // failed: what went wrong
  FailureKind Kind = FailureKind::None;  // failed: why, as a re-run sees it
  bool Interrupted = false;   // failed: the batch's context was cancelled
  bool NotAttempted = false;  // failed: cut short or never started when the batch stopped
  // Failed the way every input would (a refused key, an unreachable
  // service), or refused alike with the first inputs of the batch, which
  // may stop it; BatchStopped says the batch had already stopped for it.
  bool Hopeless = false;
  bool BatchStopped = false;
  // Skipped: another run into the same output folder is doing it now.
  bool TakenElsewhere = false;
  // Skipped: the same document as the input at this earlier Index of the
  // run (named twice, or by another path), which is done once.
  std::optional<std::size_t> SameAs;
  // Skipped: the service refused it before with the same document and
  // request (Kind is Refused).
  bool RefusedBefore = false;
  // Without OutDir: the result, to show.
  std::optional<DocumentResult> Result;
};

// Counts of a batch's outcomes.
struct BatchTotals {
  std::size_t Ok = 0, Failed = 0, Skipped = 0, Interrupted = 0, NotAttempted = 0;
  // Failed inputs the service refused, and those that failed transiently.
  std::size_t Refused = 0, Transient = 0;
  // Skipped inputs the service refused before with the same document and
  // request.
  std::size_t RefusedBefore = 0;
  std::int64_t Pages = 0;
  double Credits = 0;

  void Add(const InputOutcome& o);
  std::size_t Ended() const { return Ok + Failed + Skipped; }
  // Inputs whose output exists now: written or found done.
  std::size_t Done() const { return Ok + Skipped; }
  // "3 ok · 1 failed · 2 skipped · 12 pages · 3.5 credits · 4.2s"
  std::string Line(std::chrono::nanoseconds wall) const;
};

// Hears a batch as it goes; nothing is drawn by the batch itself. The
// document events of each input arrive on the worker running it (see
// EventsFor); the rest as said.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  // Each input once, in input order, on the thread that called RunBatch,
  // after its file is written. An error ends the batch.
  virtual Status Ended(const InputOutcome& o) = 0;
  // The document events of one input's call, on its worker; null: none.
  virtual std::unique_ptr<DocumentEvents> EventsFor(const Document&) { return nullptr; }
  // Inputs in flight changed; from any thread.
  virtual void InFlight(int) {}
  // The level of inputs in flight changed (throttled: lower); any thread.
  virtual void LevelChanged(int /*from*/, int /*to*/) {}
  // An input was throttled and goes again after wait; on its worker.
  virtual void Throttled(const Document&, std::chrono::nanoseconds /*wait*/) {}
  // An output file was written; on the input's worker. note says why the
  // name is not the plain one ("" when it is).
  virtual void Wrote(const Document&, const std::string& /*path*/, std::string_view /*note*/) {}
  // A dry run's request body for an input; on its worker, in input order.
  virtual void DryRun(const Document&, const nlohmann::json& /*body*/) {}
};

// ---- running ----

// Why a batch stopped before its end: the first input that showed that no
// input could succeed, and its error.
struct BatchStop {
  std::string Label;
  Error Cause;
  std::size_t NotAttempted = 0;
  FailureKind Kind = FailureKind::None;  // of Cause: Key, Transient (unreachable) or Refused
};

// A batch that stopped at a budget limit: the inputs it did not attempt
// and what it spent of the limit it reached.
struct BudgetStop {
  std::size_t NotAttempted = 0;
  bool Credits = false;  // the credit limit; otherwise the page limit
  double Spent = 0;
  double Limit = 0;
  // "budget reached: 3 of 10 inputs not attempted (spent 21 of 30 credits)"
  std::string Line(std::size_t total) const;
};

struct BatchSummary {
  BatchTotals Totals;
  std::size_t Total = 0;  // the inputs the batch was given (Total of the options, or those taken)
  std::size_t Taken = 0;  // inputs taken from the stream
  bool Exhausted = false;  // every input was taken
  bool Interrupted = false;  // the context was cancelled while the batch ran
  bool RecordKept = false;   // OutDir keeps a done-record
  std::optional<BatchStop> Stopped;
  std::optional<BudgetStop> Budget;
  std::chrono::nanoseconds Wall{0};
};

// Runs the batch until every input ended, the context is cancelled, or it
// stops: on a refused key (401, 403), a service unreachable on 3 inputs
// in a row, or the first 3 inputs to end all refused with the same 400 or
// 422 answer (a request body the service refuses). A failed input never stops the others. Errors are those that
// end the batch: an output or the record that cannot be written, a list
// that cannot be read, an observer's error.
Result<BatchSummary> RunBatch(const Context& ctx, const Client& client, InputStream& inputs, const BatchOptions& opts,
                              BatchObserver& observer);

// ---- estimates ----

// One input as a run would see it, short of sending.
struct EstimateItem {
  std::size_t Index = 0;
  std::string Input;  // its label
  // The pages the request would process (after its page range); nothing
  // when they cannot be read locally, with Reason saying why.
  std::optional<std::int64_t> Pages;
  std::string Reason;
  std::string Type;  // what the count read it as: "pdf", "tiff", ...; empty when unknown
  // A run with SkipDone passes over it: an earlier run did it.
  bool Skipped = false;
  // Pages times the rate, when both are known; 0 for a skipped input.
  std::optional<double> Credits;
};

// What a batch would process: the items in input order and the totals of
// the inputs it would send (skipped ones count in Inputs and Skipped only).
struct BatchEstimate {
  std::size_t Inputs = 0;
  std::size_t Skipped = 0;
  std::int64_t Pages = 0;        // known pages of the inputs to send
  std::size_t UnknownPages = 0;  // inputs to send whose pages are unknown
  // Credits of the inputs to send at Rate; nothing without a rate.
  std::optional<double> Credits;
  std::optional<double> Rate;  // credits per page
  std::string RateFrom;        // "option" (CreditsPerPage), "record" (the done-record), or empty
  std::vector<EstimateItem> Items;
};

// Everything a run of the batch would do short of sending: the inputs,
// those SkipDone would pass over (by the done-record in OutDir, read and
// never written), the pages of each document read locally (local files
// and bytes; an address or handle is unknown) and the body's page range
// applied, and credits at CreditsPerPage, or else at the rate the
// done-record holds for the same request (credits over pages of its
// finished entries). Sends nothing. Errors: the list or the record cannot
// be read.
Result<BatchEstimate> EstimateBatch(InputStream& inputs, const BatchOptions& opts);

// The pages a page range selects of a document of pages pages, as the
// service bills them: null selects all; an object {"start","end"} (either
// may be left out) or an array of such objects and page numbers; pages
// outside the document and repeats count nothing (anything else selects
// none, which the service refuses).
std::int64_t PagesInRange(const nlohmann::json& range, std::int64_t pages);

// ---- output names ----

// The label's last path element without the label's extension.
std::string OutputStem(std::string_view label);
// The form a file gets for an output format: the terminal forms ("auto",
// "pretty") become the operation's plain form; an unwaited job is its
// handle ("id").
std::string FileForm(const Endpoint& ep, std::string_view format, bool async);
// "." + operation name + the form's extension: what follows the stem.
std::string NameSuffix(const Endpoint& ep, std::string_view form);

}  // namespace zelvora
