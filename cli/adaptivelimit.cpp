#include "adaptivelimit.h"

#include <algorithm>

#include <fmt/format.h>

#include "zelvora/errors.h"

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

adaptiveLimit::adaptiveLimit(int ceiling, std::chrono::nanoseconds bound, nowFunc now)
    : ceiling_(std::max(1, ceiling)),
      bound_(bound.count() > 0 ? bound : std::chrono::nanoseconds(defaultBound)),
      now_(std::move(now)),
      level_(ceiling_) {}

int adaptiveLimit::level() const {
  std::lock_guard lock(mu_);
  return level_;
}

int adaptiveLimit::inFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_;
}

std::optional<adaptiveLimit::ticket> adaptiveLimit::tryStart() {
  std::lock_guard lock(mu_);
  if (inFlight_ >= level_) return std::nullopt;
  ++inFlight_;
  return ticket{epoch_};
}

std::optional<adaptiveLimit::ticket> adaptiveLimit::start(const zelvora::Context& ctx) {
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

void adaptiveLimit::release() {
  if (inFlight_ > 0) --inFlight_;
  cv_.notify_all();
}

std::optional<adaptiveLimit::change> adaptiveLimit::succeeded(ticket t) {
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

void adaptiveLimit::ended(ticket) {
  std::lock_guard lock(mu_);
  release();
}

std::optional<adaptiveLimit::change> adaptiveLimit::throttled(ticket t) {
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

std::optional<adaptiveLimit::clock::time_point> adaptiveLimit::retryAt(
    throttleRecord& r, clock::time_point attemptStart, std::optional<std::chrono::nanoseconds> asked) const {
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

std::string levelLine(adaptiveLimit::change c) {
  return fmt::format("{}: {} → {} in flight", c.to < c.from ? "throttled" : "answers fine", c.from, c.to);
}
