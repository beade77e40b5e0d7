#include "output/progressline.h"

#include <fmt/format.h>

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

std::string progressText(const progressState& s, std::size_t frame, std::chrono::nanoseconds elapsed, const style& st) {
  const std::size_t answered = s.done + s.failed;
  const std::size_t ended = answered + s.skipped;
  std::string line = st.cyan(spinnerFrames[frame % 10]);
  line += fmt::format(" {} {}/{}", s.verb, groupDigits(ended), groupDigits(s.total));
  std::string sep = " · ";
  line += sep + groupDigits(s.done) + " done";
  if (s.failed > 0) line += sep + st.red(groupDigits(s.failed) + " failed");
  if (s.skipped > 0) line += sep + groupDigits(s.skipped) + " skipped";
  if (s.inFlight > 0) line += sep + fmt::format("{} in flight", s.inFlight);
  if (s.pages > 0) line += sep + groupDigits(static_cast<std::uint64_t>(s.pages)) + " pages";
  if (s.anyCredits) line += sep + fmt::format("{:.1f} credits", s.credits);
  std::string times = zelvora::formatDurationTrunc(elapsed, 1s);
  if (answered > 0 && ended < s.total) {
    auto left = elapsed / static_cast<std::int64_t>(answered) * static_cast<std::int64_t>(s.total - ended);
    times += sep + "~" + zelvora::formatDurationTrunc(left, 1s) + " left";
  }
  line += sep + st.dim(times);
  return line;
}

progressLine::progressLine(std::string verb, std::size_t total) : start_(std::chrono::steady_clock::now()) {
  state_.verb = std::move(verb);
  state_.total = total;
  shown_ = liveDrawing();
  if (!shown_) return;
  showLiveLine(this);
  task_ = std::thread([this] { loop(); });
}

progressLine::~progressLine() { finish(); }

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
  drawLive(progressText(state_, frame_, lastDraw_ - start_, streams().colorErr));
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
