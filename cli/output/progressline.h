// The one live line of a batch at a terminal, in place of a spinner per
// input: a spinner frame, the inputs ended of all (or alone, when the
// inputs are not counted), the done, failed and skipped counts, the inputs
// in flight, pages and credits so far, the elapsed time and an estimate of
// the time left. Lines written meanwhile (failures, results written,
// verbose lines) appear above it. Drawn at most ten times a second, cut to
// the terminal's width, erased when finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "output/ui.h"

// What the line shows, apart from the spinner frame.
struct progressState {
  std::string verb;  // the command: "parse"
  std::optional<std::size_t> total;  // nothing: not counted
  std::size_t done = 0, failed = 0, skipped = 0;
  int inFlight = 0;
  std::int64_t pages = 0;
  double credits = 0;
  bool anyCredits = false;  // some answer reported credits
  // The budget limits of the run, when set: pages and credits are shown
  // against them ("21/30 credits") from the start.
  std::optional<double> maxPages{}, maxCredits{};
  // The recent pace: windowCount answers came after windowStart (time since
  // the start); the estimate of the time left goes by it.
  std::chrono::nanoseconds windowStart{0};
  std::size_t windowCount = 0;
};

// "⠋ parse 137/2,000 · 130 done · 5 failed · 2 skipped · 4 in flight ·
// 260 pages · 312.5 credits · 1m2s · ~3m8s left": counts of zero other than
// done, pages and credits not yet reported, and the estimate before the
// first answer are left out; without a total ("⠋ parse 137 · 130 done · …
// · 1m2s") there is no estimate either. The estimate assumes the inputs
// left go at the pace of the recent answers (skipped inputs took no time).
// With a width, parts give way until the line fits, the least telling first
// (pages, credits, in flight, skipped, done), so the count and the time
// left stay.
std::string progressText(const progressState& s, std::size_t frame, std::chrono::nanoseconds elapsed, const style& st,
                         int width = 0);

// What was spent of a limit: "21/30 credits", "12/20 pages"; numbers to
// two decimals, without trailing zeros.
std::string budgetText(double spent, double limit, bool credits);

// 2000 -> "2,000"
std::string groupDigits(std::uint64_t n);

class progressLine : public liveLine {
 public:
  enum class outcome { done, failed, skipped };

  // Shown when live lines are drawn on standard error (colour on, not
  // quiet, a terminal); otherwise every call below does nothing.
  progressLine(std::string verb, std::optional<std::size_t> total);
  ~progressLine() override;
  progressLine(const progressLine&) = delete;
  progressLine& operator=(const progressLine&) = delete;

  bool shown() const { return shown_; }
  void setInFlight(int n);
  void setBudget(std::optional<double> maxPages, std::optional<double> maxCredits);
  // One input left the batch; pages and credits of a done one's answer.
  void ended(outcome o, std::optional<std::int64_t> pages = std::nullopt, std::optional<double> credits = std::nullopt);
  // Clears the line, writes the lines, and draws the line again unless it
  // was drawn less than a tenth of a second ago (the next tick does then).
  void printAbove(std::string_view lines) override;
  // Clears the line and draws nothing until resume: results go to
  // standard output on the same terminal meanwhile. Lines for standard
  // error still come through printAbove.
  void hold();
  void resume();
  // Stops drawing and erases the line; later lines go straight to standard
  // error. Safe to call more than once and from another thread.
  void finish();

  // The drawing period: at most ten redraws a second.
  static constexpr std::chrono::milliseconds period{100};

 private:
  void loop();
  void drawLocked();  // holds mu_

  bool shown_ = false;
  std::mutex finishMu_;  // one finish at a time
  std::mutex mu_;
  std::condition_variable cv_;
  progressState state_;
  bool stop_ = false;
  bool finished_ = false;
  bool held_ = false;
  std::size_t frame_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::deque<std::chrono::nanoseconds> answers_;  // when the recent answers came, since the start
  std::thread task_;
};
