#include "batch/budget.h"

#include <chrono>
#include <cmath>
#include <deque>
#include <string>

#include "zelvora/format.h"

namespace zelvora {

startVerdict mayStart(const budgetLimits& limits, const spend& charged, const spend& inFlight, int inFlightCount,
                      double pages, std::optional<double> credits) {
  if (limits.pages && charged.pages + inFlight.pages + pages > *limits.pages) return startVerdict::overPages;
  if (!limits.credits) return startVerdict::start;
  if (!credits) {
    if (charged.credits >= *limits.credits) return startVerdict::overCredits;
    return inFlightCount > 0 ? startVerdict::wait : startVerdict::start;
  }
  if (charged.credits + inFlight.credits + *credits > *limits.credits) return startVerdict::overCredits;
  return startVerdict::start;
}

void budgetGate::noteRecorded(std::int64_t pages, double credits) {
  if (pages <= 0) return;
  std::lock_guard lock(mu_);
  recordedPages_ += pages;
  recordedCredits_ += credits;
}

std::optional<double> budgetGate::rateLocked() const {
  if (givenRate_) return givenRate_;
  if (recordedPages_ > 0) return recordedCredits_ / static_cast<double>(recordedPages_);
  return finishedRate_;
}

std::optional<budgetGate::ticket> budgetGate::start(const Context& ctx, std::optional<std::int64_t> counted) {
  std::unique_lock lock(mu_);
  if (counted) {
    knownPages_ += *counted;
    knownCount_++;
  }
  // Inputs are decided in the order they come: one that waits holds back
  // those behind it, so that the inputs left out are the last ones.
  const std::uint64_t turn = nextTurn_++;
  waiting_.push_back(turn);
  struct leaveQueue {
    std::deque<std::uint64_t>& q;
    std::uint64_t turn;
    std::condition_variable& cv;
    ~leaveQueue() {
      std::erase(q, turn);
      cv.notify_all();
    }
  } leave{waiting_, turn, ended_};
  ticket t;
  for (;;) {
    if (reached_ || ctx.done()) return std::nullopt;
    if (waiting_.front() != turn) {
      ended_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    t.pages = counted ? static_cast<double>(*counted)
              : knownCount_ > 0 ? std::ceil(static_cast<double>(knownPages_) / static_cast<double>(knownCount_))
                                : 1.0;
    auto rate = rateLocked();
    t.credits = rate ? std::optional<double>(t.pages * *rate) : std::nullopt;
    auto verdict = mayStart(limits_, charged_, inFlight_, inFlightCount_, t.pages, t.credits);
    if (verdict == startVerdict::start) break;
    if (verdict != startVerdict::wait) {
      reached_ = verdict;
      ended_.notify_all();
      return std::nullopt;
    }
    // Woken when an input ends; the context's end is looked at now and then.
    ended_.wait_for(lock, std::chrono::milliseconds(50));
  }
  inFlight_.pages += t.pages;
  inFlight_.credits += t.credits.value_or(0);
  inFlightCount_++;
  return t;
}

void budgetGate::finish(const ticket& t, std::int64_t pages, double credits) {
  std::lock_guard lock(mu_);
  inFlight_.pages -= t.pages;
  inFlight_.credits -= t.credits.value_or(0);
  inFlightCount_--;
  charged_.pages += static_cast<double>(pages);
  charged_.credits += credits;
  if (!finishedRate_ && pages > 0) finishedRate_ = credits / static_cast<double>(pages);
  ended_.notify_all();
}

bool budgetGate::reached() const {
  std::lock_guard lock(mu_);
  return reached_.has_value();
}

BudgetStop budgetGate::stop(std::size_t notAttempted) const {
  std::lock_guard lock(mu_);
  BudgetStop s;
  s.NotAttempted = notAttempted;
  s.Credits = reached_ == startVerdict::overCredits;
  s.Spent = s.Credits ? charged_.credits : charged_.pages;
  s.Limit = s.Credits ? limits_.credits.value_or(0) : limits_.pages.value_or(0);
  return s;
}

std::string BudgetStop::Line(std::size_t total) const {
  // Credits to two decimals, without trailing zeros: "21", "10.5".
  auto number = [](double v) { return formatJSONNumber(std::round(v * 100) / 100); };
  return "budget reached: " + std::to_string(NotAttempted) + " of " + std::to_string(total) +
         " inputs not attempted (spent " + number(Spent) + " of " + number(Limit) + (Credits ? " credits)" : " pages)");
}

}  // namespace zelvora
