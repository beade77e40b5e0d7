#include "commands/batchrun.h"

#include <chrono>
#include <fmt/format.h>

#include "output/batchview.h"
#include "commands/endpointrunner.h"
#include "framework/fail.h"
#include "output/ui.h"

namespace {

zelvora::BatchOptions engineOptions(const cmdCtx& c, const endpoint& ep, const body& b, const batchPlan& plan) {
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
  o.Form = g.format;
  o.SavePath = g.save;
  o.SkipDone = plan.flags.skipDone;
  o.ReportPath = plan.flags.report;
  return o;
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

}  // namespace

zelvora::Status runBatch(cmdCtx& c, const endpoint& ep, const body& b, const batchPlan& plan) {
  const auto started = std::chrono::steady_clock::now();
  if (!c.global.save.empty() && plan.total && *plan.total > 1)
    warn(fmt::format("--save applies to one input; use --out-dir for {} inputs", *plan.total));
  if (!c.global.save.empty() && !plan.total)
    warn("--save applies to one input; use --out-dir for a list read as it comes");
  auto opts = engineOptions(c, ep, b, plan);
  batchView view(c, ep, plan.total);
  auto ran = zelvora::RunBatch(c.ctx, *c.client, *plan.inputs, opts, view);
  view.finishLine();
  if (!ran) return std::unexpected(ran.error());
  const zelvora::BatchSummary& s = *ran;
  // One summary at the end of every batch of several inputs (and of any
  // batch at a terminal), counting as the report counts.
  auto summaryLine = [&] {
    if ((plan.total.value_or(s.Total) > 1 && !c.global.dryRun) || (plan.flags.any() && streams().errTTY))
      status(s.Totals.Line(std::chrono::steady_clock::now() - started));
  };
  if (s.Stopped && !s.Interrupted) {
    summaryLine();
    return std::unexpected(batchStoppedError(s.Stopped->Label, s.Stopped->Cause, s.Stopped->NotAttempted, s.Total));
  }
  view.reportHeld();
  summaryLine();
  if (s.Interrupted && (!s.Exhausted || s.Totals.Interrupted > 0 || s.Totals.Failed > 0))
    return std::unexpected(interruptedError(c, s));
  if (s.Totals.Failed > 0) return zelvora::fail(fmt::format("{} of {} inputs failed", s.Totals.Failed, s.Totals.Ended()));
  return {};
}
