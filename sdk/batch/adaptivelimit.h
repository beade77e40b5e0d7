// How many inputs of a batch run at once when the service throttles: -j is
// the ceiling; a throttled answer halves the level (once for everything
// that was already under way when it came back), answers that come back
// fine raise it by one per round of them, and it never drops below one.
// Also decides when a throttled input runs again and when it has been
// throttled for too long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "zelvora/context.h"
#include "zelvora/error.h"

namespace zelvora {

// A refusal that asks the client to come back later: 429, or 503 with a
// Retry-After, after the client library's own retries.
bool isThrottle(const zelvora::Error& err);
// The delay a throttled answer asked for, when it named a positive one.
std::optional<std::chrono::nanoseconds> askedDelay(const zelvora::Error& err);

class AdaptiveLimit {
 public:
  using clock = std::chrono::steady_clock;
  using nowFunc = std::function<clock::time_point()>;

  // How long an input may stay throttled before it fails, without --timeout.
  static constexpr std::chrono::minutes defaultBound{10};
  // The wait before a throttled input runs again when the service named
  // none: 1 s, doubling each time the same input is throttled, at most 30 s.
  static constexpr std::chrono::seconds firstWait{1};
  static constexpr std::chrono::seconds longestWait{30};

  // Handed out when an input starts and given back with its outcome.
  struct ticket {
    std::uint64_t epoch = 0;  // decreases so far when the input started
  };
  // A change of the level, for the verbose line.
  struct change {
    int from = 0;
    int to = 0;
  };
  // One input's record of throttled answers.
  struct ThrottleRecord {
    std::optional<clock::time_point> since;  // start of the first attempt that came back throttled
    int times = 0;
  };

  // ceiling: -j (at least 1); bound: how long one input may stay throttled
  // (zero or less: defaultBound).
  explicit AdaptiveLimit(int ceiling, std::chrono::nanoseconds bound = {}, nowFunc now = clock::now);

  int ceiling() const { return ceiling_; }
  int level() const;
  int inFlight() const;

  // Starts an input when fewer than the level are in flight.
  std::optional<ticket> tryStart();
  // Waits until fewer than the level are in flight and starts an input;
  // nothing when ctx ends first.
  std::optional<ticket> start(const zelvora::Context& ctx);
  // The input's answer came back fine. Raises the level after a round of
  // fine answers (as many as the level) from inputs started since the last
  // decrease.
  std::optional<change> succeeded(ticket t);
  // The input ended otherwise (another error, a dry run, an interrupt):
  // the level stays as it is.
  void ended(ticket t);
  // The input's answer was throttled: halves the level, unless the input
  // started before the last decrease, which already answered for it.
  std::optional<change> throttled(ticket t);

  // When a throttled input runs again: after the delay the service asked
  // for, or the growing wait when it asked none. Nothing when the input
  // would stay throttled for longer than the bound: it fails instead.
  // attemptStart: when the attempt that came back throttled began.
  std::optional<clock::time_point> retryAt(ThrottleRecord& r, clock::time_point attemptStart,
                                           std::optional<std::chrono::nanoseconds> asked) const;

  clock::time_point now() const { return now_(); }

 private:
  void release();  // holds mu_

  const int ceiling_;
  const std::chrono::nanoseconds bound_;
  const nowFunc now_;
  mutable std::mutex mu_;
  std::condition_variable cv_;  // a unit came free or the level rose
  int level_;
  int inFlight_ = 0;
  int fine_ = 0;            // fine answers since the level last changed
  std::uint64_t epoch_ = 0;  // decreases so far
};

// "throttled: 16 → 8 in flight" / "answers fine: 8 → 9 in flight"
std::string levelLine(AdaptiveLimit::change c);

}  // namespace zelvora
