#include "output/batchview.h"

#include <fmt/format.h>

#include "batch/adaptivelimit.h"
#include "output/callevents.h"
#include "output/csvtable.h"
#include "commands/endpointrunner.h"
#include "framework/fail.h"
#include "output/jsonprint.h"
#include "output/ui.h"
#include "zelvora/format.h"

using namespace std::chrono_literals;

batchView::batchView(cmdCtx& c, const endpoint& ep, std::optional<std::size_t> total) : c_(c), ep_(ep) {
  const globalOptions& g = c.global;
  const terminal& term = streams();
  // Inputs not counted are taken to be several.
  const bool several = !total || *total > 1;
  // One live line for the batch at a terminal, in place of a spinner per
  // input; it is erased on every way out.
  if (several && !g.dryRun) progress_.emplace(ep.name, total);
  drawing_ = progress_ && progress_->shown();
  jsonl_ = g.format == "jsonl";
  errorObjects_ = g.format == "json" || g.format == "payload" || (g.format == "auto" && !term.outTTY);
  headers_ = term.outTTY && several && g.format != "json" && g.format != "payload" && g.format != "id" && !jsonl_ &&
             g.format != "csv";
}

batchView::~batchView() { finishLine(); }

void batchView::setBudget(std::optional<std::int64_t> maxPages, std::optional<double> maxCredits) {
  if (!progress_) return;
  progress_->setBudget(maxPages ? std::optional<double>(static_cast<double>(*maxPages)) : std::nullopt, maxCredits);
}

void batchView::finishLine() {
  if (progress_) progress_->finish();
}

std::unique_ptr<zelvora::DocumentEvents> batchView::EventsFor(const zelvora::Document&) {
  return std::make_unique<callEvents>(ep_.name);
}

void batchView::InFlight(int n) {
  if (drawing_) progress_->setInFlight(n);
}

void batchView::LevelChanged(int from, int to) { debug(zelvora::levelLine({from, to})); }

void batchView::Throttled(const zelvora::Document& doc, std::chrono::nanoseconds wait) {
  debug(fmt::format("{}: throttled, again in {}", terminalSafe(doc.Label), zelvora::formatDurationTrunc(wait, 1ms)));
}

void batchView::Wrote(const zelvora::Document&, const std::string& path, std::string_view note) {
  std::string msg = "wrote " + streams().colorErr.bold(terminalSafe(path));
  if (!note.empty()) msg += " " + std::string(note);
  success(msg);
}

void batchView::DryRun(const zelvora::Document&, const nlohmann::json& body) {
  writeOut(colorJSON(streams().colorOut, prettyJSON(body)) + "\n");
}

zelvora::Status batchView::toStdout(const std::function<zelvora::Status()>& write) {
  if (!drawing_ || !streams().outTTY) return write();
  progress_->hold();
  auto st = write();
  progress_->resume();
  return st;
}

void batchView::reportFailure(const std::string& label, const std::string& error) {
  printErr(streams().colorErr.red("✖") + " " + terminalSafe(labelled(label, error)) + "\n");
  if (!jsonl_ && !errorObjects_) return;
  nlohmann::ordered_json o;
  if (jsonl_) {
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
}

void batchView::reportHeld() {
  for (const auto& [label, error] : held_) reportFailure(label, error);
  held_.clear();
}

zelvora::Status batchView::Ended(const zelvora::InputOutcome& o) {
  const terminal& term = streams();
  // Every input that was sent or failed has its row, in input order.
  if (table_ && ((o.Status == zelvora::InputStatus::Ok && o.Result) || o.Status == zelvora::InputStatus::Failed)) {
    auto st = toStdout([&] {
      if (o.Status == zelvora::InputStatus::Ok) return table_->ok(o.Label, *o.Result);
      return table_->failed(o.Label, o.Error.empty() && o.NotAttempted ? "not attempted" : o.Error);
    });
    if (!st) return st;
  }
  switch (o.Status) {
    case zelvora::InputStatus::Failed:
      // Inputs cut short by an interrupt or a stop are summed up once, at
      // the end.
      if (o.Interrupted || o.NotAttempted) break;
      if (o.Hopeless) {
        if (!o.BatchStopped) held_.emplace_back(o.Label, o.Error);
        break;
      }
      reportHeld();
      reportFailure(o.Label, o.Error);
      break;
    case zelvora::InputStatus::Skipped:
      reportHeld();
      if (o.RefusedBefore) {
        debug(fmt::format("skipped {}: refused before with the same document and request (--redo-failed does it again)",
                          terminalSafe(o.Label)));
      } else if (o.TakenElsewhere) {
        debug(fmt::format("passed over {}: another run into {} is doing it", terminalSafe(o.Label),
                          terminalSafe(c_.global.outDir)));
      } else if (o.SameAs) {
        if (!term.quiet)
          status(fmt::format("skipped {} (the same document as input {} of this run)",
                             term.colorErr.bold(terminalSafe(o.Label)), *o.SameAs + 1));
      } else if (!term.quiet) {
        status(fmt::format("skipped {} (done: {})", term.colorErr.bold(terminalSafe(o.Label)), terminalSafe(o.Output)));
      }
      break;
    case zelvora::InputStatus::Ok:
      reportHeld();
      if (o.Result && !table_) {
        auto st = toStdout([&] {
          if (headers_) writeOut(term.colorOut.bold(term.colorOut.blue("── " + terminalSafe(o.Label) + " ")) + "\n");
          return ep_.emit(c_, *o.Result, "");
        });
        if (!st) return st;
      }
      break;
  }
  if (drawing_) {
    auto kind = o.Status == zelvora::InputStatus::Ok       ? progressLine::outcome::done
                : o.Status == zelvora::InputStatus::Failed ? progressLine::outcome::failed
                                                           : progressLine::outcome::skipped;
    std::optional<std::int64_t> pages;
    std::optional<double> credits;
    if (o.Pages > 0) pages = o.Pages;
    if (o.Credits > 0) credits = o.Credits;
    progress_->ended(kind, pages, credits);
  }
  return {};
}
