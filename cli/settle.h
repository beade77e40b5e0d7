// How each input of a batch ends, and who hears about it: one settled
// record per input, handed to every observer in input order, once its
// output is written or its failure reported. The run report, the totals of
// the summary line and any progress display observe the same records.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelvora/error.h"

enum class settleStatus { ok, failed, skipped };
std::string_view statusName(settleStatus s);  // "ok", "failed", "skipped"

struct settledInput {
  std::size_t index = 0;  // position in input order, from 0
  std::string label;
  settleStatus status = settleStatus::ok;
  std::string output;  // the file written, or found done when skipped; empty otherwise
  std::string jobID;   // without "jobid://"; for a skipped input the job that made its output
  std::int64_t pages = 0;   // processed by this run
  double credits = 0;       // spent by this run
  std::chrono::nanoseconds duration{0};
  std::string error;        // failed: what went wrong
  bool interrupted = false; // failed because the run was interrupted
};

class settleObserver {
 public:
  virtual ~settleObserver() = default;
  // Called on the batch's own thread, once per input, in input order. An
  // error ends the batch like a failed write.
  virtual zelvora::Status settled(const settledInput& s) = 0;
};

// Counts for the summary line and the closing messages.
class batchTotals : public settleObserver {
 public:
  zelvora::Status settled(const settledInput& s) override;

  std::size_t ok = 0, failed = 0, skipped = 0, interrupted = 0;
  std::int64_t pages = 0;
  double credits = 0;

  std::size_t settledCount() const { return ok + failed + skipped; }
  // Inputs whose output exists now: written or found done.
  std::size_t done() const { return ok + skipped; }
  // "3 ok · 1 failed · 2 skipped · 12 pages · 3.5 credits · 4.2s"
  std::string summary(std::chrono::nanoseconds wall) const;
};
