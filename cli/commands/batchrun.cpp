#include "commands/batchrun.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <fmt/format.h>

#include "files/atomicfile.h"
#include "output/batchview.h"
#include "commands/batchexit.h"
#include "output/csvtable.h"
#include "commands/endpointrunner.h"
#include "framework/fail.h"
#include "output/progressline.h"
#include "output/ui.h"
#include "zelvora/format.h"

namespace {

// A flag's number: whole for pages, any for credits; never negative, and a
// limit never zero.
zelvora::Result<std::optional<double>> numberFlag(std::string_view name, const std::string& text, bool whole,
                                                  bool zeroAllowed) {
  if (text.empty()) return std::optional<double>();
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool ok = ec == std::errc() && end == text.data() + text.size() && std::isfinite(v) && v >= 0 &&
            (zeroAllowed || v > 0) && (!whole || v == std::floor(v));
  if (!ok) {
    return zelvora::fail(fmt::format("--{} {}: give {} number{}", name, zelvora::quote(text), whole ? "a whole" : "a",
                                     zeroAllowed ? " of 0 or more" : " above 0"));
  }
  return std::optional<double>(v);
}

}  // namespace

zelvora::Result<zelvora::BatchOptions> batchEngineOptions(const cmdCtx& c, const endpoint& ep, const body& b,
                                                          const batchPlan& plan) {
  const globalOptions& g = c.global;
  zelvora::BatchOptions o;
  o.Op = ep.op;
  o.Body = b.doc;
  o.Async = g.async;
  o.DryRun = g.dryRun;
  o.MaxInFlight = static_cast<int>(std::max<std::int64_t>(1, g.par));
  o.WaitLimit = g.wait;
  o.Total = plan.total.value_or(0);
  o.OutDir = g.outDir;
  // The table of -o csv is the program's: the engine hands it every
  // result whole.
  const bool table = g.format == "csv";
  o.Form = table ? "json" : g.format;
  o.SavePath = table ? "" : g.save;
  o.SkipDone = plan.flags.skipDone;
  o.RedoFailed = plan.flags.redoFailed;
  o.ReportPath = plan.flags.report;
  auto maxPages = numberFlag("max-pages", plan.flags.maxPages, true, false);
  if (!maxPages) return std::unexpected(maxPages.error());
  if (*maxPages) o.MaxPages = static_cast<std::int64_t>(**maxPages);
  auto maxCredits = numberFlag("max-credits", plan.flags.maxCredits, false, false);
  if (!maxCredits) return std::unexpected(maxCredits.error());
  o.MaxCredits = *maxCredits;
  auto rate = numberFlag("credits-per-page", plan.flags.creditsPerPage, false, true);
  if (!rate) return std::unexpected(rate.error());
  o.CreditsPerPage = *rate;
  o.Buckets = plan.buckets;
  return o;
}

namespace {

// What the run spent of each limit, for the summary line: " · budget
// 21/30 credits"; empty without a limit.
std::string budgetPart(const zelvora::BatchOptions& o, const zelvora::BatchTotals& t) {
  std::string s;
  if (o.MaxPages) s += " · budget " + budgetText(static_cast<double>(t.Pages), static_cast<double>(*o.MaxPages), false);
  if (o.MaxCredits) s += " · budget " + budgetText(t.Credits, *o.MaxCredits, true);
  return s;
}

// An interrupt: one line says it all, how far the batch got and how to
// finish it.
zelvora::Error interruptedError(const cmdCtx& c, const zelvora::BatchSummary& s) {
  std::string summary = fmt::format("{} of {} inputs done", s.Totals.Done(), s.Total);
  if (s.RecordKept)
    summary += "; run again with --skip-done to finish the rest";
  else if (!c.global.outDir.empty())
    summary += "; use --skip-done from the start to make a batch resumable";
  auto e = c.ctx.err();
  return zelvora::Error(e ? e->message() : zelvora::canceledError().message(),
                        std::make_shared<const interruptedBatch>(std::move(summary)));
}

// Where the table of -o csv goes: standard output, or the --save file,
// which is written whole at the end.
struct tableOutput {
  std::unique_ptr<zelvora::AtomicFile> file;
  std::optional<csvTable> table;
};

zelvora::Result<std::unique_ptr<tableOutput>> openTable(const cmdCtx& c, const body& b) {
  const globalOptions& g = c.global;
  if (!g.outDir.empty()) return zelvora::fail("-o csv writes one table: use --save or standard output, not --out-dir");
  auto t = std::make_unique<tableOutput>();
  std::optional<std::vector<csvColumn>> columns;
  if (auto schema = b.get("instructions.schema")) columns = schemaColumns(*schema);
  std::ostream* w = &out();
  if (!g.save.empty() && !g.dryRun) {
    // Find out that the table cannot be written before it is paid for.
    if (auto st = zelvora::AtomicFile::probe(g.save); !st) return std::unexpected(st.error());
    auto file = zelvora::AtomicFile::create(g.save);
    if (!file) return std::unexpected(file.error());
    t->file = std::move(*file);
    w = &t->file->stream();
  }
  t->table.emplace(*w, std::move(columns));
  return t;
}

zelvora::Status closeTable(tableOutput& t) {
  if (auto st = t.table->finish(); !st) return st;
  if (!t.file) return {};
  if (auto st = t.file->commit(); !st) return st;
  success("wrote " + streams().colorErr.bold(terminalSafe(t.file->path())));
  return {};
}

}  // namespace

zelvora::Status runBatch(cmdCtx& c, const endpoint& ep, const body& b, const batchPlan& plan) {
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<tableOutput> table;
  if (c.global.format == "csv" && !c.global.dryRun) {
    auto t = openTable(c, b);
    if (!t) return std::unexpected(t.error());
    table = std::move(*t);
  } else if (!c.global.save.empty() && plan.total && *plan.total > 1) {
    warn(fmt::format("--save applies to one input; use --out-dir for {} inputs", *plan.total));
  } else if (!c.global.save.empty() && !plan.total) {
    warn("--save applies to one input; use --out-dir for a list read as it comes");
  }
  auto opts = batchEngineOptions(c, ep, b, plan);
  if (!opts) return std::unexpected(opts.error());
  batchView view(c, ep, plan.total);
  view.setBudget(opts->MaxPages, opts->MaxCredits);
  if (table) view.writeTable(&*table->table);
  auto ran = zelvora::RunBatch(c.ctx, *c.client, *plan.inputs, *opts, view);
  view.finishLine();
  if (!ran) return std::unexpected(ran.error());
  // The table holds every input that ended, failed ones too.
  if (table)
    if (auto st = closeTable(*table); !st) return st;
  const zelvora::BatchSummary& s = *ran;
  // The run's error, with the status --detailed-exit-code asks for.
  auto ended = [&](zelvora::Error e) {
    if (plan.flags.detailedExit) e = withExitStatus(std::move(e), detailedExitStatus(s));
    return std::unexpected(std::move(e));
  };
  // One summary at the end of every batch of several inputs (and of any
  // batch at a terminal), counting as the report counts.
  auto summaryLine = [&] {
    if ((plan.total.value_or(s.Total) > 1 && !c.global.dryRun) || (plan.flags.any() && streams().errTTY))
      status(s.Totals.Line(std::chrono::steady_clock::now() - started) + budgetPart(*opts, s.Totals));
  };
  if (s.Budget && !s.Interrupted) {
    summaryLine();
    return zelvora::fail(s.Budget->Line(s.Total));
  }
  if (s.Stopped && !s.Interrupted) {
    summaryLine();
    return ended(batchStoppedError(s.Stopped->Label, s.Stopped->Cause, s.Stopped->NotAttempted, s.Total));
  }
  view.reportHeld();
  summaryLine();
  if (s.Interrupted && (!s.Exhausted || s.Totals.Interrupted > 0 || s.Totals.Failed > 0))
    return ended(interruptedError(c, s));
  if (s.Totals.Failed > 0) return ended(zelvora::Error(fmt::format("{} of {} inputs failed", s.Totals.Failed, s.Totals.Ended())));
  return {};
}
