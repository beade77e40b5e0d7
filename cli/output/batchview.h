// What the program shows of a batch as it runs: a line for each failure
// and each skipped input, the results meant for standard output with a
// header each, JSON error objects for scripts, the one progress line at a
// terminal, and the verbose lines of throttling.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/command.h"
#include "output/progressline.h"
#include "zelvora/batch.h"

struct endpoint;
class csvTable;

class batchView final : public zelvora::BatchObserver {
 public:
  // total: the inputs of the batch; nothing when they are not counted.
  batchView(cmdCtx& c, const endpoint& ep, std::optional<std::size_t> total);
  ~batchView() override;

  zelvora::Status Ended(const zelvora::InputOutcome& o) override;
  std::unique_ptr<zelvora::DocumentEvents> EventsFor(const zelvora::Document&) override;
  void InFlight(int n) override;
  void LevelChanged(int from, int to) override;
  void Throttled(const zelvora::Document& doc, std::chrono::nanoseconds wait) override;
  void Wrote(const zelvora::Document& doc, const std::string& path, std::string_view note) override;
  void DryRun(const zelvora::Document& doc, const nlohmann::json& body) override;

  // The run's budget limits, shown against what was spent.
  void setBudget(std::optional<std::int64_t> maxPages, std::optional<double> maxCredits);
  // -o csv: every input's row goes to table, in place of results and
  // error objects.
  void writeTable(csvTable* table) { table_ = table; }

  // The batch is over: the progress line goes.
  void finishLine();
  // Failures that might have stopped the batch (and did not) are reported
  // now; a stopped batch sums them up in its one failure line instead.
  void reportHeld();

 private:
  void reportFailure(const std::string& label, const std::string& error);
  // Writes to standard output while the progress line is off the terminal
  // they may share.
  zelvora::Status toStdout(const std::function<zelvora::Status()>& write);

  cmdCtx& c_;
  const endpoint& ep_;
  std::optional<progressLine> progress_;
  bool drawing_ = false;
  bool jsonl_ = false;
  bool errorObjects_ = false;
  bool headers_ = false;
  csvTable* table_ = nullptr;
  std::vector<std::pair<std::string, std::string>> held_;
};
