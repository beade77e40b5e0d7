// many(): the inputs of a batch on a pool of workers (orderedPool), each
// input settled in input order for the observers (the run report, the
// totals), with the done-record of the output directory deciding names and
// what may be skipped.
#include <filesystem>
#include <fmt/format.h>

#include "atomicfile.h"
#include "concurrencylimit.h"
#include "digest.h"
#include "donerecord.h"
#include "endpointrunner.h"
#include "inputlist.h"
#include "jsonprint.h"
#include "orderedpool.h"
#include "runreport.h"
#include "settle.h"
#include "ui.h"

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

  settleStatus status = settleStatus::ok;
  std::optional<result> res;  // to write on standard output
  std::string error;
  bool interrupted = false;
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
  batchTotals totals;
  std::vector<settleObserver*> observers{&totals};
  if (report) observers.push_back(report.get());
  observers.insert(observers.end(), plan.observers.begin(), plan.observers.end());

  const bool jsonl = g.format == "jsonl";
  const bool errorObjects = g.format == "json" || g.format == "payload" || (g.format == "auto" && !term.outTTY);
  const bool headers = term.outTTY && plan.total > 1 && g.format != "json" && g.format != "payload" &&
                       g.format != "id" && !jsonl;
  const std::string baseDigest = record ? requestDigest(*this, g.async, b, inputRef{}) : std::string();
  nameBook book;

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
      w.path = (fs::path(g.outDir) / w.name).string();
      if (w.name != stem + suffix) w.note = fmt::format("({}{} was taken by an earlier input)", stem, suffix);
    } else {
      w.path = savePath;
    }
    return true;
  };

  h.process = [&](batchWork& w, const zelvora::Context& ctx) -> zelvora::Status {
    const auto start = std::chrono::steady_clock::now();
    auto failWith = [&](const zelvora::Error& e) {
      w.status = settleStatus::failed;
      w.interrupted = e.is<zelvora::Canceled>() && c.ctx.done();
      w.error = w.interrupted ? "interrupted" : e.message();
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
      digest = w.in.cfg ? requestDigest(*this, g.async, b, w.in) : baseDigest;
      auto s = stampOf(w.in.label, w.in.handle, w.known ? &w.known->content : nullptr, w.in.document.get());
      if (!s) {
        failWith(s.error());
        return finish();
      }
      stamp = std::move(*s);
      std::error_code ec;
      if (plan.flags.skipDone && w.known && w.known->content.digest == stamp.digest && w.known->body == digest &&
          w.known->form == form && fs::is_regular_file(w.path, ec)) {
        w.status = settleStatus::skipped;
        w.output = w.path;
        w.jobID = w.known->jobID;
        return finish();
      }
    }

    auto r = one(mine, b, w.in);
    if (!r) {
      failWith(r.error());
      return finish();
    }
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
    switch (w.status) {
      case settleStatus::failed:
        // Inputs cut short by an interrupt are summed up once, at the end.
        if (w.interrupted) break;
        writeErr(term.colorErr.red("✖") + " " + w.error + "\n");
        if (jsonl) {
          nlohmann::ordered_json o;
          o["input"] = w.in.label;
          o["error"] = w.error;
          writeOut(compactJSON(o) + "\n");
        } else if (errorObjects) {
          nlohmann::ordered_json o;
          o["error"] = w.error;
          o["input"] = w.in.label;
          writeOut(compactJSON(o) + "\n");
        }
        break;
      case settleStatus::skipped:
        status(fmt::format("skipped {} (done: {})", term.colorErr.bold(w.in.label), w.output));
        break;
      case settleStatus::ok:
        if (w.res) {
          if (headers) writeOut(term.colorOut.bold(term.colorOut.blue("── " + w.in.label + " ")) + "\n");
          auto st = emit(c, *w.res, "");
          w.res.reset();
          if (!st) return st;
        }
        break;
    }
    for (auto* o : observers)
      if (auto st = o->settled(s); !st) return st;
    return {};
  };

  // A dry run prints bodies from its worker: one worker keeps each body
  // whole on standard output, and in input order.
  std::size_t workers = dry ? 1 : static_cast<std::size_t>(std::max<std::int64_t>(1, g.par));
  workers = std::min(workers, std::max<std::size_t>(1, plan.total));
  fixedLimit jobs(workers);
  auto outcome = orderedPool<batchWork>::run(c.ctx, workers, plan.limit ? *plan.limit : jobs, h);
  if (!outcome.status) return outcome.status;

  if (plan.flags.any() && term.errTTY) status(totals.summary(std::chrono::steady_clock::now() - started));
  if (outcome.interrupted && (!outcome.exhausted || totals.interrupted > 0 || totals.failed > 0)) {
    if (plan.flags.any() && (!outcome.exhausted || totals.interrupted > 0)) {
      std::string line = fmt::format("{} of {} inputs done", totals.done(), plan.total);
      if (record)
        line += "; run again with --skip-done to finish the rest";
      else if (toDir)
        line += "; use --skip-done from the start to make a batch resumable";
      warn(line);
    }
    auto e = c.ctx.err();
    return std::unexpected(e ? *e : zelvora::canceledError());
  }
  if (totals.failed > 0) return zelvora::fail(fmt::format("{} of {} inputs failed", totals.failed, totals.settledCount()));
  return {};
}
