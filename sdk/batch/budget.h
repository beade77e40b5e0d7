// The budget limits of a batch (BatchOptions::MaxPages, MaxCredits): the
// one decision whether an input may start, and the gate the engine's
// workers pass before sending, which keeps what was charged and what the
// inputs in flight are estimated to cost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "zelvora/batch.h"
#include "zelvora/context.h"

namespace zelvora {

struct budgetLimits {
  std::optional<double> pages, credits;
  bool any() const { return pages || credits; }
};

// Pages and credits: charged by the service, or estimated.
struct spend {
  double pages = 0, credits = 0;
};

enum class startVerdict {
  start,
  wait,         // no credit rate is known yet and inputs are in flight: the first to finish tells it
  overPages,    // starting it could pass the page limit
  overCredits,  // starting it could pass the credit limit
};

// May this input start: what was charged so far, plus the estimate of the
// inputs in flight, plus this one's stays within each limit. credits is
// nothing when no rate is known: with a credit limit the input then starts
// only alone, and only while the charge is below the limit.
startVerdict mayStart(const budgetLimits& limits, const spend& charged, const spend& inFlight, int inFlightCount,
                      double pages, std::optional<double> credits);

class budgetGate {
 public:
  budgetGate(budgetLimits limits, std::optional<double> rate) : limits_(limits), givenRate_(rate) {}

  bool limited() const { return limits_.any(); }
  // A finished entry of the done-record for the same request: its rate
  // stands when no rate was given.
  void noteRecorded(std::int64_t pages, double credits);

  // What an input is held to cost while in flight.
  struct ticket {
    double pages = 0;
    std::optional<double> credits;
  };
  // Waits while the verdict is to wait; nothing when the budget is reached
  // (by this input or before) or ctx ended: the input is not attempted.
  // counted: its pages read locally; unknown ones are taken as the mean of
  // the counts known so far, 1 before any.
  std::optional<ticket> start(const Context& ctx, std::optional<std::int64_t> counted);
  // The input ended; the service charged pages and credits for it.
  void finish(const ticket& t, std::int64_t pages, double credits);

  bool reached() const;
  // After the batch: what was spent of the limit reached.
  BudgetStop stop(std::size_t notAttempted) const;

 private:
  std::optional<double> rateLocked() const;

  const budgetLimits limits_;
  const std::optional<double> givenRate_;
  mutable std::mutex mu_;
  std::condition_variable ended_;
  spend charged_, inFlight_;
  int inFlightCount_ = 0;
  std::deque<std::uint64_t> waiting_;  // the turns of the inputs being decided, in the order they came
  std::uint64_t nextTurn_ = 0;
  std::int64_t knownPages_ = 0, knownCount_ = 0;  // counts read so far, for unknown ones
  std::int64_t recordedPages_ = 0;
  double recordedCredits_ = 0;
  std::optional<double> finishedRate_;
  std::optional<startVerdict> reached_;
};

}  // namespace zelvora
