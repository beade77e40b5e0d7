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

std::optional<AdaptiveLimit::ticket> AdaptiveLimit::tryStart() {
  std::lock_guard lock(mu_);
  if (inFlight_ >= level_) return std::nullopt;
  ++inFlight_;
  return ticket{epoch_};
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
  ++inFlight_;
  return ticket{epoch_};
}

void AdaptiveLimit::release() {
  if (inFlight_ > 0) --inFlight_;
  cv_.notify_all();
}

std::optional<AdaptiveLimit::change> AdaptiveLimit::succeeded(ticket t) {
  std::lock_guard lock(mu_);
  release();
  // Answers to inputs sent before the last decrease say nothing about the
  // lower level.
  if (t.epoch != epoch_ || level_ >= ceiling_) return std::nullopt;
  if (++fine_ < level_) return std::nullopt;
  fine_ = 0;
  change c{level_, level_ + 1};
  level_ = c.to;
  return c;
}

void AdaptiveLimit::ended(ticket) {
  std::lock_guard lock(mu_);
  release();
}

std::optional<AdaptiveLimit::change> AdaptiveLimit::throttled(ticket t) {
  std::lock_guard lock(mu_);
  release();
  if (t.epoch != epoch_) return std::nullopt;
  ++epoch_;
  fine_ = 0;
  if (level_ == 1) return std::nullopt;
  change c{level_, std::max(1, level_ / 2)};
  level_ = c.to;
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
