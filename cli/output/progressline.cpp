#include "output/progressline.h"

#include <cmath>

#include <fmt/format.h>

#include "output/layout.h"
#include "zelvora/documents.h"
#include "zelvora/format.h"

using namespace std::chrono_literals;

std::string groupDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string budgetText(double spent, double limit, bool credits) {
  auto number = [](double v) { return zelvora::formatJSONNumber(std::round(v * 100) / 100); };
  return number(spent) + "/" + number(limit) + (credits ? " credits" : " pages");
}

namespace {

// The answers the pace is taken over.
constexpr std::size_t paceWindow = 32;

}  // namespace

std::string progressText(const progressState& s, std::size_t frame, std::chrono::nanoseconds elapsed, const style& st,
                         int width) {
  const std::size_t answered = s.done + s.failed;
  const std::size_t ended = answered + s.skipped;
  const std::string sep = " · ";
  std::string head = st.cyan(spinnerFrames[frame % 10]) + fmt::format(" {} {}", s.verb, groupDigits(ended));
  if (s.total) head += "/" + groupDigits(*s.total);
  std::string times = zelvora::formatDurationTrunc(elapsed, 1s);
  if (s.total && answered > 0 && ended < *s.total) {
    std::size_t count = s.windowCount > 0 ? s.windowCount : answered;
    auto span = elapsed - (s.windowCount > 0 ? s.windowStart : std::chrono::nanoseconds(0));
    auto left = span / static_cast<std::int64_t>(count) * static_cast<std::int64_t>(*s.total - ended);
    times += sep + "~" + zelvora::formatDurationTrunc(left, 1s) + " left";
  }
  // The parts between the count and the times, each with the rank at which
  // it gives way (lower first).
  struct part {
    std::string text;
    int rank;
  };
  std::vector<part> parts{{groupDigits(s.done) + " done", 5}};
  if (s.failed > 0) parts.push_back({st.red(groupDigits(s.failed) + " failed"), 6});
  if (s.skipped > 0) parts.push_back({groupDigits(s.skipped) + " skipped", 4});
  if (s.inFlight > 0) parts.push_back({fmt::format("{} in flight", s.inFlight), 3});
  // Spent against a limit stays longest of all.
  if (s.maxPages) parts.push_back({budgetText(static_cast<double>(s.pages), *s.maxPages, false), 7});
  else if (s.pages > 0) parts.push_back({zelvora::PagesText(s.pages), 1});
  if (s.maxCredits) parts.push_back({budgetText(s.credits, *s.maxCredits, true), 7});
  else if (s.anyCredits) parts.push_back({zelvora::CreditsText(s.credits), 2});
  auto join = [&] {
    std::string line = head;
    for (const auto& p : parts) line += sep + p.text;
    return line + sep + st.dim(times);
  };
  std::string line = join();
  for (int rank = 1; width > 0 && visibleWidth(line) >= width && rank <= 7; ++rank) {
    std::erase_if(parts, [rank](const part& p) { return p.rank == rank; });
    line = join();
  }
  return line;
}

progressLine::progressLine(std::string verb, std::optional<std::size_t> total) : start_(std::chrono::steady_clock::now()) {
  state_.verb = std::move(verb);
  state_.total = total;
  shown_ = liveDrawing();
  if (!shown_) return;
  showLiveLine(this);
  task_ = std::thread([this] { loop(); });
}

progressLine::~progressLine() { finish(); }

void progressLine::setBudget(std::optional<double> maxPages, std::optional<double> maxCredits) {
  std::lock_guard lock(mu_);
  state_.maxPages = maxPages;
  state_.maxCredits = maxCredits;
}

void progressLine::setInFlight(int n) {
  std::lock_guard lock(mu_);
  state_.inFlight = n;
}

void progressLine::ended(outcome o, std::optional<std::int64_t> pages, std::optional<double> credits) {
  std::lock_guard lock(mu_);
  switch (o) {
    case outcome::done:
      ++state_.done;
      break;
    case outcome::failed:
      ++state_.failed;
      break;
    case outcome::skipped:
      ++state_.skipped;
      break;
  }
  if (o != outcome::skipped) {
    answers_.push_back(std::chrono::steady_clock::now() - start_);
    if (answers_.size() > paceWindow) answers_.pop_front();
    if (answers_.size() == paceWindow) {
      state_.windowStart = answers_.front();
      state_.windowCount = paceWindow - 1;
    }
  }
  if (pages) state_.pages += *pages;
  if (credits) {
    state_.credits += *credits;
    state_.anyCredits = true;
  }
}

void progressLine::printAbove(std::string_view lines) {
  std::lock_guard lock(mu_);
  if (finished_ || held_) {
    writeErr(lines);
    return;
  }
  std::string s = "\r\x1b[2K";
  s += lines;
  writeErr(s);
  // Drawn at the next tick when the last drawing is too recent.
  if (lastDraw_ != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() - lastDraw_ >= period)
    drawLocked();
}

void progressLine::hold() {
  std::lock_guard lock(mu_);
  if (!shown_ || finished_ || held_) return;
  held_ = true;
  eraseLive();
}

void progressLine::resume() {
  std::lock_guard lock(mu_);
  held_ = false;
}

void progressLine::drawLocked() {
  lastDraw_ = std::chrono::steady_clock::now();
  drawLive(progressText(state_, frame_, lastDraw_ - start_, streams().colorErr, liveWidth(streams().errFd)));
}

void progressLine::loop() {
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mu_);
  for (;;) {
    // Like a ticker, a tick that could not be drawn in time is dropped.
    next += period;
    auto now = std::chrono::steady_clock::now();
    while (next + period <= now) next += period;
    if (cv_.wait_until(lock, next, [this] { return stop_; })) break;
    if (held_) continue;
    drawLocked();
    ++frame_;
  }
}

void progressLine::finish() {
  std::lock_guard once(finishMu_);
  if (!shown_) return;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
  }
  // No more lines come to this line once it is no longer the live one.
  showLiveLine(nullptr);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (task_.joinable()) task_.join();
  std::lock_guard lock(mu_);
  finished_ = true;
  // The final counts are the last frame, then the line goes.
  if (!held_) drawLocked();
  eraseLive();
}
