#include "batch/engine.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "batch/adaptivelimit.h"
#include "batch/budget.h"
#include "batch/bucketdisk.h"
#include "batch/donerule.h"
#include "batch/failurekind.h"
#include "batch/workpool.h"
#include "batch/outputnames.h"
#include "batch/recordkey.h"
#include "batch/pagecost.h"
#include "batch/stoprule.h"
#include "zelvora/format.h"
#include "zelvora/json.h"
#include "zelvora/text.h"

namespace zelvora {

std::string_view InputStatusName(InputStatus s) {
  switch (s) {
    case InputStatus::Ok: return "ok";
    case InputStatus::Failed: return "failed";
    case InputStatus::Skipped: return "skipped";
  }
  return "";
}

std::string reportLine(const InputOutcome& o) {
  nlohmann::ordered_json j;
  j["input"] = o.Label;
  j["index"] = o.Index;
  j["status"] = std::string(InputStatusName(o.Status));
  if (!o.Output.empty()) j["output"] = o.Output;
  j["job_id"] = o.JobID.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(o.JobID);
  j["pages"] = o.Pages;
  j["credits"] = o.Credits;
  j["duration_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(o.Duration).count();
  if (o.Status == InputStatus::Failed) j["error"] = o.Error;
  // A refused input passed over keeps its kind: a report still shows it
  // as refused.
  if ((o.Status == InputStatus::Failed || o.RefusedBefore) && o.Kind != FailureKind::None)
    j["kind"] = std::string(FailureKindName(o.Kind));
  return encodeJSON(j, false) + "\n";
}

namespace {

// One input on its way through the batch.
struct batchItem {
  Document doc;
  std::string key;                  // what the record knows it by
  std::optional<Error> broken;      // the input did not expand
  std::string name;                 // its file name under the output folder
  std::string path;                 // where its output goes; empty: to the observer
  std::string note;                 // why the name is not the plain one
  std::optional<DoneEntry> known;   // what the done-record holds for it
  bool maybeDone = false;           // the record speaks for this request
  bool reported = false;            // its report line is written
  BatchClock::clock::time_point started;  // when a worker took it up
  std::string jobID;                // the job the service made for it, once it has
  std::unique_ptr<DoneStore::Lease> lease;  // held while it is processed
  std::optional<Error> recordError;  // writing that job into the record failed
  InputOutcome outcome;
};

// The document events of one input, passed on to the observer's, and the
// moment the service names the input's job: the job goes into the record
// at once, so that it is never paid for twice.
class jobNoting final : public DocumentEvents {
 public:
  jobNoting(DocumentEvents* shown, std::function<void(std::string_view)> started)
      : shown_(shown), started_(std::move(started)) {}
  void Uploading(const Document& d) override { if (shown_) shown_->Uploading(d); }
  void UploadEnded(const Document& d) override { if (shown_) shown_->UploadEnded(d); }
  void Uploaded(const Document& d, std::string_view id) override { if (shown_) shown_->Uploaded(d, id); }
  void Sending(const Document& d, std::string_view p, const nlohmann::json& b) override { if (shown_) shown_->Sending(d, p, b); }
  void Replied(const Document& d) override { if (shown_) shown_->Replied(d); }
  void JobStarted(const Document& d, std::string_view id) override {
    started_(id);
    if (shown_) shown_->JobStarted(d, id);
  }
  void Waiting(const Document& d, std::string_view id) override { if (shown_) shown_->Waiting(d, id); }
  void Progress(const Document& d, std::string_view id, double f) override { if (shown_) shown_->Progress(d, id, f); }
  void WaitEnded(const Document& d) override { if (shown_) shown_->WaitEnded(d); }
  void FetchingLink(const Document& d, std::string_view m) override { if (shown_) shown_->FetchingLink(d, m); }
  void Finished(const Document& d, const DocumentResult& r, std::chrono::nanoseconds e) override {
    if (shown_) shown_->Finished(d, r, e);
  }

 private:
  DocumentEvents* shown_;
  std::function<void(std::string_view)> started_;
};

class batchRun {
 public:
  batchRun(const Context& ctx, const BatchWorld& world, InputStream& inputs, const BatchOptions& opts,
           BatchObserver& observer);
  Result<BatchSummary> run();

 private:
  Status prepare();
  Status probeOutputs();
  Result<bool> take(std::size_t index, batchItem& it);
  bool confirm(batchItem& it);
  Status process(batchItem& it, const Context& ctx);
  Result<bool> skipWhenDone(batchItem& it, const ContentStamp& stamp, const std::string& request);
  Result<std::optional<DocumentResult>> attempt(batchItem& it, const Context& ctx, DocumentEvents* events,
                                                std::string resumeJob);
  Result<std::optional<DocumentResult>> send(batchItem& it, const Context& ctx, const CallOptions& call,
                                             std::string& resumeJob);
  std::string startedJobToResume(const batchItem& it, const ContentStamp& stamp, const std::string& request) const;
  void recordStart(batchItem& it, const ContentStamp& stamp, const std::string& request);
  DoneEntry entryOf(const batchItem& it, const ContentStamp& stamp, const std::string& request,
                    const std::string& jobID) const;
  Status record(batchItem& it, const DoneEntry& e);
  Result<bool> takeOver(batchItem& it, const ContentStamp& stamp, const std::string& request);
  Status keep(batchItem& it, DocumentResult res, const ContentStamp& stamp, const std::string& request);
  void skip(batchItem& it);
  void failWith(batchItem& it, const Error& e);
  void recordRefusal(batchItem& it, const ContentStamp& stamp, const std::string& request);
  void notAttempted(batchItem& it);
  void noteRecordedRate(const batchItem& it);
  Status processInput(batchItem& it, const Context& ctx);
  Status reportOutcome(batchItem& it);
  Status end(batchItem& it);
  Status reportNeverTaken(std::size_t from);
  Result<std::size_t> accountNeverTaken(std::size_t total, std::size_t taken);
  std::optional<std::int64_t> outputSize(const batchItem& it) const;
  std::optional<std::size_t> earlierOccurrence(const Document& doc, const std::optional<std::string>& real,
                                               std::size_t index);
  const std::string& requestOf(const batchItem& it, std::string& scratch) const;
  // The count is read and told under one lock, so that the observer hears
  // the counts in the order they were read and the last it hears is the
  // count now (two workers telling at once could otherwise leave a stale
  // count on the progress line).
  void inFlightChanged() {
    std::lock_guard lock(inFlightMu_);
    observer_.InFlight(adaptive_.inFlight());
  }

  const Context& ctx_;
  const BatchWorld& world_;
  InputStream& inputs_;
  const BatchOptions& opts_;
  BatchObserver& observer_;
  const Endpoint& ep_;
  const bool toDir_;
  const std::string recordForm_;  // the form names and the record go by
  const std::string writeForm_;   // the form files are written in
  const std::string suffix_;
  const std::size_t workers_;
  std::string savePath_;
  std::string outPrefix_;  // the output folder as a prefix of its files' paths
  std::unique_ptr<DoneStore> record_;
  std::unique_ptr<LineFile> report_;
  std::mutex reportMu_;  // report lines come from every worker
  std::mutex inFlightMu_;
  std::string baseRequest_;
  NameBook names_;
  std::optional<RecordKeys> keys_;  // once the output folder exists
  // Each document's first position in the run, by a hash of its real path
  // (a local file) or its label.
  std::unordered_map<std::uint64_t, std::size_t> seen_;
  AdaptiveLimit adaptive_;
  std::function<void()> cancelWork_;
  Context workCtx_;
  StopRule stop_;
  // An error ended the batch (a write that failed): what was cut short by
  // it was not attempted.
  std::atomic<bool> failing_{false};
  budgetGate budget_;
  BatchTotals totals_;
  BatchClock::clock::time_point started_;
  bool listCut_ = false;  // the inputs ended at an interrupt, not at their end
  std::optional<Error> listError_;  // the inputs ended where the list could not be read
};

std::size_t workerCount(const BatchOptions& o) {
  // A dry run hands bodies to the observer from its worker: one worker keeps
  // them in input order.
  std::size_t n = o.DryRun ? 1 : static_cast<std::size_t>(std::max(1, o.MaxInFlight));
  return o.Total == 0 ? n : std::min(n, o.Total);  // 0: not known
}

batchRun::batchRun(const Context& ctx, const BatchWorld& world, InputStream& inputs, const BatchOptions& opts,
                   BatchObserver& observer)
    : ctx_(ctx),
      world_(world),
      inputs_(inputs),
      opts_(opts),
      observer_(observer),
      ep_(EndpointOf(opts.Op)),
      toDir_(!opts.OutDir.empty()),
      recordForm_(FileForm(ep_, opts.Form.empty() ? "auto" : opts.Form, opts.Async)),
      writeForm_(opts.Form.empty() || opts.Form == "auto" || opts.Form == "pretty" ? FileForm(ep_, "auto", false)
                                                                                  : opts.Form),
      suffix_(NameSuffix(ep_, recordForm_)),
      workers_(workerCount(opts)),
      // -j is the ceiling; the service's throttling sets the level below it.
      adaptive_(static_cast<int>(workers_), opts.WaitLimit, [&clock = world.clock] { return clock.now(); }),
      stop_(ep_, [this] { cancelWork_(); }),
      budget_(budgetLimits{opts.MaxPages ? std::optional<double>(static_cast<double>(*opts.MaxPages)) : std::nullopt,
                           opts.MaxCredits},
              opts.CreditsPerPage) {
  // The batch's work runs under its own context, so that it can stop
  // without the caller's context being cancelled.
  auto [work, cancel] = Context::withCancel(ctx);
  workCtx_ = work;
  cancelWork_ = cancel;
}

// Finds out that results cannot be written before anything is paid for.
Status batchRun::probeOutputs() {
  if (opts_.DryRun) return {};
  if (toDir_) {
    // With no count, the first input tells whether there are any.
    const Document* first = inputs_.Peek();
    if (!first && opts_.Total == 0) return {};
    std::string probeName = first ? documentStem(*first) + suffix_ : std::string(".zelvora-probe");
    return world_.disk.probe((std::filesystem::path(opts_.OutDir) / probeName).string());
  }
  if (!savePath_.empty()) return world_.disk.probe(savePath_);
  return {};
}

Status batchRun::prepare() {
  if (opts_.SkipDone && !toDir_) return fail("skip-done needs an output folder");
  if (!toDir_ && opts_.Total == 1) savePath_ = opts_.SavePath;
  if (auto st = probeOutputs(); !st) return st;
  // An output folder always keeps a done-record, so that any batch can be
  // resumed: names come from it and every output written is recorded. A
  // dry run reads one that is there and makes none.
  if (toDir_ && (!opts_.DryRun || opts_.SkipDone || world_.disk.hasRecord(opts_.OutDir))) {
    auto r = world_.disk.openRecord(opts_.OutDir, !opts_.DryRun);
    if (!r) return std::unexpected(r.error());
    record_ = std::move(*r);
  }
  if (!opts_.ReportPath.empty()) {
    auto r = world_.disk.createReport(opts_.ReportPath);
    if (!r) return std::unexpected(r.error());
    report_ = std::move(*r);
  }
  if (record_) baseRequest_ = requestDigest(ep_, opts_.Async, opts_.Body, Document{});
  keys_.emplace(world_.disk, record_ ? opts_.OutDir : std::string());
  if (toDir_) {
    outPrefix_ = (std::filesystem::path(opts_.OutDir) / "x").string();
    outPrefix_.pop_back();
  }
  return {};
}

const std::string& batchRun::requestOf(const batchItem& it, std::string& scratch) const {
  if (!it.doc.Body) return baseRequest_;
  scratch = requestDigest(ep_, opts_.Async, opts_.Body, it.doc);
  return scratch;
}

std::optional<std::int64_t> batchRun::outputSize(const batchItem& it) const { return world_.disk.fileSize(it.path); }

// The position of an earlier input of this run that is the same document
// (the same file by any path, or the same label); nothing the first time.
// Bytes read from a stream are never the same input twice.
std::optional<std::size_t> batchRun::earlierOccurrence(const Document& doc, const std::optional<std::string>& real,
                                                       std::size_t index) {
  if (doc.Bytes) return std::nullopt;
  const std::uint64_t h = std::hash<std::string>{}(real ? "f" + *real : "l" + doc.Label);
  auto [at, first] = seen_.try_emplace(h, index);
  if (first) return std::nullopt;
  return at->second;
}

// One at a time, in input order (a list read as it comes may keep it
// waiting): the next input and its name.
Result<bool> batchRun::take(std::size_t index, batchItem& it) {
  // A batch at its budget takes nothing more; the rest are reported as not
  // attempted when it ends.
  if (budget_.reached()) return false;
  auto next = inputs_.Next();
  if (!next) {
    // A list read as it comes gives up its wait for the next line when the
    // batch is interrupted or stops: the inputs end there, not all taken.
    if (next.error().is<Canceled>() && workCtx_.done()) {
      listCut_ = true;
      return false;
    }
    // A list that cannot be read on ends the inputs there: those taken
    // finish, then the batch fails with its error.
    listError_ = next.error();
    return false;
  }
  if (!*next) return false;
  it.outcome.Index = index;
  it.doc = std::move((*next)->Doc);
  it.broken = std::move((*next)->Broken);
  it.outcome.Label = it.doc.Label;
  if (it.broken) return true;
  const std::optional<std::string> real = keys_->realPathOf(it.doc);
  if (auto earlier = earlierOccurrence(it.doc, real, index)) {
    it.outcome.Status = InputStatus::Skipped;
    it.outcome.SameAs = earlier;
    return true;
  }
  it.key = keys_->keyOf(it.doc, real);
  if (!toDir_) {
    it.path = savePath_;
    return true;
  }
  std::string stem = documentStem(it.doc);
  if (record_) {
    // Runs before keys were real paths knew a file by its label.
    auto claim = record_->claimName(it.key, stem, suffix_, !opts_.DryRun, RecordKeys::aliasOf(it.doc, it.key));
    if (!claim) return std::unexpected(claim.error());
    it.name = std::move(claim->name);
    it.known = std::move(claim->entry);
  } else {
    it.name = names_.take(stem, suffix_);
  }
  it.path = outPrefix_ + it.name;
  if (it.name != stem + suffix_) it.note = "(" + stem + suffix_ + " was taken by an earlier input)";
  std::string scratch;
  it.maybeDone = opts_.SkipDone && it.known && !it.doc.Bytes && recordMatches(*it.known, requestOf(it, scratch), recordForm_);
  if (budget_.limited()) noteRecordedRate(it);
  return true;
}

// What an earlier run was charged for the same request (in whatever form
// it was written) sets the rate credits are estimated at.
void batchRun::noteRecordedRate(const batchItem& it) {
  if (!it.known || !record_ || !it.known->finished()) return;
  std::string scratch;
  if (it.known->body == requestOf(it, scratch)) budget_.noteRecorded(it.known->pages, it.known->credits);
}

void batchRun::skip(batchItem& it) {
  it.outcome.Status = InputStatus::Skipped;
  it.outcome.Output = it.path;
  it.outcome.JobID = it.known->jobID;
}

// On the calling thread, for an input the record spoke for when it was
// taken: its document's size and time and its output confirm it.
bool batchRun::confirm(batchItem& it) {
  auto stamp = vouchedStamp(world_.disk, it.doc, it.known->content);
  if (!stamp || !isDone(*it.known, *stamp, it.known->body, recordForm_, outputSize(it))) return false;
  skip(it);
  return true;
}

void batchRun::failWith(batchItem& it, const Error& e) {
  InputOutcome& o = it.outcome;
  o.Status = InputStatus::Failed;
  // A job the service made for it is paid for: the report keeps its id.
  if (o.JobID.empty()) o.JobID = it.jobID;
  const bool canceled = e.is<Canceled>();
  o.Interrupted = canceled && ctx_.done();
  o.NotAttempted = canceled && !o.Interrupted && (stop_.stopped() || failing_);
  o.Hopeless = hopeless(e);
  o.Kind = failureKindFor(e, o.Interrupted, o.NotAttempted);
  o.Error = o.Interrupted ? "interrupted" : o.NotAttempted ? "not attempted" : RedactSignedLinks(e.message());
}

// The record's entry of the input as this run met it: its name, document,
// request and form, and the job the service made.
DoneEntry batchRun::entryOf(const batchItem& it, const ContentStamp& stamp, const std::string& request,
                            const std::string& jobID) const {
  DoneEntry e;
  e.input = it.key;
  e.output = it.name;
  e.content = stamp;
  e.body = request;
  e.form = recordForm_;
  e.jobID = jobID;
  return e;
}

// The service refused the input: the record remembers it with its document
// and request, so that a re-run does it again only when one of them
// changed.
void batchRun::recordRefusal(batchItem& it, const ContentStamp& stamp, const std::string& request) {
  if (!record_ || opts_.DryRun || it.outcome.Kind != FailureKind::Refused) return;
  DoneEntry e = entryOf(it, stamp, request, it.jobID);
  e.refused = true;
  if (auto st = record(it, e); !st && !it.recordError) it.recordError = st.error();
}

// Never started: the batch reached its budget first.
void batchRun::notAttempted(batchItem& it) {
  InputOutcome& o = it.outcome;
  o.Status = InputStatus::Failed;
  o.NotAttempted = true;
  o.Kind = FailureKind::NotAttempted;
  o.Error = "not attempted";
}

// True when the record says the input is done; a file that had to be read
// to know it gets its size and time recorded, so the next run need not
// read it again.
Result<bool> batchRun::skipWhenDone(batchItem& it, const ContentStamp& stamp, const std::string& request) {
  if (!opts_.SkipDone || !it.known) return false;
  if (refusedAgain(*it.known, stamp, request, opts_.RedoFailed)) {
    it.outcome.Status = InputStatus::Skipped;
    it.outcome.RefusedBefore = true;
    it.outcome.Kind = FailureKind::Refused;
    return true;
  }
  if (!isDone(*it.known, stamp, request, recordForm_, outputSize(it))) return false;
  skip(it);
  if (stamp.mtimeNs != 0 && !opts_.DryRun &&
      (stamp.mtimeNs != it.known->content.mtimeNs || stamp.size != it.known->content.size)) {
    DoneEntry e = *it.known;
    e.content = stamp;
    if (auto st = record_->write(e); !st) return std::unexpected(st.error());
  }
  return true;
}

// Sends the input until it is answered. Each attempt waits for the level
// to allow it. A throttled attempt lowers the level and the input goes
// again after the wait the service asked for, until it has been throttled
// for longer than the bound. A file is uploaded once, however often its
// request is throttled. No result and no error: a dry run.
// One send of the input: the job an earlier run started for it, when there
// is one to fetch (a job gone or failed is started anew), or else the
// upload and the call.
Result<std::optional<DocumentResult>> batchRun::send(batchItem& it, const Context& ctx, const CallOptions& call,
                                                     std::string& resumeJob) {
  if (opts_.DryRun) {
    observer_.DryRun(it.doc, RequestBody(ep_, it.doc, opts_.Body));
    return std::optional<DocumentResult>();
  }
  if (!resumeJob.empty()) {
    auto res = world_.service.resume(ctx, opts_.Op, it.doc, resumeJob, call);
    if (res) return std::optional<DocumentResult>(std::move(*res));
    if (!res.error().is<JobGone>()) return std::unexpected(res.error());
    resumeJob.clear();
    it.jobID.clear();
  }
  if (auto st = world_.service.upload(ctx, it.doc, call.Events); !st) return std::unexpected(st.error());
  auto res = world_.service.call(ctx, opts_.Op, it.doc, opts_.Body, call);
  if (!res) return std::unexpected(res.error());
  return std::optional<DocumentResult>(std::move(*res));
}

Result<std::optional<DocumentResult>> batchRun::attempt(batchItem& it, const Context& ctx, DocumentEvents* events,
                                                        std::string resumeJob) {
  AdaptiveLimit::ThrottleRecord throttled;
  CallOptions call;
  call.Async = opts_.Async;
  call.WaitLimit = opts_.WaitLimit;
  call.Events = events;
  for (;;) {
    auto ticket = adaptive_.start(ctx);
    if (!ticket) return std::unexpected(ctx.err().value_or(canceledError()));
    inFlightChanged();
    const auto attemptStart = world_.clock.now();
    auto r = send(it, ctx, call, resumeJob);
    // Only an input whose job has not started yet goes again; a throttled
    // poll of a started job ends the input like any other poll error.
    if (!r && isThrottle(r.error()) && !r.error().is<JobPollFailed>() && !ctx.done()) {
      if (auto ch = adaptive_.throttled(*ticket)) observer_.LevelChanged(ch->from, ch->to);
      inFlightChanged();
      auto at = adaptive_.retryAt(throttled, attemptStart, askedDelay(r.error()));
      if (!at) return r;  // throttled for too long: it fails
      observer_.Throttled(it.doc, *at - world_.clock.now());
      if (world_.clock.waitUntil(ctx, *at)) return std::unexpected(ctx.err().value_or(canceledError()));
      continue;
    }
    if (r) {
      if (auto ch = adaptive_.succeeded(*ticket)) observer_.LevelChanged(ch->from, ch->to);
    } else {
      adaptive_.ended(*ticket);
    }
    inFlightChanged();
    return r;
  }
}

// The job an earlier run started for the input with this very document and
// request, and never wrote the output of; "" when there is none.
std::string batchRun::startedJobToResume(const batchItem& it, const ContentStamp& stamp,
                                         const std::string& request) const {
  if (!opts_.SkipDone || opts_.Async || !it.known || !it.known->started || it.known->jobID.empty()) return "";
  const DoneEntry& k = *it.known;
  if (k.content.digest != stamp.digest || k.body != request || k.form != recordForm_) return "";
  return k.jobID;
}

void batchRun::recordStart(batchItem& it, const ContentStamp& stamp, const std::string& request) {
  DoneEntry e = entryOf(it, stamp, request, it.jobID);
  e.started = true;
  if (auto st = record(it, e); !st && !it.recordError) it.recordError = st.error();
}

// Into the record, and left for the next run that takes the input.
Status batchRun::record(batchItem& it, const DoneEntry& e) {
  if (auto st = record_->write(e); !st) return st;
  if (it.lease) return it.lease->leave(e);
  return {};
}

// Takes the input for this run: false when a live run into the same folder
// is doing it (this one passes over it), or when the run that held it last
// finished it after this run read the record. What that run left stands
// for the record from here on (its finished output, or the job it started).
Result<bool> batchRun::takeOver(batchItem& it, const ContentStamp& stamp, const std::string& request) {
  auto lease = record_->take(it.name);
  if (!lease) return std::unexpected(lease.error());
  if (!*lease) {
    it.outcome.Status = InputStatus::Skipped;
    it.outcome.Output = it.path;
    it.outcome.TakenElsewhere = true;
    return false;
  }
  it.lease = std::move(*lease);
  if (auto left = it.lease->left()) it.known = std::move(left);
  auto skipped = skipWhenDone(it, stamp, request);
  if (!skipped) return std::unexpected(skipped.error());
  return !*skipped;
}

// A result: to its file as soon as it is there (so that an interrupt or a
// kill loses no finished work) and into the record, or to the observer.
Status batchRun::keep(batchItem& it, DocumentResult res, const ContentStamp& stamp, const std::string& request) {
  InputOutcome& o = it.outcome;
  o.JobID = res.JobID;
  Usage u = res.GetUsage();
  o.Pages = u.Pages.value_or(0);
  o.Credits = u.Credits.value_or(0);
  if (it.path.empty()) {
    o.Result = std::move(res);
    return {};
  }
  auto file = world_.disk.create(it.path);
  if (!file) return std::unexpected(file.error());
  if (auto st = WriteResult((*file)->stream(), ep_, res, writeForm_); !st) return st;
  // The report line goes first: a run killed at any moment leaves a line
  // for every output it wrote.
  o.Output = it.path;
  o.Status = InputStatus::Ok;
  o.Duration = world_.clock.now() - it.started;
  if (auto st = reportOutcome(it); !st) return st;
  if (auto st = (*file)->commit(); !st) return st;
  if (record_) {
    DoneEntry e = entryOf(it, stamp, request, o.JobID);
    e.pages = o.Pages;
    e.credits = o.Credits;
    if (auto st = record(it, e); !st) return st;
  }
  observer_.Wrote(it.doc, it.path, it.note);
  return {};
}

// On a worker: the input's outcome, timed, and its report line written as
// soon as it is known. An error ends the batch (a failed write); a failed
// input is recorded in its outcome.
Status batchRun::process(batchItem& it, const Context& ctx) {
  it.started = world_.clock.now();
  auto st = processInput(it, ctx);
  if (!st) {
    failing_ = true;
    // Its line still goes into the report, with the job it may have paid
    // for.
    if (!it.reported) {
      failWith(it, st.error());
      it.outcome.Duration = world_.clock.now() - it.started;
      (void)reportOutcome(it);
    }
    return st;
  }
  if (it.reported) return {};
  it.outcome.Duration = world_.clock.now() - it.started;
  return reportOutcome(it);
}

Status batchRun::processInput(batchItem& it, const Context& ctx) {
  if (it.broken) {
    failWith(it, *it.broken);
    return {};
  }
  ContentStamp stamp;
  std::string scratch;
  const std::string& request = record_ ? requestOf(it, scratch) : scratch;
  if (record_) {
    auto s = stampOf(world_.disk, world_.clock, it.doc, it.known ? &it.known->content : nullptr);
    if (!s) {
      failWith(it, s.error());
      return {};
    }
    stamp = std::move(*s);
    auto skipped = skipWhenDone(it, stamp, request);
    if (!skipped) return std::unexpected(skipped.error());
    if (*skipped) return {};
    if (!opts_.DryRun) {
      auto mine = takeOver(it, stamp, request);
      if (!mine) return std::unexpected(mine.error());
      if (!*mine) return {};
    }
  }
  // The lease goes when the input is done with, however that ends.
  struct letGo {
    batchItem& it;
    ~letGo() { it.lease.reset(); }
  } release{it};
  // Within the budget, or not started at all. What the service charged for
  // it counts once it ends, however that is.
  std::optional<budgetGate::ticket> cost;
  if (budget_.limited() && !opts_.DryRun) {
    cost = budget_.start(ctx, countInputPages(opts_.Op, it.doc, opts_.Body).pages);
    if (!cost) {
      if (ctx.done()) failWith(it, ctx.err().value_or(canceledError()));
      else notAttempted(it);
      return {};
    }
  }
  struct charge {
    budgetGate& gate;
    const std::optional<budgetGate::ticket>& cost;
    const InputOutcome& o;
    ~charge() {
      if (cost) gate.finish(*cost, o.Pages, o.Credits);
    }
  } charged{budget_, cost, it.outcome};
  auto shown = observer_.EventsFor(it.doc);
  jobNoting events(shown.get(), [&](std::string_view jobID) {
    it.jobID = std::string(jobID);
    if (record_ && !opts_.Async && !opts_.DryRun) recordStart(it, stamp, request);
  });
  auto r = attempt(it, ctx, &events, startedJobToResume(it, stamp, request));
  if (it.recordError) return std::unexpected(*it.recordError);
  if (!r) {
    bool summedUp = !r.error().is<Canceled>() && stop_.answered(it.doc.Label, &r.error());
    failWith(it, r.error());
    it.outcome.Hopeless = it.outcome.Hopeless || summedUp;
    recordRefusal(it, stamp, request);
    if (it.recordError) return std::unexpected(*it.recordError);
    return {};
  }
  stop_.answered(it.doc.Label, nullptr);
  it.outcome.Status = InputStatus::Ok;
  if (!*r) return {};  // a dry run
  return keep(it, std::move(**r), stamp, request);
}

// On the calling thread, in input order.
Status batchRun::end(batchItem& it) {
  it.outcome.BatchStopped = stop_.stopped();
  totals_.Add(it.outcome);
  // An input confirmed done on this thread has no report line yet.
  if (!it.reported)
    if (auto st = reportOutcome(it); !st) return st;
  return observer_.Ended(it.outcome);
}

Status batchRun::reportOutcome(batchItem& it) {
  it.reported = true;
  if (!report_) return {};
  std::lock_guard lock(reportMu_);
  return report_->append(reportLine(it.outcome));
}

// The inputs never taken when the batch stopped are accounted for in the
// report too, when they were counted: inputs not counted (a list taken as
// it comes) may never end, and the rest of them is left unread.
Status batchRun::reportNeverTaken(std::size_t from) {
  if (opts_.Total == 0) return {};
  for (std::size_t index = from; report_;) {
    auto next = inputs_.Next();
    if (!next || !*next) break;
    InputOutcome o;
    o.Index = index++;
    o.Label = (*next)->Doc.Label;
    o.Status = InputStatus::Failed;
    o.Error = "not attempted";
    o.NotAttempted = true;
    o.Kind = FailureKind::NotAttempted;
    if (auto st = report_->append(reportLine(o)); !st) return st;
  }
  return {};
}

// A batch that stopped before its end: the inputs it never took get their
// report lines, and their number is returned.
Result<std::size_t> batchRun::accountNeverTaken(std::size_t total, std::size_t taken) {
  if (auto st = reportNeverTaken(taken); !st) return std::unexpected(st.error());
  return total > taken ? total - taken : 0;
}

Result<BatchSummary> batchRun::run() {
  started_ = world_.clock.now();
  // A batch that ends early takes no more inputs: a wait for the next one
  // (a list that comes down a pipe) is given up, from the first on.
  auto stopTaking = workCtx_.onCancel([this] { inputs_.Stop(); });
  if (auto st = prepare(); !st) return std::unexpected(st.error());

  WorkPool<batchItem>::Hooks h;
  h.take = [this](std::size_t index, batchItem& it) { return take(index, it); };
  // An input the record speaks for skips the workers: the calling thread
  // confirms it (the document's size and time, the output still there)
  // while the next inputs are taken, so a re-run of a finished batch costs
  // a few system calls per input. One not confirmed is processed after all.
  h.ready = [](const batchItem& it) { return it.maybeDone || it.outcome.SameAs; };
  h.confirm = [this](batchItem& it) { return it.outcome.SameAs || confirm(it); };
  // So does an error that ends the batch.
  auto failing = [this](Status st) {
    if (!st) inputs_.Stop();
    return st;
  };
  h.process = [this, failing](batchItem& it, const Context& ctx) { return failing(process(it, ctx)); };
  h.end = [this, failing](batchItem& it) { return failing(end(it)); };

  FixedLimit jobs(workers_);
  // Results for the observer to show keep input order; files do not wait
  // on the slowest input.
  auto order = toDir_ ? WorkPool<batchItem>::Order::Finished : WorkPool<batchItem>::Order::Input;
  auto pool = WorkPool<batchItem>::run(workCtx_, workers_, jobs, h, order);
  if (!pool.status) {
    // The report still accounts for every input, and the record keeps
    // what was done.
    failing_ = true;
    (void)reportNeverTaken(pool.taken);
    if (record_) (void)record_->finish();
    return std::unexpected(pool.status.error());
  }
  if (record_)
    if (auto st = record_->finish(); !st) return std::unexpected(st.error());
  if (listError_) return std::unexpected(*listError_);

  BatchSummary s;
  s.Totals = totals_;
  s.Taken = pool.taken;
  s.Total = opts_.Total ? opts_.Total : pool.taken;
  s.Exhausted = pool.exhausted && !budget_.reached() && !listCut_;
  s.Interrupted = (pool.interrupted || listCut_) && ctx_.done();
  s.RecordKept = record_ != nullptr;
  if (stop_.stopped() && !s.Interrupted) {
    auto notTaken = accountNeverTaken(s.Total, pool.taken);
    if (!notTaken) return std::unexpected(notTaken.error());
    s.Stopped = BatchStop{stop_.label(), stop_.cause(), totals_.NotAttempted + *notTaken, failureKindFor(stop_.cause())};
  } else if (budget_.reached() && !s.Interrupted) {
    auto got = accountNeverTaken(s.Total, pool.taken);
    if (!got) return std::unexpected(got.error());
    std::size_t notTaken = *got;
    s.Budget = budget_.stop(totals_.NotAttempted + notTaken);
    // The summary counts as the report does: a line for every input.
    s.Totals.Failed += notTaken;
    s.Totals.NotAttempted += notTaken;
  }
  if (report_)
    if (auto st = report_->finish(); !st) return std::unexpected(st.error());
  s.Wall = world_.clock.now() - started_;
  return s;
}

}  // namespace

void BatchTotals::Add(const InputOutcome& o) {
  switch (o.Status) {
    case InputStatus::Ok:
      Ok++;
      break;
    case InputStatus::Failed:
      Failed++;
      if (o.Interrupted) Interrupted++;
      if (o.NotAttempted) NotAttempted++;
      if (o.Kind == FailureKind::Refused) Refused++;
      if (o.Kind == FailureKind::Transient) Transient++;
      break;
    case InputStatus::Skipped:
      Skipped++;
      if (o.RefusedBefore) RefusedBefore++;
      break;
  }
  Pages += o.Pages;
  Credits += o.Credits;
}

std::string BatchTotals::Line(std::chrono::nanoseconds wall) const {
  using namespace std::chrono_literals;
  // Counted as the report counts its lines: inputs cut short by an
  // interrupt or a stop are failed lines of their own kind.
  std::string line = std::to_string(Ok) + " ok · " + std::to_string(Failed - Interrupted - NotAttempted) +
                     " failed · " + std::to_string(Skipped) + " skipped";
  if (NotAttempted > 0) line += " · " + std::to_string(NotAttempted) + " not attempted";
  if (Interrupted > 0) line += " · " + std::to_string(Interrupted) + " interrupted";
  return line + " · " + PagesText(Pages) + " · " + CreditsText(Credits) + " · " + formatDurationTrunc(wall, 100ms);
}

Result<BatchSummary> runBatch(const Context& ctx, const BatchWorld& world, InputStream& inputs,
                              const BatchOptions& opts, BatchObserver& observer) {
  return batchRun(ctx, world, inputs, opts, observer).run();
}

Result<BatchSummary> RunBatch(const Context& ctx, const Client& client, InputStream& inputs, const BatchOptions& opts,
                              BatchObserver& observer) {
  auto service = clientService(client);
  // s3:// outputs, record and report go to buckets; every other path to
  // the local disk.
  auto disk = bucketDisk(opts.Buckets, localDisk());
  return runBatch(ctx, BatchWorld{*disk, systemClock(), *service}, inputs, opts, observer);
}

}  // namespace zelvora
