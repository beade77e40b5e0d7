#include "batch/adaptivelimit.h"

#include <algorithm>


#include "zelvora/errors.h"

namespace zelvora {

bool isThrottle(const zelvora::Error& err) {
  const auto* api = err.as<zelvora::APIError>();
  if (api == nullptr) return false;
  return api->StatusCode == 429 || (api->StatusCode == 503 && api->RetryAfter().has_value());
}

std::optional<std::chrono::nanoseconds> askedDelay(const zelvora::Error& err) {
  const auto* api = err.as<zelvora::APIError>();
  if (api == nullptr) return std::nullopt;
  auto d = api->RetryAfter();
  if (!d || d->count() <= 0) return std::nullopt;
  return d;
}

AdaptiveLimit::AdaptiveLimit(int ceiling, std::chrono::nanoseconds bound, nowFunc now)
    : ceiling_(std::max(1, ceiling)),
      bound_(bound.count() > 0 ? bound : std::chrono::nanoseconds(defaultBound)),
      now_(std::move(now)),
      level_(ceiling_) {}

int AdaptiveLimit::level() const {
  std::lock_guard lock(mu_);
  return level_;
}

int AdaptiveLimit::inFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_;
}

AdaptiveLimit::ticket AdaptiveLimit::issue() {
  ++inFlight_;
  const auto now = now_();
  if (++started_ == level_) roundStarted_ = now;
  return ticket{changes_, now};
}

std::optional<AdaptiveLimit::ticket> AdaptiveLimit::tryStart() {
  std::lock_guard lock(mu_);
  if (inFlight_ >= level_) return std::nullopt;
  return issue();
}

std::optional<AdaptiveLimit::ticket> AdaptiveLimit::start(const zelvora::Context& ctx) {
  // Registered before the lock is taken: it may run at once.
  auto woken = ctx.onCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  auto free = [&] { return inFlight_ < level_ || ctx.done(); };
  if (auto deadline = ctx.deadline()) {
    cv_.wait_until(lock, *deadline, free);
  } else {
    cv_.wait(lock, free);
  }
  if (ctx.done() || inFlight_ >= level_) return std::nullopt;
  return issue();
}

void AdaptiveLimit::release() {
  if (inFlight_ > 0) --inFlight_;
  cv_.notify_all();
}

// The client library retries a throttled request before the batch hears of
// it, so a refusal can come back well after the answers of others started
// at the same level: a round of fine answers counts only once the round's
// inputs started that long ago. Until the service has refused once, that
// time is unknown and no round counts.
bool AdaptiveLimit::roundHeld(clock::time_point now) const {
  return fine_ >= level_ && hidden_ && now - roundStarted_ >= *hidden_;
}

// The level after the current one held.
int AdaptiveLimit::raiseTo(clock::time_point now) {
  if (level_ >= ceiling_) return level_;
  if (refused_ == 0) {  // nothing above is known to be throttled: a growing step
    int to = std::min(ceiling_, level_ + step_);
    step_ = std::min(step_ * 2, ceiling_);
    return to;
  }
  if (refused_ > level_ + 1) return level_ + (refused_ - level_) / 2;
  // Settled one below a refused level: try it again now and then, in case
  // the service admits more now.
  return now >= probeAt_ ? level_ + 1 : level_;
}

// The level after a throttled answer at from.
int AdaptiveLimit::dropTo(int from) {
  if (!held_.empty() && held_.back() < from) {  // a step above what held was too far
    refused_ = from;
    return held_.back();
  }
  if (!held_.empty()) {
    // The level held before and is throttled now. The client library's
    // retries hide refusals spread over several inputs, so a level above
    // what the service admits can seem to hold for a while, and a service
    // may refuse once: back to the level that held before this one, or one
    // down; from is not known to be refused yet. Should the service admit
    // fewer than it did, the next refusals bring the level down further.
    held_.pop_back();
    return held_.empty() ? std::max(1, from - 1) : held_.back();
  }
  if (from > 1) refused_ = from;
  return std::max(1, from / 2);  // nothing held below
}

AdaptiveLimit::change AdaptiveLimit::setLevel(int to) {
  change c{level_, to};
  level_ = to;
  ++changes_;
  started_ = 0;
  fine_ = 0;
  cv_.notify_all();
  return c;
}

std::optional<AdaptiveLimit::change> AdaptiveLimit::succeeded(ticket t) {
  std::lock_guard lock(mu_);
  release();
  // Answers of inputs started at another level say nothing about this one.
  if (t.changes != changes_) return std::nullopt;
  ++fine_;
  const auto now = now_();
  if (!roundHeld(now)) return std::nullopt;
  if (held_.empty() || held_.back() < level_) held_.push_back(level_);
  if (refused_ != 0 && refused_ <= level_) {  // the service admits more than it did
    refused_ = 0;
    probeWait_ = firstProbeWait;
  }
  int to = raiseTo(now);
  if (to == level_) return std::nullopt;
  return setLevel(to);
}

void AdaptiveLimit::ended(ticket) {
  std::lock_guard lock(mu_);
  release();
}

std::optional<AdaptiveLimit::change> AdaptiveLimit::throttled(ticket t) {
  std::lock_guard lock(mu_);
  release();
  const auto now = now_();
  hidden_ = std::max<std::chrono::nanoseconds>(now - t.start, std::chrono::nanoseconds(0));
  // Inputs started before the last decrease: that decrease answered for them.
  if (t.changes < lastDrop_) return std::nullopt;
  // A try of a level that was refused before is refused again: wait longer
  // before the next one.
  if (level_ == refused_) probeWait_ = std::min<std::chrono::nanoseconds>(probeWait_ * 2, longestProbeWait);
  probeAt_ = now + probeWait_;
  step_ = 1;
  const int from = level_;
  const int to = dropTo(from);
  change c = setLevel(to);
  lastDrop_ = changes_;
  if (c.to == c.from) return std::nullopt;  // already at one
  return c;
}

std::optional<AdaptiveLimit::clock::time_point> AdaptiveLimit::retryAt(
    ThrottleRecord& r, clock::time_point attemptStart, std::optional<std::chrono::nanoseconds> asked) const {
  if (!r.since) r.since = attemptStart;
  ++r.times;
  std::chrono::nanoseconds wait;
  if (asked && asked->count() > 0) {
    wait = *asked;
  } else {
    wait = firstWait;
    for (int k = 1; k < r.times && wait < longestWait; ++k) wait *= 2;
    wait = std::min<std::chrono::nanoseconds>(wait, longestWait);
  }
  auto at = now_() + wait;
  if (at - *r.since > bound_) return std::nullopt;
  return at;
}

std::string levelLine(AdaptiveLimit::change c) {
  return std::string(c.to < c.from ? "throttled" : "answers fine") + ": " + std::to_string(c.from) + " → " +
         std::to_string(c.to) + " in flight";
}

}  // namespace zelvora
