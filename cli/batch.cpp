// many(): the inputs of a batch on a pool of workers (orderedPool), each
// input settled in input order for the observers (the run report, the
// totals, the progress line), with the done-record of the output directory
// deciding names and what may be skipped. How many inputs are in flight
// follows the service (adaptiveLimit); a batch in which no input can
// succeed stops early.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "adaptivelimit.h"
#include "atomicfile.h"
#include "concurrencylimit.h"
#include "digest.h"
#include "donerecord.h"
#include "endpointrunner.h"
#include "filelisting.h"
#include "framework/fail.h"
#include "inputlist.h"
#include "jobwait.h"
#include "orderedpool.h"
#include "output/jsonprint.h"
#include "output/progressline.h"
#include "output/ui.h"
#include "runreport.h"
#include "settle.h"
#include "zelvora/errors.h"
#include "zelvora/format.h"

namespace fs = std::filesystem;

namespace {

// One input on its way through the batch.
struct batchWork {
  std::size_t index = 0;
  inputRef in;
  std::optional<zelvora::Error> broken;  // the input did not expand
  std::string name;                      // its file name under --out-dir
  std::string path;                      // where its output goes; empty: standard output
  std::string note;                      // said after "wrote": why the name is not the plain one
  std::optional<doneEntry> known;        // what the done-record holds for it
  bool maybeDone = false;                // the record says done, with this request

  settleStatus status = settleStatus::ok;
  std::optional<result> res;  // to write on standard output
  std::string error;
  bool interrupted = false;
  bool notAttempted = false;  // cut short when the batch stopped
  bool hopeless = false;      // failed in a way every input would
  std::string output;
  std::string jobID;
  usageFigures usage;
  std::chrono::nanoseconds duration{0};
};

// What a request is, as far as its result goes: endpoint, mode and body,
// without the document itself.
std::string requestDigest(const endpoint& ep, bool async, const body& b, const inputRef& in) {
  body req = b.clone();
  if (in.cfg) req.merge(*in.cfg);
  req.doc.erase(ep.inputKey);
  bool viaAsync = async && !ep.asyncPath.empty();
  return sha256Hex(ep.name + (viaAsync ? "\nasync\n" : "\nsync\n") + compactJSON(req.doc));
}

// Failures that say no input of the batch can succeed: a refused key, or
// (after a few in a row) a service that cannot be reached.
bool refusedKey(const zelvora::Error& e) {
  const auto* api = e.as<zelvora::APIError>();
  return api != nullptr && (api->StatusCode == 401 || api->StatusCode == 403);
}
bool unreachable(const zelvora::Error& e) { return e.is<zelvora::APIConnectionError>(); }

// The largest output directory (in stat's bytes: some tens of thousands of
// files) whose listing a re-run reads in one go.
constexpr std::int64_t maxListingBytes = 2 << 20;

// Inputs in a row that may fail on the service being unreachable before
// the batch stops.
constexpr int unreachableInARow = 3;

// Why a batch stops early, decided once by the first input that shows it.
class batchStop {
 public:
  explicit batchStop(std::function<void()> cancelWork) : cancel_(std::move(cancelWork)) {}

  bool stopped() const { return stopped_.load(); }
  // An input's answer came back: success, or the error it failed with.
  void answered(std::size_t index, const std::string& label, const zelvora::Error* err) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    if (err == nullptr || !unreachable(*err)) unreachableRun_ = 0;
    if (err == nullptr) return;
    bool stop = refusedKey(*err);
    if (unreachable(*err)) stop = ++unreachableRun_ >= unreachableInARow;
    if (!stop) return;
    index_ = index;
    label_ = label;
    cause_ = *err;
    stopped_ = true;
    cancel_();
  }
  // After the workers are done.
  std::size_t index() const { return index_; }
  const std::string& label() const { return label_; }
  const zelvora::Error& cause() const { return *cause_; }

 private:
  std::function<void()> cancel_;
  std::mutex mu_;
  std::atomic<bool> stopped_{false};
  int unreachableRun_ = 0;
  std::size_t index_ = 0;
  std::string label_;
  std::optional<zelvora::Error> cause_;
};

// The progress line hears of each settled input.
class progressObserver final : public settleObserver {
 public:
  explicit progressObserver(progressLine& p) : p_(p) {}
  zelvora::Status settled(const settledInput& s) override {
    auto o = s.status == settleStatus::ok       ? progressLine::outcome::done
             : s.status == settleStatus::failed ? progressLine::outcome::failed
                                                : progressLine::outcome::skipped;
    std::optional<std::int64_t> pages;
    std::optional<double> credits;
    if (s.pages > 0) pages = s.pages;
    if (s.credits > 0) credits = s.credits;
    p_.settle(o, pages, credits);
    return {};
  }

 private:
  progressLine& p_;
};

}  // namespace

zelvora::Status endpoint::many(cmdCtx& c, const body& b, std::vector<inputRef> inputs) const {
  std::size_t total = inputs.size();
  inputSequence seq(std::move(inputs), nullptr, shardSpec{});
  batchPlan plan;
  plan.inputs = &seq;
  plan.total = total;
  return many(c, b, plan);
}

zelvora::Status endpoint::many(cmdCtx& c, const body& b, batchPlan& plan) const {
  const auto started = std::chrono::steady_clock::now();
  const globalOptions& g = c.global;
  const bool dry = g.dryRun;
  const bool toDir = !g.outDir.empty();
  const std::string form = fileForm(*this, g.format, g.async);
  const std::string suffix = nameSuffix(*this, form);
  const terminal& term = streams();

  if (!g.save.empty() && plan.total > 1)
    warn(fmt::format("--save applies to one input; use --out-dir for {} inputs", plan.total));
  const std::string savePath = !toDir && plan.total == 1 ? g.save : "";

  // Find out that results cannot be written before anything is paid for.
  if (!dry && plan.total > 0) {
    if (toDir) {
      const inputRef* first = plan.inputs->peek();
      std::string probeName = first ? outputStem(first->label) + suffix : std::string(".zelvora-probe");
      if (auto st = atomicFile::probe((fs::path(g.outDir) / probeName).string()); !st) return st;
    } else if (!savePath.empty()) {
      if (auto st = atomicFile::probe(savePath); !st) return st;
    }
  }

  // A directory that keeps a done-record keeps it true, with or without
  // --skip-done: names come from it and every output written is recorded.
  std::unique_ptr<doneRecord> record;
  if (toDir && (plan.flags.skipDone || doneRecord::existsIn(g.outDir))) {
    auto r = doneRecord::open(g.outDir, !dry);
    if (!r) return std::unexpected(r.error());
    record = std::move(*r);
  }
  std::unique_ptr<runReport> report;
  if (!plan.flags.report.empty()) {
    auto r = runReport::create(plan.flags.report);
    if (!r) return std::unexpected(r.error());
    report = std::move(*r);
  }
  // A dry run prints bodies from its worker: one worker keeps each body
  // whole on standard output, and in input order.
  std::size_t workers = dry ? 1 : static_cast<std::size_t>(std::max<std::int64_t>(1, g.par));
  workers = std::min(workers, std::max<std::size_t>(1, plan.total));
  // -j is the ceiling; the service's throttling sets the level below it.
  adaptiveLimit adaptive(static_cast<int>(workers), g.wait);
  // The batch's work runs under its own context, so that it can stop
  // without the run being interrupted.
  auto [batchCtx, cancelBatch] = zelvora::Context::withCancel(c.ctx);
  batchStop stop(cancelBatch);
  // One live line for the batch at a terminal, in place of a spinner per
  // input; it is erased on every way out.
  std::optional<progressLine> progress;
  if (plan.total > 1 && !dry) progress.emplace(name, plan.total);
  const bool drawing = progress && progress->shown();
  auto setInFlight = [&] {
    if (drawing) progress->setInFlight(adaptive.inFlight());
  };

  batchTotals totals;
  std::vector<settleObserver*> observers{&totals};
  if (report) observers.push_back(report.get());
  std::optional<progressObserver> progressSeen;
  if (drawing) observers.push_back(&progressSeen.emplace(*progress));
  observers.insert(observers.end(), plan.observers.begin(), plan.observers.end());

  const bool jsonl = g.format == "jsonl";
  const bool errorObjects = g.format == "json" || g.format == "payload" || (g.format == "auto" && !term.outTTY);
  const bool headers = term.outTTY && plan.total > 1 && g.format != "json" && g.format != "payload" &&
                       g.format != "id" && !jsonl;
  const std::string baseDigest = record ? requestDigest(*this, g.async, b, inputRef{}) : std::string();
  nameBook book;
  // The files already in the output directory, read at once where the
  // folder is of a size to list, for a re-run to find its outputs there
  // without a stat each.
  std::optional<fileListing> outputs;
  if (record && plan.flags.skipDone) outputs = fileListing::of(g.outDir, maxListingBytes);
  // The output directory as a prefix of its files' paths.
  std::string outPrefix = toDir ? (fs::path(g.outDir) / "x").string() : std::string();
  if (!outPrefix.empty()) outPrefix.pop_back();

  // The digest of w's request, and whether the record says its output was
  // made from the same document (stamp) and request, and is still there.
  auto requestOf = [&](const batchWork& w) {
    return w.in.cfg ? requestDigest(*this, g.async, b, w.in) : baseDigest;
  };
  auto doneBefore = [&](const batchWork& w, const contentStamp& stamp, const std::string& digest) {
    if (!plan.flags.skipDone || !w.known || w.known->content.digest != stamp.digest || w.known->body != digest ||
        w.known->form != form)
      return false;
    if (outputs && outputs->has(w.name)) return true;
    struct stat st {};
    return ::stat(w.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  auto skip = [&](batchWork& w) {
    w.status = settleStatus::skipped;
    w.output = w.path;
    w.jobID = w.known->jobID;
  };

  orderedPool<batchWork>::hooks h;
  h.take = [&](std::size_t index, batchWork& w) -> zelvora::Result<bool> {
    auto it = plan.inputs->next();
    if (!it) return std::unexpected(it.error());
    if (!*it) return false;
    w.index = index;
    w.in = std::move((*it)->in);
    w.broken = std::move((*it)->error);
    if (w.broken) return true;
    if (toDir) {
      std::string stem = outputStem(w.in.label);
      if (record) {
        auto claim = record->claimName(w.in.label, stem, suffix, !dry);
        if (!claim) return std::unexpected(claim.error());
        w.name = std::move(claim->name);
        w.known = std::move(claim->entry);
      } else {
        w.name = book.take(stem, suffix);
      }
      w.path = outPrefix + w.name;
      if (w.name != stem + suffix) w.note = fmt::format("({}{} was taken by an earlier input)", stem, suffix);
      w.maybeDone = plan.flags.skipDone && w.known && !w.in.document && w.known->form == form &&
                    w.known->body == requestOf(w);
    } else {
      w.path = savePath;
    }
    return true;
  };

  // An input the record says is done skips the workers: the calling
  // thread confirms it (the document's size and time, the output still
  // there) while the next inputs are taken, so a re-run of a finished batch
  // costs a few system calls per input. One that is not confirmed is
  // processed after all.
  h.ready = [](const batchWork& w) { return w.maybeDone; };
  h.confirm = [&](batchWork& w) {
    auto stamp = vouchedStamp(w.in.label, w.in.handle, w.known->content);
    if (stamp && doneBefore(w, *stamp, w.known->body)) {
      skip(w);
      return true;
    }
    return false;
  };

  h.process = [&](batchWork& w, const zelvora::Context& ctx) -> zelvora::Status {
    const auto start = std::chrono::steady_clock::now();
    auto failWith = [&](const zelvora::Error& e) {
      w.status = settleStatus::failed;
      const bool canceled = e.is<zelvora::Canceled>();
      w.interrupted = canceled && c.ctx.done();
      w.notAttempted = canceled && !w.interrupted && stop.stopped();
      w.hopeless = refusedKey(e) || unreachable(e);
      w.error = w.interrupted ? "interrupted" : w.notAttempted ? "not attempted" : e.message();
    };
    auto finish = [&] {
      w.duration = std::chrono::steady_clock::now() - start;
      return zelvora::Status{};
    };
    if (w.broken) {
      failWith(*w.broken);
      return finish();
    }
    cmdCtx mine = c;
    mine.ctx = ctx;

    contentStamp stamp;
    std::string digest;
    if (record) {
      digest = requestOf(w);
      auto s = stampOf(w.in.label, w.in.handle, w.known ? &w.known->content : nullptr, w.in.document.get());
      if (!s) {
        failWith(s.error());
        return finish();
      }
      stamp = std::move(*s);
      if (doneBefore(w, stamp, digest)) {
        skip(w);
        // The file was read to know it is unchanged; with its size and
        // time in the record, the next run need not read it again.
        if (stamp.mtimeNs != 0 && !dry &&
            (stamp.mtimeNs != w.known->content.mtimeNs || stamp.size != w.known->content.size)) {
          doneEntry e = *w.known;
          e.content = stamp;
          if (auto st = record->write(e); !st) return st;
        }
        return finish();
      }
    }

    // Each attempt waits for the level to allow it. A throttled attempt
    // lowers the level and the input runs again after the wait the service
    // asked for, until it has been throttled for longer than the bound.
    adaptiveLimit::throttleRecord throttled;
    zelvora::Result<std::optional<result>> r = std::optional<result>();
    for (;;) {
      auto t = adaptive.start(ctx);
      if (!t) {
        failWith(ctx.err().value_or(zelvora::canceledError()));
        return finish();
      }
      setInFlight();
      const auto attemptStart = adaptive.now();
      // A file is uploaded once, however often its request is throttled.
      if (auto st = dry ? zelvora::Status{} : w.in.resolve(ctx, *c.client); !st) {
        r = std::unexpected(st.error());
      } else {
        r = one(mine, b, w.in);
      }
      // Only an input whose job has not started yet runs again; a throttled
      // poll of a started job ends the input like any other poll error.
      if (!r && isThrottle(r.error()) && !r.error().is<failedJobPoll>() && !ctx.done()) {
        if (auto ch = adaptive.throttled(*t)) debug(levelLine(*ch));
        setInFlight();
        auto at = adaptive.retryAt(throttled, attemptStart, askedDelay(r.error()));
        if (!at) break;  // throttled for too long: it fails
        debug(fmt::format("{}: throttled, again in {}", w.in.label,
                          zelvora::formatDurationTrunc(*at - adaptive.now(), std::chrono::milliseconds(1))));
        if (ctx.waitUntil(*at)) {
          failWith(ctx.err().value_or(zelvora::canceledError()));
          return finish();
        }
        continue;
      }
      if (r) {
        if (auto ch = adaptive.succeeded(*t)) debug(levelLine(*ch));
      } else {
        adaptive.ended(*t);
      }
      setInFlight();
      break;
    }
    if (!r) {
      if (!r.error().is<zelvora::Canceled>()) stop.answered(w.index, w.in.label, &r.error());
      failWith(r.error());
      return finish();
    }
    stop.answered(w.index, w.in.label, nullptr);
    w.status = settleStatus::ok;
    if (!*r) return finish();  // a dry run printed the body
    result& res = **r;
    w.jobID = res.jobID;
    w.usage = usageOf(res);
    if (w.path.empty()) {
      w.res = std::move(res);
      return finish();
    }
    // Files are written as soon as their input is done, so that an
    // interrupt or a kill loses no finished work.
    if (auto st = emit(mine, res, w.path, w.note); !st) return st;
    w.output = w.path;
    if (record) {
      doneEntry e;
      e.input = w.in.label;
      e.output = w.name;
      e.content = stamp;
      e.body = digest;
      e.form = form;
      e.jobID = w.jobID;
      e.pages = w.usage.pages;
      e.credits = w.usage.credits;
      if (auto st = record->write(e); !st) return st;
    }
    return finish();
  };

  // Writes to standard output while the progress line is off the terminal
  // they may share.
  auto toStdout = [&](const std::function<zelvora::Status()> write) -> zelvora::Status {
    if (!drawing || !term.outTTY) return write();
    progress->hold();
    auto st = write();
    progress->resume();
    return st;
  };
  auto reportFailure = [&](const std::string& label, const std::string& error) {
    printErr(term.colorErr.red("✖") + " " + labelled(label, error) + "\n");
    if (!jsonl && !errorObjects) return;
    nlohmann::ordered_json o;
    if (jsonl) {
      o["input"] = label;
      o["error"] = error;
    } else {
      o["error"] = error;
      o["input"] = label;
    }
    toStdout([&] {
      writeOut(compactJSON(o) + "\n");
      return zelvora::Status{};
    });
  };
  // Failures that may turn out to stop the batch wait to be reported until
  // an input settles otherwise; when the batch stops they are summed up in
  // its one failure line.
  std::vector<std::pair<std::string, std::string>> held;
  auto reportHeld = [&] {
    for (const auto& [label, error] : held) reportFailure(label, error);
    held.clear();
  };

  h.settle = [&](batchWork& w) -> zelvora::Status {
    settledInput s;
    s.index = w.index;
    s.label = w.in.label;
    s.status = w.status;
    s.output = w.output;
    s.jobID = w.jobID;
    s.pages = w.usage.pages;
    s.credits = w.usage.credits;
    s.duration = w.duration;
    s.error = w.error;
    s.interrupted = w.interrupted;
    s.notAttempted = w.notAttempted;
    switch (w.status) {
      case settleStatus::failed:
        // Inputs cut short by an interrupt or a stop are summed up once,
        // at the end.
        if (w.interrupted || w.notAttempted) break;
        if (w.hopeless) {
          if (!stop.stopped()) held.emplace_back(w.in.label, w.error);
          break;
        }
        reportHeld();
        reportFailure(w.in.label, w.error);
        break;
      case settleStatus::skipped:
        reportHeld();
        if (!term.quiet) status(fmt::format("skipped {} (done: {})", term.colorErr.bold(w.in.label), w.output));
        break;
      case settleStatus::ok:
        reportHeld();
        if (w.res) {
          auto st = toStdout([&] {
            if (headers) writeOut(term.colorOut.bold(term.colorOut.blue("── " + w.in.label + " ")) + "\n");
            return emit(c, *w.res, "");
          });
          w.res.reset();
          if (!st) return st;
        }
        break;
    }
    for (auto* o : observers)
      if (auto st = o->settled(s); !st) return st;
    return {};
  };

  fixedLimit jobs(workers);
  auto outcome = orderedPool<batchWork>::run(batchCtx, workers, plan.limit ? *plan.limit : jobs, h);
  if (progress) progress->finish();
  if (!outcome.status) return outcome.status;

  const bool interrupted = outcome.interrupted && c.ctx.done();
  if (stop.stopped() && !interrupted) {
    // The inputs never taken are accounted for in the report too.
    std::size_t index = outcome.taken;
    while (report) {
      auto it = plan.inputs->next();
      if (!it || !*it) break;
      settledInput s;
      s.index = index++;
      s.label = (*it)->in.label;
      s.status = settleStatus::failed;
      s.error = "not attempted";
      s.notAttempted = true;
      if (auto st = report->settled(s); !st) return st;
    }
    if (plan.flags.any() && term.errTTY) status(totals.summary(std::chrono::steady_clock::now() - started));
    std::size_t notAttempted = totals.notAttempted + (plan.total > outcome.taken ? plan.total - outcome.taken : 0);
    return std::unexpected(batchStoppedError(stop.label(), stop.cause(), notAttempted, plan.total));
  }
  reportHeld();

  if (plan.flags.any() && term.errTTY) status(totals.summary(std::chrono::steady_clock::now() - started));
  if (interrupted && (!outcome.exhausted || totals.interrupted > 0 || totals.failed > 0)) {
    // One line says it all: how far the batch got and how to finish it.
    std::string summary = fmt::format("{} of {} inputs done", totals.done(), plan.total);
    if (record)
      summary += "; run again with --skip-done to finish the rest";
    else if (toDir)
      summary += "; use --skip-done from the start to make a batch resumable";
    auto e = c.ctx.err();
    return std::unexpected(zelvora::Error(e ? e->message() : zelvora::canceledError().message(),
                                          std::make_shared<const interruptedBatch>(std::move(summary))));
  }
  if (totals.failed > 0) return zelvora::fail(fmt::format("{} of {} inputs failed", totals.failed, totals.settledCount()));
  return {};
}
